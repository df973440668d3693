#!/usr/bin/env bash
# The language-level suite a second time, through modules: every
# tests/lang/*_test.qk is compiled with -c (which runs it once), and the
# module is then run on its own, without the search path that held the
# suite's library namespaces, so they must come from the module. Each must
# pass the way it does from source, except the files that
# tests/lang_qkb_refusals.txt lists, whose -c must fail with the refusal it
# gives. Usage: tests/run_lang_qkb.sh path/to/qk
set -uo pipefail
QK=$(realpath "${1:?usage: run_lang_qkb.sh path/to/qk}")
REFUSALS=$(realpath "$(dirname "$0")/lang_qkb_refusals.txt")
source "$(dirname "$0")/lang_judge.sh"
cd "$(dirname "$0")/lang" 2>/dev/null || { echo "lang (modules): no suite"; exit 0; }
shopt -s nullglob
tests=(*_test.qk)
if [ ${#tests[@]} -eq 0 ]; then
  echo "lang (modules): no suite"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

passed=0
failed=0
for t in "${tests[@]}"; do
  module="$work/${t%.qk}.qkb"
  refusal=$(awk -v f="$t" '$1 == f { sub(/^[^ ]+ /, ""); print }' "$REFUSALS")
  if [ -n "$refusal" ]; then
    built=$(QK_SOURCE_PATHS=lib timeout 120 "$QK" -c "$module" "$t" 2>&1 >/dev/null)
    rc=$?
    last=$(sed 's/\x1b\[[0-9;]*m//g' <<<"$built" | tail -1)
    if [ $rc -eq 1 ] && [ "$last" = "error: $refusal" ] && [ ! -e "$module" ]; then
      passed=$((passed + 1))
      echo "ok   $t (module): refused, $refusal"
    else
      failed=$((failed + 1))
      echo "FAIL $t: -c should refuse it with \"$refusal\" (exit $rc)"
      tail -5 <<<"$built"
    fi
    continue
  fi
  if ! built=$(QK_SOURCE_PATHS=lib timeout 120 "$QK" -c "$module" "$t" 2>&1); then
    failed=$((failed + 1))
    echo "FAIL $t: -c failed"
    tail -20 <<<"$built"
    continue
  fi
  out=$(env -u QK_SOURCE_PATHS timeout 120 "$QK" "$module" 2>&1)
  judge "$t (module)" $? "$out"
done
echo "lang (modules): $passed passed, $failed failed"
[ $failed -eq 0 ]
