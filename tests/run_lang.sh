#!/usr/bin/env bash
# Runs the language-level suite: every tests/lang/*.qk file is a program
# that defines its tests with the "test" namespace and fails (a non-zero
# exit) unless they all pass. Usage: tests/run_lang.sh path/to/qk
set -uo pipefail
QK=$(realpath "${1:?usage: run_lang.sh path/to/qk}")
source "$(dirname "$0")/lang_judge.sh"
cd "$(dirname "$0")/lang"

passed=0
failed=0
for t in *_test.qk; do
  out=$(QK_SOURCE_PATHS=lib timeout 120 "$QK" "$t" 2>&1)
  judge "$t" $? "$out"
done
echo "lang: $passed passed, $failed failed"
[ $failed -eq 0 ]
