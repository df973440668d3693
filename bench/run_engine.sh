#!/usr/bin/env bash
# Runs the engine benchmarks (hand-assembled chunks: the Int loop and fib)
# and the same programs in Lua 5.4, side by side, a few times each. Builds
# the benchmarks first. Usage: bench/run_engine.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
BUILD_DIR=build scripts/build -DQK_BENCH=ON >/dev/null
TIMEFORMAT='%U s user'
for b in loop fib; do
  echo "== $b"
  for ((i = 0; i < runs; i++)); do
    echo -n "qk:  "; { time build/bench_engine_bench "$b" >/dev/null; } 2>&1
    echo -n "lua: "; { time lua5.4 "bench/progs/$b.lua" >/dev/null; } 2>&1
  done
done
