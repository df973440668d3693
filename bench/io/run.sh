#!/usr/bin/env bash
# The io benchmark, run by hand: io/slurp, io/read-lines and io/copy of a
# 100 MiB text file, each beside Python 3 doing the same (open().read(),
# readlines(), shutil.copyfile). Prints, per program, the median wall time
# and peak resident memory over the runs, as /usr/bin/time reports them.
#   bench/io/run.sh [path/to/qk] [runs] [MiB]
set -euo pipefail
cd "$(dirname "$0")/../.."
QK=$(realpath "${1:-build/qk}")
RUNS=${2:-5}
MIB=${3:-100}
PY=${PYTHON:-/usr/bin/python3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$PY" bench/io/gen_data.py "$work/data.txt" "$MIB"

"$PY" - "$QK" "$RUNS" "$work" "$PY" <<'PY'
import statistics, subprocess, sys
qk, runs, work, py = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
data, copy = f"{work}/data.txt", f"{work}/copy.txt"
programs = [
    ("qk io/slurp", [qk, "-e", f'(count (io/slurp "{data}"))']),
    ("python read()", [py, "-c", "import sys; print(len(open(sys.argv[1], 'rb').read()))", data]),
    ("qk io/read-lines", [qk, "-e", f'(count (io/read-lines "{data}"))']),
    ("python readlines()", [py, "-c", "import sys; print(len(open(sys.argv[1], 'rb').readlines()))", data]),
    ("qk io/copy", [qk, "-e", f'(io/copy "{data}" "{copy}")']),
    ("python shutil.copyfile", [py, "-c", "import shutil, sys; shutil.copyfile(sys.argv[1], sys.argv[2])",
                                data, copy]),
]
for name, argv in programs:
    walls, peaks = [], []
    for i in range(runs + 1):
        r = subprocess.run(["/usr/bin/time", "-f", "%e %M"] + argv, capture_output=True, text=True)
        if r.returncode != 0:
            sys.exit(f"{name} failed: {r.stderr.strip()}")
        wall, kib = r.stderr.strip().splitlines()[-1].split()
        if i:  # the first run only warms the page cache
            walls.append(float(wall))
            peaks.append(int(kib))
    print("%-24s wall median %6.3f s   peak memory median %7.1f MiB" %
          (name, statistics.median(walls), statistics.median(peaks) / 1024))
PY
