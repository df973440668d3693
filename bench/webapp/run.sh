#!/usr/bin/env bash
# The web-app builder's figures, by hand: the size of a hello-world page, the
# time of a -w build once the WebAssembly runtime is cached, and fib(30) in
# the browser (worker mode, headless chromium) beside the native build.
# Usage: bench/webapp/run.sh [path/to/qk]
set -euo pipefail
cd "$(dirname "$0")/../.."
QK=$(realpath "${1:-build/qk}")
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
PY=${PYTHON:-/usr/bin/python3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== hello world page"
"$QK" -w "$work/hello" bench/webapp/hello.qk >/dev/null   # also fills the runtime cache
stat -c '%s bytes  %n' "$work/hello/index.html"

echo "== -w build with the runtime cached (5 runs)"
for i in 1 2 3 4 5; do
  /usr/bin/time -f '%e s wall  %U s user' "$QK" -w "$work/hello" bench/webapp/hello.qk >/dev/null
done

echo "== fib(30): native"
for i in 1 2 3; do "$QK" bench/webapp/fib.qk | head -1; done
echo "== fib(30): browser (worker mode)"
"$QK" -w "$work/fib" bench/webapp/fib.qk >/dev/null
for i in 1 2 3; do "$PY" bench/webapp/browser_run.py "$work/fib" | grep Elapsed; done
