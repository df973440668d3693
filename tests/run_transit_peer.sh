#!/usr/bin/env bash
# Transit against the format's published JavaScript implementation (npm
# transit-js, installed by scripts/setup into tests/node_modules), in both
# directions: what qk writes, the peer reads and writes again and qk reads
# back the same; what the peer writes (caches past 44 and 1936 strings,
# cmap, dates, UUIDs, big integers) qk reads as expected.
# Usage: tests/run_transit_peer.sh path/to/qk
set -uo pipefail
QK=$(realpath "${1:?usage: run_transit_peer.sh path/to/qk}")
HERE=$(cd "$(dirname "$0")" && pwd)
if ! command -v node >/dev/null || [ ! -d "$HERE/node_modules/transit-js" ]; then
  echo "transit peer: skipped, node or tests/node_modules/transit-js is missing (scripts/setup installs them)"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
"$QK" "$HERE/peers/transit_peer.qk" || { echo "transit peer: qk failed to write its cases"; exit 1; }
node "$HERE/peers/transit_peer.js" back qk_cases.json js_back.json || { echo "transit peer: node failed"; exit 1; }
node "$HERE/peers/transit_peer.js" make js_cases.json || { echo "transit peer: node failed"; exit 1; }
out=$("$QK" "$HERE/peers/transit_peer.qk" 2>&1)
echo "$out"
[ "$(tail -1 <<<"$out")" = "transit peer: all cases agree" ]
