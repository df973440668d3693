#!/usr/bin/env bash
# Pod benchmarks: round trips per second of a synchronous call to the test
# pod in each payload format, from qk and from a Python client speaking the
# same protocol, then the whole-process time of a run that loads the pod
# (against a run that does nothing, and the pod started on its own).
# Usage: bench/pods/run.sh [calls]
set -euo pipefail
cd "$(dirname "$0")/../.."
export N=${1:-20000}
QK=${QK:-build/qk}
PY=${PYTHON:-/usr/bin/python3}
for fmt in json edn transit+json; do
  TEST_POD_FORMAT=$fmt "$QK" bench/pods/roundtrip.qk 2>/dev/null
  TEST_POD_FORMAT=$fmt "$PY" bench/pods/client.py
done
echo "-- start-up, 20 runs each (seconds in all)"
timeit() { local t0=$(date +%s.%N); for _ in $(seq 20); do "$@" >/dev/null 2>&1 </dev/null; done; echo "$(date +%s.%N) - $t0" | bc; }
echo "qk -e nil:      $(timeit "$QK" -e nil)"
echo "qk load-pod:    $(timeit "$QK" -e '(pods/load-pod "tests/pods/test_pod.py")')"
echo "the pod alone:  $(timeit "$PY" tests/pods/test_pod.py)"
