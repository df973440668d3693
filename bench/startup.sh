#!/usr/bin/env bash
# Start-up of the qk command as whole processes, beside the peers' own
# start-up: `qk -e nil`, a one-line script, a script that loads the "string"
# and "set" namespaces, `lua5.4 -e ""`, `python3 -c pass`, the JVM-hosted
# `clojure -e nil` (fewer runs: it takes about a second) and `/bin/true` (what
# making and ending a process costs by itself). For each it prints the
# median, minimum and maximum wall time over the runs, then, from one more
# run under /usr/bin/time, the peak resident memory and the page faults
# (those include the few of time's own fork; each costs a few microseconds
# here, as the kernel zeroes or maps a page). A peer that is not installed
# is left out. Run by hand:
#   bench/startup.sh [path/to/qk] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
QK=${1:-build/qk}
RUNS=${2:-21}
/usr/bin/python3 - "$QK" "$RUNS" <<'PY'
import os, shutil, statistics, subprocess, sys, tempfile, time
qk, runs = sys.argv[1], int(sys.argv[2])
script = tempfile.NamedTemporaryFile("w", suffix=".qk", delete=False)
script.write('(println "hello")\n')
script.close()
cases = [("qk -e nil", [qk, "-e", "nil"], runs),
         ("qk hello.qk", [qk, script.name], runs),
         ("qk bench/startup_libs.qk", [qk, "bench/startup_libs.qk"], runs),
         ("lua5.4 -e ''", ["lua5.4", "-e", ""], runs),
         ("python3 -c pass", ["/usr/bin/python3", "-c", "pass"], runs),
         ("clojure -e nil", ["clojure", "-e", "nil"], min(runs, 3)),
         ("/bin/true", ["/bin/true"], runs)]

def wall(cmd):
    t = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return (time.perf_counter() - t) * 1000

def peak_and_faults(cmd):
    if not os.access("/usr/bin/time", os.X_OK):
        return "", ""
    r = subprocess.run(["/usr/bin/time", "-f", "%M %R"] + cmd, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    kb, faults = r.stderr.split()[-2:]
    return "%.1f MB" % (int(kb) / 1024), faults

for label, cmd, n in cases:
    if shutil.which(cmd[0]) is None:
        continue
    wall(cmd)  # warm-up
    ms = [wall(cmd) for _ in range(n)]
    peak, faults = peak_and_faults(cmd)
    print("%-26s median %8.2f ms   min %8.2f   max %8.2f   peak %8s   faults %6s   (%d runs)" %
          (label, statistics.median(ms), min(ms), max(ms), peak, faults, n))
os.unlink(script.name)
PY
