#!/usr/bin/env bash
# The CPU profiler's cost: the same programs with and without a profile
# being taken at 100 Hz, side by side. Usage: bench/profile/run.sh [path/to/qk]
set -euo pipefail
cd "$(dirname "$0")"
QK=$(realpath "${1:-../../build/qk}")
for p in fib loop; do
  echo "== $p: profiled (A) against plain (B)"
  farm-bench -n 9 --vs "$QK ${p}_plain.qk" -- "$QK" "${p}_profiled.qk" | grep -E 'A/B|cpu s'
done
