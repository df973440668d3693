#!/usr/bin/env bash
# The optimizer's benchmark: bench/ir/loops.qk with its loops defined through
# the optimizer (QK_IR=1) and by the ordinary compiler (QK_IR=0), and the
# pipeline's compile time (bench/ir/compile.qk against its load-only run).
# Prints wall time and peak memory of each whole process; then the compile
# times of a few large definitions both ways (bench/ir/compile_time.qk).
# Usage: bench/ir/run.sh [path/to/qk]
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
QK=$(realpath "${1:-$HERE/../../build/qk}")
for loop in invariant folded mixed counted; do
  for ir in 0 1; do
    QK_IR=$ir QK_IR_LOOP=$loop /usr/bin/time -f "%e s  %M KB" -o /tmp/qk_ir_time.txt "$QK" "$HERE/loops.qk" >/dev/null
    printf "%-10s QK_IR=%s  %s\n" "$loop" "$ir" "$(cat /tmp/qk_ir_time.txt)"
  done
done
for c in 0 1; do
  QK_IR_COMPILE=$c /usr/bin/time -f "%e s  %M KB" -o /tmp/qk_ir_time.txt "$QK" "$HERE/compile.qk" >/dev/null
  printf "compile QK_IR_COMPILE=%s  %s\n" "$c" "$(cat /tmp/qk_ir_time.txt)"
done
rm -f /tmp/qk_ir_time.txt
# Compile time on large definitions, in process, beside the ordinary compiler.
"$QK" "$HERE/compile_time.qk"
