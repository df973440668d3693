#!/usr/bin/env python3
"""The same round trips as roundtrip.qk from a client written in Python:
starts the test pod, describes it, then makes N synchronous calls of its
"add" and prints the calls per second. The pod's share of the cost is the
same for both clients, so the two rates compare the client sides.
Usage: TEST_POD_FORMAT=json N=20000 python3 bench/pods/client.py"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "pods"))
import test_pod as bc  # the pod's own bencode codec  # noqa: E402

fmt = os.environ.get("TEST_POD_FORMAT", "json")
n = int(os.environ.get("N", "20000"))
pod = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(bc.__file__), "test_pod.py")],
                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=dict(os.environ, BABASHKA_POD="true"))
bc.inp = pod.stdout


def send(msg):
    pod.stdin.write(bc.encode(msg))
    pod.stdin.flush()


def args_text(i):
    if fmt == "edn":
        return "[%d 1]" % i
    if fmt == "transit+json":
        return '["~#list",[%d,1]]' % i
    return "[%d,1]" % i


send({"op": "describe"})
ns = bc.text(bc.decode()["namespaces"][0]["name"])
var = ns + "/add"


def call(i, k):
    send({"op": "invoke", "id": "py-%d" % k, "var": var, "args": args_text(i)})
    while True:
        reply = bc.decode()
        if "status" in reply:
            return int(reply["value"])


for i in range(200):
    call(i, i)
t0 = time.perf_counter()
for i in range(n):
    call(i, i + 1000)
secs = time.perf_counter() - t0
print("python %-13s %8d calls %8.0f round trips/s" % (fmt, n, n / secs))
send({"op": "shutdown"})
pod.stdin.close()
pod.wait()
