#!/usr/bin/env bash
# The rendering property of gogen, checked against Go's own tools: a corpus
# of files built by tests/gogen/corpus_gen.qk from a fixed seed must come
# out of gofmt byte for byte as rendered, and its complete programs must
# pass go vet and go build (offline: GOPATH mode in a temporary tree).
# Usage: tests/run_gogen_corpus.sh path/to/qk [seed layout-count program-count]
set -uo pipefail
QK=$(realpath "${1:?usage: run_gogen_corpus.sh path/to/qk}")
SEED=${2:-20261227}
NLAYOUT=${3:-300}
NPROG=${4:-60}
here=$(cd "$(dirname "$0")" && pwd)

if ! command -v gofmt >/dev/null || ! command -v go >/dev/null; then
  echo "gogen corpus: skipped (gofmt and go not installed; scripts/setup installs golang-go)"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed "s|^;; ARGS\$|(def corpus-args [$SEED $NLAYOUT $NPROG])|" "$here/gogen/corpus_gen.qk" > "$work/gen.qk"
if ! "$QK" "$work/gen.qk" > "$work/stream" 2> "$work/gen.err"; then
  echo "FAIL gogen corpus: the generator failed"; cat "$work/gen.err"; exit 1
fi
python3 - "$work" <<'PY'
import os, sys
work = sys.argv[1]
data = open(os.path.join(work, "stream"), encoding="utf-8").read()
for chunk in data.split("\x01FILE ")[1:]:
    path, _, text = chunk.partition("\n")
    full = os.path.join(work, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w", encoding="utf-8") as f:
        f.write(text)
PY

failed=0
count=0
while IFS= read -r f; do
  count=$((count + 1))
  if ! out=$(gofmt < "$f" 2>&1); then
    echo "FAIL ${f#$work/}: gofmt cannot parse it: $out"; failed=$((failed + 1)); continue
  fi
  if ! cmp -s <(printf '%s\n' "$out") "$f"; then
    echo "FAIL ${f#$work/}: gofmt changes it"
    diff <(printf '%s\n' "$out") "$f" | head -20
    failed=$((failed + 1))
  fi
done < <(find "$work/layout" "$work/src" -name '*.go' | sort)

export GOPATH="$work" GOCACHE="$work/cache" GO111MODULE=off GOFLAGS= GOTOOLCHAIN=local
if [ "$NPROG" -gt 0 ]; then
  if ! out=$(cd "$work/src/corpus" && go vet ./... 2>&1); then
    echo "FAIL gogen corpus: go vet refuses the programs"; echo "$out" | head -30; failed=$((failed + 1))
  fi
  if ! out=$(cd "$work/src/corpus" && go build ./... 2>&1); then
    echo "FAIL gogen corpus: go build refuses the programs"; echo "$out" | head -30; failed=$((failed + 1))
  fi
fi
echo "gogen corpus: $count files, $failed failures"
[ $failed -eq 0 ]
