#!/usr/bin/env bash
# Runs the whole-process benchmark programs in bench/progs with qk and the
# peers that have a version of them (Python 3, Lua 5.4, the JVM-hosted
# clojure), a few times each, printing user+sys seconds and peak memory of
# every run. Usage: bench/run_progs.sh [runs] [program ...]
#   runs defaults to 3; programs default to every bench/progs/*.qk.
# QK overrides the qk executable (default build/qk), PYTHON the Python 3 peer
# (default /usr/bin/python3: a python3 found on PATH may be a wrapper that
# adds its own start-up to every run).
set -uo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
shift || true
qk=${QK:-build/qk}
py=${PYTHON:-/usr/bin/python3}
progs=("$@")
if [ ${#progs[@]} -eq 0 ]; then
  for f in bench/progs/*.qk; do progs+=("$(basename "$f" .qk)"); done
fi
run() { # label command...
  local out
  out=$( { /usr/bin/time -f '%U %S %M' "${@:2}" >/dev/null; } 2>&1 | tail -1)
  awk -v l="$1" '{ printf "  %-8s %6.2f s %8.1f MB\n", l, $1 + $2, $3 / 1024 }' <<<"$out"
}
for p in "${progs[@]}"; do
  echo "== $p"
  for ((i = 0; i < runs; i++)); do
    run qk "$qk" "bench/progs/$p.qk"
    [ -f "bench/progs/$p.py" ] && [ -x "$py" ] && run python3 "$py" "bench/progs/$p.py"
    [ -f "bench/progs/$p.lua" ] && command -v lua5.4 >/dev/null && run lua5.4 lua5.4 "bench/progs/$p.lua"
    [ -f "bench/progs/$p.clj" ] && command -v clojure >/dev/null && run clojure clojure "bench/progs/$p.clj"
  done
done
