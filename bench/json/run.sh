#!/usr/bin/env bash
# The JSON benchmark: qk's read-json and write-json beside Python 3's json
# and node's JSON.parse/JSON.stringify, on one generated document of about
# 50 MB (read; read and write again) and on 100,000 small maps each written
# and read back. Prints wall time and peak memory of each whole process.
# Usage: bench/json/run.sh [path/to/qk] [SIZE_MB]
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
QK=$(realpath "${1:-$HERE/../../build/qk}")
PY=${PYTHON:-/usr/bin/python3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$PY" "$HERE/gen_doc.py" "$work/doc.json" "${2:-50}"
cd "$work"
echo "document: $(du -h doc.json | cut -f1)"
for mode in read read_write small_maps; do
  for peer in "qk:$QK $HERE/$mode.qk" "python3:$PY $HERE/peer.py $mode" "node:node $HERE/peer.js $mode"; do
    name=${peer%%:*}
    cmd=${peer#*:}
    /usr/bin/time -f "%e s  %M KB" -o time.txt $cmd >/dev/null
    printf "%-11s %-8s %s\n" "$mode" "$name" "$(cat time.txt)"
  done
done
