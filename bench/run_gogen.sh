#!/usr/bin/env bash
# Renders a 10,000-declaration Go file with gogen (bench/gogen/render.qk,
# which builds the tree and prints it) and times it beside gofmt formatting
# the same text. Usage: bench/run_gogen.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
BUILD_DIR=build scripts/build >/dev/null
out=$(mktemp --suffix=.go)
trap 'rm -f "$out"' EXIT
build/qk bench/gogen/render.qk > "$out"
echo "$(wc -l < "$out") lines; gofmt leaves it unchanged: $(gofmt < "$out" | cmp -s - "$out" && echo yes || echo no)"
for ((i = 0; i < runs; i++)); do
  echo "== run $((i + 1))"
  /usr/bin/time -f "qk render: %e s, %M KB" build/qk bench/gogen/render.qk > /dev/null
  /usr/bin/time -f "gofmt:     %e s, %M KB" gofmt "$out" > /dev/null
done
