#!/usr/bin/env bash
# The WebAssembly phase: builds a web app with the qk given as $1, twice at
# once (which builds the WebAssembly runtime into the cache under .cache/
# first), checks the build's own output (webapp_build.t), runs the language
# suite's files that need no files, processes or threads in the runtime
# under node, and runs the built app in a headless browser.
set -uo pipefail
cd "$(dirname "$0")/../.."
QK=$(realpath "${1:-build/qk}")
export XDG_CACHE_HOME=${XDG_CACHE_HOME:-$PWD/.cache}
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
status=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Two builds at once: with an empty cache one builds the runtime while the
# other waits for it; the second has a NODE_PATH of a user's own.
echo "== building the WebAssembly runtime and a web app, twice at once"
fresh=1
ls -d "$XDG_CACHE_HOME"/qk/wasm-runtime-*/ >/dev/null 2>&1 && fresh=0
(cd tests/web && "$QK" -w "$work/greet" greet.qk) > "$work/first.log" 2>&1 &
first=$!
(cd tests/web && NODE_PATH="$work/js-modules" "$QK" -w "$work/greet2" greet.qk) > "$work/second.log" 2>&1
second=$?
wait $first
first=$?
cat "$work/first.log"
if [ $first -ne 0 ] || [ $second -ne 0 ]; then
  echo "FAIL qk -w greet.qk twice at once (status $first and $second)"
  cat "$work/second.log"
  exit 1
fi
if [ $fresh -eq 1 ] && ! grep -q "^waiting for another build of the runtime...$" "$work/first.log" "$work/second.log"; then
  echo "FAIL two first builds at once: neither waited for the other"
  status=1
fi
if ! cmp -s "$work/greet/index.html" "$work/greet2/index.html"; then
  echo "FAIL two builds at once made different pages"
  status=1
fi
runtime=$(dirname "$(ls "$XDG_CACHE_HOME"/qk/wasm-runtime-*/qk_lang_tests.js | head -1)")

echo "== web app builds (cached runtime)"
python3 tests/cli/run_cases.py "$QK" tests/web/webapp_build.t || status=1

echo "== language suite in the WebAssembly runtime (node)"
# shellcheck source=../lang_judge.sh
source tests/lang_judge.sh
passed=0
failed=0
while read -r t; do
  [ -z "$t" ] || [[ $t == \#* ]] && continue
  # node's host stack is made 4 MB, as a browser's main thread (about
  # 1 MB) is too small for the suite's deeply nested values.
  out=$(cd tests/lang && QK_SOURCE_PATHS=lib timeout 300 node --no-experimental-fetch --stack-size=4000 \
          "$runtime/qk_lang_tests.js" "$t" 2>&1)
  judge "$t" $? "$out"
done < tests/web/lang_wasm.txt
echo "lang (wasm): $passed passed, $failed failed"
[ $failed -eq 0 ] || status=1

echo "== the app in a headless browser"
python3 tests/web/browser_test.py "$work/greet" || status=1
exit $status
