#!/usr/bin/env bash
# Start-up time of the qk command, as whole processes: `qk -e nil`, and a
# script that loads the "string" and "set" namespaces. Prints the median,
# minimum and maximum wall time of each over the runs. Run by hand:
#   bench/startup.sh [path/to/qk] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
QK=${1:-build/qk}
RUNS=${2:-21}
python3 - "$QK" "$RUNS" <<'PY'
import statistics, subprocess, sys, time
qk, runs = sys.argv[1], int(sys.argv[2])
for label, cmd in [("qk -e nil", [qk, "-e", "nil"]),
                   ("qk bench/startup_libs.qk", [qk, "bench/startup_libs.qk"])]:
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)  # warm-up
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append((time.perf_counter() - t) * 1000)
    print("%-28s median %7.2f ms   min %7.2f   max %7.2f   (%d runs)" %
          (label, statistics.median(times), min(times), max(times), runs))
PY
