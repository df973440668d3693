# Sourced by the language-suite runners: judges one run of a suite file.
# judge LABEL STATUS OUTPUT counts the run as passed when it exited 0 and
# its last "Finished running tests." line reports no failure and no error,
# prints the verdict, and adds to $passed or $failed.
judge() {
  local label=$1 rc=$2 out=$3 summary
  summary=$(grep -E '^Finished running tests\.' <<<"$out" | tail -1)
  if [ "$rc" -eq 0 ] && grep -qE 'Fail: 0 Error: 0$' <<<"$summary"; then
    passed=$((passed + 1))
    echo "ok   $label: ${summary#Finished running tests. }"
  else
    failed=$((failed + 1))
    echo "FAIL $label (exit $rc)"
    grep -E '^(FAIL|ERROR)|error' <<<"$out" | head -40
    [ -n "$summary" ] || tail -20 <<<"$out"
  fi
}
