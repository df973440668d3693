#!/usr/bin/env python3
"""The nREPL server of a real qk process: started with -n -p 0, found
through .nrepl-port, probed with raw bytes and driven by a peer nREPL client
on the JVM (nrepl_client.clj, Debian's clojure and libnrepl-clojure), while
its REPL reads lines from a pipe. Also -n on a port that is taken.

Usage: nrepl_peer.py path/to/qk
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import traceback

QK = os.path.abspath(sys.argv[1])
HERE = os.path.dirname(os.path.abspath(__file__))
NREPL_JAR = "/usr/share/java/nrepl.jar"
failures = []


def check(name, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else ": " + str(detail)))
    if not ok:
        failures.append(name)


def env():
    e = dict(os.environ)
    e.pop("QK_SOURCE_PATHS", None)
    return e


def benc(v):
    """Bencode of a str, int, list or dict (keys sorted)."""
    if isinstance(v, str):
        v = v.encode()
    if isinstance(v, bytes):
        return b"%d:%s" % (len(v), v)
    if isinstance(v, int):
        return b"i%de" % v
    if isinstance(v, list):
        return b"l" + b"".join(benc(x) for x in v) + b"e"
    return b"d" + b"".join(benc(k) + benc(v[k]) for k in sorted(v)) + b"e"


def ask(sock, request):
    """Sends raw bytes; gives what came back until "done" (or the peer closed)."""
    sock.sendall(request)
    got = b""
    while b"4:done" not in got:
        chunk = sock.recv(4096)
        if not chunk:
            break
        got += chunk
    return got


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    return s


def closed_by_peer(sock):
    # A peer that closes with our bytes still unread resets the connection.
    try:
        return sock.recv(1) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def taken_port(work):
    """-n on a port in use: the listen error, and the REPL runs anyway."""
    holder = socket.socket()
    holder.bind(("127.0.0.1", 0))
    holder.listen(1)
    port = holder.getsockname()[1]
    try:
        r = subprocess.run([QK, "-n", "-p", str(port)], input="(+ 1 2)\n", capture_output=True, text=True,
                           cwd=work, env=env(), timeout=30)
        want = ("failed to run nREPL server on port %d listen tcp 127.0.0.1:%d: bind: address already in use\n"
                % (port, port))
        check("-n on a taken port reports the listen error", want in r.stdout, r.stdout)
        check("the REPL runs after a failed start", "user=> 3\n" in r.stdout and r.returncode == 0, r.stdout)
        check("no port file after a failed start", not os.path.exists(os.path.join(work, ".nrepl-port")))
    finally:
        holder.close()


def rss_kb(pid):
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def evaluate_many(sock, first, last):
    """Evaluates distinct code for each number, pipelined in batches."""
    for start in range(first, last, 2000):
        end = min(last, start + 2000)
        sock.sendall(b"".join(benc({"op": "eval", "code": "(+ 1 %d)" % i}) for i in range(start, end)))
        got = b""
        while got.count(b"4:done") < end - start:
            chunk = sock.recv(1 << 20)
            if not chunk:
                raise EOFError("the server closed the connection")
            got += chunk


def distinct_code(port, pid):
    """Distinct code evaluated without end leaves nothing behind: 80,000 more
    evaluations after the first 20,000 would keep about 23 MB if it did."""
    if os.environ.get("QK_SANITIZED"):
        print("skip the memory of distinct evaluations: the sanitizer build's resident set is not the program's own")
        return
    s = connect(port)
    evaluate_many(s, 0, 20000)
    before = rss_kb(pid)
    evaluate_many(s, 20000, 100000)
    grown = rss_kb(pid) - before
    check("distinct evaluations leave nothing behind", grown < 8000, "grew by %d KB" % grown)
    s.close()


def served(work):
    proc = subprocess.Popen([QK, "-n", "-p", "0"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, cwd=work, env=env())
    try:
        path = os.path.join(work, ".nrepl-port")
        end = time.time() + 20
        while not (os.path.exists(path) and open(path).read()) and time.time() < end:
            time.sleep(0.05)
        port = int(open(path).read())
        check("the port file holds the port the system picked", port > 0)

        # The REPL and the server share one context.
        proc.stdin.write(b"(println \"repl-says\") (def from-repl 5)\n")
        proc.stdin.flush()
        s = connect(port)
        got = b""
        for _ in range(100):
            got = ask(s, benc({"op": "eval", "code": "(+ from-repl 1)"}))
            if b"5:value1:6" in got:
                break
            time.sleep(0.1)  # the REPL has not read its line yet
        check("nREPL sees what the REPL defined", b"5:value1:6" in got, got)

        # Garbage closes its own connection only.
        bad = connect(port)
        bad.sendall(b"this is not bencode")
        check("a connection sending garbage is closed", closed_by_peer(bad))
        bad.close()
        got = ask(s, benc({"op": "eval", "code": "(+ 1 2)", "id": 5}))
        check("another connection is served on", got.startswith(b"d2:id1:52:ns4:user7:session0:5:value1:3e"), got)
        s.close()
        distinct_code(port, proc.pid)

        if shutil.which("clojure") and os.path.exists(NREPL_JAR):
            r = subprocess.run(["clojure", os.path.join(HERE, "nrepl_client.clj"), str(port)], capture_output=True,
                               text=True, env=dict(env(), CLASSPATH=NREPL_JAR), timeout=240)
            sys.stdout.write(r.stdout)
            check("the peer client's checks pass", r.returncode == 0, r.stderr[-2000:])
        else:
            print("skip the peer client: clojure or libnrepl-clojure is not installed")

        out, err = proc.communicate(timeout=20)
        out = out.decode(errors="replace")
        check("the start lines give the real port",
              ("nREPL server started on port %d on host 127.0.0.1 - nrepl://127.0.0.1:%d\n" % (port, port)) in out
              and ("nREPL server running at tcp://127.0.0.1:%d\n" % port) in out, out)
        check("REPL output stays on the REPL's standard output", "repl-says\n" in out and "#'user/from-repl" in out,
              out)
        check("the process ends with the REPL", proc.returncode == 0, err)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


for fn in (taken_port, served):
    work = tempfile.mkdtemp(prefix="qk_nrepl_")
    try:
        fn(work)
    except Exception as e:  # a timeout or a broken expectation
        failures.append(fn.__name__)
        print("FAIL %s: %r" % (fn.__name__, e))
        traceback.print_exc()
    finally:
        shutil.rmtree(work, ignore_errors=True)

sys.exit(1 if failures else 0)
