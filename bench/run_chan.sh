#!/usr/bin/env bash
# Runs the channel benchmark (bench/chan/chan.qk) and the same programs in Go
# (go run) and Python 3 (threads and queue.Queue) side by side, a few times
# each; each program reports its own messages per second, passes per second
# and resident memory per parked task. Usage: bench/run_chan.sh [runs] [mode]
# with mode unbuffered, buffered, ring or all.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
export CHAN_BENCH=${2:-all}
PY=${PYTHON:-/usr/bin/python3}
BUILD_DIR=build scripts/build >/dev/null
go build -o build/chan_bench_go bench/chan/chan.go
for ((i = 0; i < runs; i++)); do
  echo "== run $((i + 1))"
  echo "-- qk";     build/qk bench/chan/chan.qk
  echo "-- go";     build/chan_bench_go
  echo "-- python"; "$PY" bench/chan/chan.py
done
