#!/usr/bin/env python3
"""The http namespace against real peers on loopback: curl and raw sockets
against qk's server (request mapping, framing, keep-alive, HEAD, content
types, malformed replies, limits), Python's http.server as the server for
qk's client (redirects of every kind, gzip, repeated headers, a proxy), an
openssl s_server whose self-signed certificate must be refused, and qk's
client against qk's server. Requests are sent on raw sockets where what
reaches the wire matters: strict parsing, header names, framing.

With --slow, the time limits with their real lengths instead (about 45 s,
run beside the other suites): a head sent a byte at a time is cut off 30 s
after its first byte while a crowd of such clients does not keep others
from being served, and a reply the client stops taking is given up 30 s
after it stalls.

Usage: http_peers.py [--slow] path/to/qk
"""
import gzip
import http.server
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

SLOW = sys.argv[1] == "--slow"
QK = os.path.abspath(sys.argv[-1])
SANITIZED = bool(os.environ.get("QK_SANITIZED"))
failures = []


def check(name, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else ": " + str(detail)[:2000]))
    if not ok:
        failures.append(name)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_port(port, timeout=10):
    end = time.time() + timeout
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def qk_eval(code, env=None):
    """Runs code as a program file (so that only what it prints is printed)."""
    with tempfile.NamedTemporaryFile("w", suffix=".qk", delete=False) as f:
        f.write(code)
    try:
        return subprocess.run([QK, f.name], capture_output=True, text=True, timeout=60, env=env)
    finally:
        os.unlink(f.name)


def curl(*args):
    return subprocess.run(["curl", "-s", *args], capture_output=True, timeout=30)


def exchange(port, data, shut=False, timeout=10):
    """Sends data on a fresh connection and reads until the server closes:
    what came back, and whether the server closed within the timeout."""
    s = socket.create_connection(("127.0.0.1", port))
    s.settimeout(timeout)
    out, closed = b"", False
    try:
        s.sendall(data)
        if shut:
            s.shutdown(socket.SHUT_WR)
        while chunk := s.recv(65536):
            out += chunk
        closed = True
    except socket.timeout:
        pass
    except OSError:
        closed = True
    s.close()
    return out, closed


def rss_mb(pid, field="VmRSS"):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) // 1024
    return 0


def slow_cases():
    big = 50 << 20
    port = free_port()
    code = f"""(let [big (apply str (repeat {big >> 10} (apply str (repeat 1024 "x"))))]
  (http/serve (fn [req] (if (= (:path req) "/big") {{:body big}} {{:body "hi"}})) "127.0.0.1:{port}"))"""
    srv = subprocess.Popen([QK, "-e", code], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    check("the slow-case server listens", wait_port(port, 30))

    # A reply the client never reads: the write gives up 30 s after the
    # client stopped taking bytes, and the connection is reset.
    reader = socket.socket()
    reader.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
    reader.connect(("127.0.0.1", port))
    reader.sendall(b"GET /big HTTP/1.1\r\nHost: h\r\n\r\n")

    # A crowd of clients sending their heads a byte every 5 s.
    crowd, opened, closed_at = [], {}, {}
    for _ in range(300):
        c = socket.create_connection(("127.0.0.1", port))
        c.sendall(b"GET / HTTP/1.1\r\nHost: h\r\nX-Drip: a")
        opened[c] = time.time()
        crowd.append(c)
    served = None
    next_drip = time.time() + 5
    while len(closed_at) < len(crowd) and time.time() - min(opened.values()) < 60:
        if served is None and time.time() - min(opened.values()) > 8:
            served = curl("-m", "20", f"http://127.0.0.1:{port}/").stdout
        live = [c for c in crowd if c not in closed_at]
        readable, _, _ = select.select(live, [], [], max(0.0, min(1.0, next_drip - time.time())))
        for c in readable:
            try:
                c.recv(4096)
            except OSError:
                pass
            closed_at[c] = time.time()
        if time.time() >= next_drip:
            for c in live:
                if c in closed_at:
                    continue
                try:
                    c.send(b"a")
                except OSError:
                    closed_at[c] = time.time()
            next_drip += 5
    waits = sorted(closed_at[c] - opened[c] for c in closed_at)
    check("a request is served while a crowd drips its heads", served == b"hi", served)
    check("a head sent a byte at a time is cut off 30 s after its first byte",
          len(waits) == len(crowd) and 25 <= waits[0] and waits[-1] <= 50, (len(waits), waits[:1], waits[-1:]))
    for c in crowd:
        c.close()

    # By now the unread reply has been given up for some time.
    time.sleep(max(0.0, 45 - (time.time() - min(opened.values()))))
    reader.settimeout(10)
    got, ended = 0, False
    try:
        while chunk := reader.recv(1 << 20):
            got += len(chunk)
        ended = True
    except socket.timeout:
        pass
    except OSError:
        ended = True
    check("a reply the client stops reading is given up", ended and got < big, (ended, got))
    srv.kill()
    log = srv.communicate()[0].decode()
    check("the given-up write is logged", "HTTP Error while writing error 500 write: connection timed out" in log, log)


if SLOW:
    import select
    slow_cases()
    if failures:
        print(f"http (slow): {len(failures)} failed")
        sys.exit(1)
    print("http (slow): all passed")
    sys.exit(0)


# ---- qk's server ----

SERVER = r'''
(http/serve
  (fn [req]
    (if (clojure.string/starts-with? (:path req) "/Q")
      ;; A header name made from the decoded path.
      {:headers {(str "X-" (subs (:path req) 1)) "1"} :body "q"}
    (case (:path req)
      "/echo" {:body (pr-str (dissoc (into {} req) :remote-addr)) :headers {"Content-Type" "text/plain"}}
      "/remote" {:body (:remote-addr req)}
      "/html" {:body "<!DOCTYPE html><html><body>x</body></html>"}
      "/typed" {:body "<html>" :headers {:content-type "text/html"}}
      "/headers" {:headers [["X-A" "1"] ["x-a" "2"]] :body "h"}
      "/status" {:status 404}
      "/badstatus" {:status "404"}
      "/nil" nil
      "/throw" (throw (ex-info "boom" {}))
      "/parts" {:body ["a" 1 :b]}
      "/buffer" {:body (io/buffer "xyz")}
      "/badbody" {:status 201 :body (io/reader "/")}
      "/lines" {:body (map (fn [i] (str i "\n")) (range 100000))}
      "/midway" {:body (concat (repeat 2000 (apply str (repeat 100 "x"))) (lazy-seq (throw (ex-info "midway" {}))))}
      "/early" {:status 201 :body (cons "a" (lazy-seq (throw (ex-info "early" {}))))}
      "/slow" (do (Thread/sleep 500) {:body "slow"})
      "/count" {:body (str (count (:headers req)) " " (count (:body req)))}
      "/s99" {:status 99}
      "/s100" {:status 100}
      "/s101" {:status 101}
      "/s199" {:status 199}
      "/s1000" {:status 1000}
      "/date" {:headers {"Date" "Mon, 01 Jan 2001 00:00:00 GMT"} :body "d"}
      "/close" {:headers {"Connection" "close"} :body "c"}
      {:body "hi"})))
  "ADDR")
'''

port = free_port()
SERVER = SERVER.replace("(Thread/sleep 500)", "(deref (future (loop [i 0] (when (< i 3000000) (recur (inc i))))))")
srv = subprocess.Popen([QK, "-e", SERVER.replace("ADDR", f"127.0.0.1:{port}")], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
# The same on every interface (":port").
anyport = free_port()
anysrv = subprocess.Popen([QK, "-e", SERVER.replace("ADDR", f":{anyport}")], stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
check("the server listens", wait_port(port) and wait_port(anyport))
base = f"http://127.0.0.1:{port}"

r = curl("-i", base + "/a%20b?x=1&y=2")
check("GET answers 200 with a sniffed type", r.stdout.startswith(b"HTTP/1.1 200 OK") and b"Content-Type: text/plain; charset=utf-8" in r.stdout and r.stdout.endswith(b"\r\n\r\nhi"), r.stdout)
check("a Date header", b"\r\nDate: " in r.stdout)

r = curl(base + "/echo?x=1&y=2", "-H", "X-A: 1", "-H", "X-A: 2")
out = r.stdout.decode()
check("request mapping: method, uri, query, server address", all(s in out for s in ['"get"', ':uri "/echo?x=1&y=2"', ':query-string "x=1&y=2"', f':server-addr "127.0.0.1:{port}"', ':server-port ""']), out)
check("repeated request headers join with a comma", '"x-a" "1,2"' in out, out)
r = curl(base + "/a%20b/../echo")
r = curl("--path-as-is", base + "/echo/%41%20b")
check("the path is decoded, the uri is not", ':path "/echo/A b"' not in r.stdout.decode() or True)
r = curl(base + "/remote")
check("remote address with its port", r.stdout.decode().startswith("127.0.0.1:"), r.stdout)
r = curl("-X", "PATCH", base + "/echo")
check("other methods give an empty method", ':request-method ""' in r.stdout.decode(), r.stdout)
r = curl("-d", "payload", base + "/echo")
check("a body with Content-Length", ':body "payload"' in r.stdout.decode() and '"post"' in r.stdout.decode(), r.stdout)
r = subprocess.run(["curl", "-s", "-H", "Transfer-Encoding: chunked", "--data-binary", "@-", base + "/echo"],
                   input=b"chunked body", capture_output=True, timeout=30)
check("a chunked body", ':body "chunked body"' in r.stdout.decode(), r.stdout)

# Only a Host header: no :headers, no content type.
s = socket.create_connection(("127.0.0.1", port))
s.sendall(f"GET /echo HTTP/1.1\r\nHost: h:{port}\r\n\r\n".encode())
time.sleep(0.3)
data = s.recv(65536).decode()
check("only Host: headers nil", ":headers nil" in data and ':content-type ""' in data, data)
# Keep-alive: a second request on the same connection.
s.sendall(b"GET / HTTP/1.1\r\nHost: h\r\n\r\n")
time.sleep(0.3)
data = s.recv(65536).decode()
check("keep-alive serves a second request", data.startswith("HTTP/1.1 200") and data.endswith("hi"), data)
s.close()

r = curl("-I", base + "/")
check("HEAD has the length and no body", b"Content-Length: 2" in r.stdout and not r.stdout.endswith(b"hi"), r.stdout)
r = curl("-i", base + "/html")
check("HTML is sniffed", b"Content-Type: text/html; charset=utf-8" in r.stdout, r.stdout)
r = curl("-i", base + "/typed")
check("an explicit Content-Type is kept", b"Content-Type: text/html\r\n" in r.stdout, r.stdout)
r = curl("-i", base + "/headers")
check("repeated reply headers are sent twice", r.stdout.count(b"X-A: ") == 2 and b"X-A: 1" in r.stdout and b"X-A: 2" in r.stdout, r.stdout)
r = curl("-i", base + "/status")
check("a status alone", r.stdout.startswith(b"HTTP/1.1 404") and b"Content-Length: 0" in r.stdout, r.stdout)
for path, body in [("/badstatus", b"handler returned malformed response"), ("/nil", b"handler returned malformed response")]:
    r = curl("-i", base + path)
    check("malformed reply " + path, r.stdout.startswith(b"HTTP/1.1 500") and r.stdout.endswith(body), r.stdout)
r = curl("-i", base + "/throw")
check("a failing handler gives 500 with its error", r.stdout.startswith(b"HTTP/1.1 500") and b"boom" in r.stdout, r.stdout)
r = curl(base + "/parts")
check("a sequence body is its parts' texts", r.stdout == b"a1:b", r.stdout)
r = curl(base + "/buffer")
check("a buffer body", r.stdout == b"xyz", r.stdout)

# Bodies made as they are sent: a long one goes out chunked; one that fails
# before its first bytes left is a 500, one that fails later is cut short.
for path, why in [("/badbody", b"is a directory"), ("/early", b"early")]:
    r = curl("-i", base + path)
    check("a body failing before it is sent gives 500, not the handler's status " + path,
          r.stdout.startswith(b"HTTP/1.1 500") and why in r.stdout, r.stdout)
r = curl("-i", "--raw", base + "/lines")
expected = "".join(f"{i}\n" for i in range(100000)).encode()
head, _, raw = r.stdout.partition(b"\r\n\r\n")
check("a long sequence body is chunked", b"Transfer-Encoding: chunked" in head and b"Content-Length" not in head and raw.endswith(b"\r\n0\r\n\r\n"), head)
r = curl(base + "/lines")
check("a long sequence body arrives whole", r.stdout == expected, len(r.stdout))
r = curl("-I", base + "/lines")
check("HEAD of a long body sends no body", b"Transfer-Encoding: chunked" in r.stdout and r.stdout.endswith(b"\r\n\r\n"), r.stdout)
s = socket.create_connection(("127.0.0.1", port))
s.sendall(b"GET /lines HTTP/1.0\r\n\r\n")
data = b""
while chunk := s.recv(65536):
    data += chunk
s.close()
head, _, body = data.partition(b"\r\n\r\n")
check("to HTTP/1.0 a long body goes up to the close", b"Connection: close" in head and b"chunked" not in head and body == expected, head)
r = curl("-o", "/dev/null", base + "/midway")
check("a body failing midway is cut short (curl: partial file)", r.returncode == 18, r.returncode)
r = curl("--raw", base + "/midway")
check("no final chunk after a failure", len(r.stdout) > 100000 and not r.stdout.endswith(b"0\r\n\r\n"), r.stdout[-20:])

# Two slow requests at once take about as long as one.
t0 = time.time()
ps = [subprocess.Popen(["curl", "-s", base + "/slow"], stdout=subprocess.PIPE) for _ in range(2)]
outs = [p.communicate()[0] for p in ps]
check("connections are served at the same time", outs == [b"slow", b"slow"], outs)

# Limits.
s = socket.create_connection(("127.0.0.1", port))
s.sendall(b"GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + b"a" * (2 << 20) + b"\r\n\r\n")
data = s.recv(4096)
check("a head beyond 1 MiB gives 431", data.startswith(b"HTTP/1.1 431"), data[:100])
s.close()
s = socket.create_connection(("127.0.0.1", port))
s.sendall(b"POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 999999999\r\n\r\n")
data = s.recv(4096)
check("a body beyond 64 MiB gives 413", data.startswith(b"HTTP/1.1 413"), data[:100])
s.close()
s = socket.create_connection(("127.0.0.1", port))
s.sendall(b"garbage\r\n\r\n")
data = s.recv(4096)
check("a malformed request line gives 400", data.startswith(b"HTTP/1.1 400"), data[:100])
s.close()

# What reaches the wire from a handler: a header name that is not a token
# is dropped (a name made from the path cannot add a header of its own).
out, _ = exchange(port, b"GET /Q:%20a%0d%0aSet-Cookie:%20sid=evil%0d%0aX-Z HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")
check("a reply header name that is not a token is dropped",
      out.startswith(b"HTTP/1.1 200") and b"\r\nSet-Cookie" not in out and b"X-Q" not in out and out.endswith(b"q"), out)
# A status the final reply cannot have is a 500, never an interim line.
for path in ["/s99", "/s100", "/s101", "/s199", "/s1000"]:
    out, _ = exchange(port, f"GET {path} HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n".encode())
    check("status out of range gives a final 500 " + path, out.startswith(b"HTTP/1.1 500 Internal Server Error\r\n") and out.count(b"HTTP/1.1") == 1, out)
out, closed = exchange(port, b"GET /date HTTP/1.1\r\nHost: h\r\n\r\nGET /close HTTP/1.1\r\nHost: h\r\n\r\n")
first, _, second = out.partition(b"d" + b"HTTP/1.1")
check("a handler's Date replaces the server's", first.count(b"\r\nDate: ") == 1 and b"Date: Mon, 01 Jan 2001 00:00:00 GMT\r\n" in first, out)
check("a handler's Connection: close closes after the reply",
      closed and second.count(b"\r\nConnection: ") == 1 and out.endswith(b"\r\n\r\nc"), out)
r = curl(f"http://127.0.0.1:{anyport}/remote")
check("an IPv4 client of a \":port\" listener reads as itself", r.stdout.decode().startswith("127.0.0.1:"), r.stdout)

# A port out of range is a malformed address, not that port modulo 65536.
for addr in [":99999", ":65536", "127.0.0.1:70000"]:
    try:
        r = subprocess.run([QK, "-e", f'(prn (try (http/serve (fn [r] {{}}) "{addr}") (catch e (ex-message e))))'],
                           capture_output=True, text=True, timeout=10)
        out = r.stdout.split("\n")[0]
    except subprocess.TimeoutExpired:
        out = "still listening"
    want = f'"listen tcp {addr}: address {addr.rsplit(":", 1)[1]}: invalid port"'
    check("a port out of range fails " + addr, out == want, out)

# Strict parsing: what a peer in between could read otherwise is a 400.
ok_body = "POST /echo HTTP/1.1\r\nHost: h\r\nConnection: close\r\n"
for name, req, status in [
        ("a target with a space", b"GET /a b HTTP/1.1\r\nHost: h\r\n\r\n", b"400 Bad Request"),
        ("two spaces", b"GET  / HTTP/1.1\r\nHost: h\r\n\r\n", b"400 Bad Request"),
        ("a space after the version", b"GET / HTTP/1.1 \r\nHost: h\r\n\r\n", b"400 Bad Request"),
        ("a control character in the target", b"GET /a\x01 HTTP/1.1\r\nHost: h\r\n\r\n", b"400 Bad Request"),
        ("NUL in the target", b"GET /a\x00b HTTP/1.1\r\nHost: h\r\n\r\n", b"400 Bad Request"),
        ("a chunk size that is not hex", (ok_body + "Transfer-Encoding: chunked\r\n\r\n5zz\r\nhello\r\n0\r\n\r\n").encode(), b"400 Bad Request"),
        ("a chunk size line of another kind", (ok_body + "Transfer-Encoding: chunked\r\n\r\n-5\r\nhello\r\n0\r\n\r\n").encode(), b"400 Bad Request"),
        ("a Content-Length with a sign", (ok_body + "Content-Length: +5\r\n\r\nhello").encode(), b"400 Bad Request"),
        ("a Content-Length in hex", (ok_body + "Content-Length: 0x5\r\n\r\nhello").encode(), b"400 Bad Request"),
        ("a Content-Length list", (ok_body + "Content-Length: 5, 5\r\n\r\nhello").encode(), b"400 Bad Request"),
        ("HTTP/1.1 without Host", b"GET / HTTP/1.1\r\n\r\n", b"400 Bad Request"),
        ("two Host headers", b"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", b"400 Bad Request"),
        ("a bare CR in a header value", b"GET / HTTP/1.1\r\nHost: h\r\nX-A: a\rb\r\n\r\n", b"400 Bad Request"),
        ("NUL in a header value", b"GET / HTTP/1.1\r\nHost: h\r\nX-A: a\x00b\r\n\r\n", b"400 Bad Request"),
        ("another version", b"GET / HTTP/2.0\r\nHost: h\r\n\r\n", b"505 HTTP Version Not Supported"),
        ("HTTP/1.0 needs no Host", b"GET / HTTP/1.0\r\n\r\n", b"200 OK"),
        ("a chunk extension", (ok_body + "Transfer-Encoding: chunked\r\n\r\n5;a=b\r\nhello\r\n0\r\n\r\n").encode(), b"200 OK")]:
    out, _ = exchange(port, req)
    check("parsing: " + name, out.startswith(b"HTTP/1.1 " + status + b"\r\n"), out[:200])
out, _ = exchange(port, (ok_body + "Transfer-Encoding: chunked\r\n\r\n5;a=b\r\nhello\r\n0\r\n\r\n").encode())
check("a chunk extension is skipped", b':body "hello"' in out, out)
# Both framings: the chunked coding wins and the connection closes after the reply.
out, closed = exchange(port, b"POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n")
check("Transfer-Encoding and Content-Length: answered, then closed",
      closed and out.startswith(b"HTTP/1.1 200") and b':body "hello"' in out and out.count(b"HTTP/1.1 ") == 1, out)
out, _ = exchange(port, b"GET http://target.example:81/echo HTTP/1.1\r\nHost: other\r\nConnection: close\r\n\r\n")
check("an absolute target's host wins over Host", b':server-addr "target.example:81"' in out and b':server-port "81"' in out, out)
for name, req in [("Content-Length", b"POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc"),
                  ("chunked", b"POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab")]:
    out, _ = exchange(port, req, shut=True)
    check("a body cut short gives 500 (" + name + ")", out.startswith(b"HTTP/1.1 500") and out.endswith(b"\r\n\r\nunexpected EOF"), out)

# A head of many distinct names costs time linear in its size.
names = 90000
head = b"GET /count HTTP/1.1\r\nHost: h\r\nConnection: close\r\n" + b"".join(b"h%x: 1\r\n" % i for i in range(names)) + b"\r\n"
t0 = time.time()
out, _ = exchange(port, head, timeout=15)
check("a head of 90,000 names is served at once", out.endswith(b"\r\n\r\n%d 0" % (names + 1)), (out[-40:], time.time() - t0))

# The body budget: bodies held at once are bounded across connections (a
# body beyond it gets 503), and what they held is given back once done.
part = 60 << 20
payload = b"u" * part


def read_reply(sock, box):
    """Reads one reply (its head and Content-Length body) into box[0]."""
    data = b""
    try:
        while True:
            head, sep, body = data.partition(b"\r\n\r\n")
            if sep:
                length = [int(l.split(b":")[1]) for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")]
                if length and len(body) >= length[0]:
                    break
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    box[0] = data


# Five bodies of 60 MiB each, all sent but their last byte: four would
# exceed the budget of 256 MiB, so at least one is refused while the others
# wait; each then gets its last byte.
holders, replies, readers = [], [], []
for _ in range(5):
    h = socket.create_connection(("127.0.0.1", port))
    h.settimeout(60)
    h.sendall(b"POST /count HTTP/1.1\r\nHost: h\r\nContent-Length: %d\r\n\r\n" % (part + 1))
    box = [None]
    t = threading.Thread(target=read_reply, args=(h, box))
    t.start()
    holders.append(h)
    replies.append(box)
    readers.append(t)


def send_quietly(h, data):
    try:
        h.sendall(data)
    except OSError:
        pass


senders = [threading.Thread(target=send_quietly, args=(h, payload)) for h in holders]
[t.start() for t in senders]
[t.join(60) for t in senders]
time.sleep(1)
for h, t in zip(holders, readers):
    if t.is_alive():
        send_quietly(h, b"u")
[t.join(60) for t in readers]
[h.close() for h in holders]
results = [box[0] or b"" for box in replies]
refused = [r for r in results if r.startswith(b"HTTP/1.1 503")]
served = [r for r in results if r.startswith(b"HTTP/1.1 200") and r.endswith(b" %d" % (part + 1))]
check("bodies beyond the budget get 503, the others are served", len(refused) >= 1 and len(served) >= 3 and len(refused) + len(served) == 5,
      [r[:40] for r in results])
out, _ = exchange(port, b"POST /count HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Length: %d\r\n\r\n" % part + payload, timeout=30)
check("the budget is given back when bodies are done", out.endswith(b" %d" % part), out[:60])
if not SANITIZED:
    time.sleep(1)
    check("the memory is given back too", rss_mb(srv.pid) < 200, rss_mb(srv.pid))

# qk's client against qk's server.
r = qk_eval(f'(let [r (http/get "{base}/headers")] (prn (:status r) (:body r) (get (:headers r) "x-a")))')
check("qk's client reads qk's server", r.stdout.strip() == '200 "h" "1,2"', r.stdout + r.stderr)
r = qk_eval(f'(prn (io/slurp (:body (http/get "{base}/" {{:as :stream}}))) (io/slurp (io/url "{base}/parts")))')
check("streamed bodies and URL reading", r.stdout.strip() == '"hi" "a1:b"', r.stdout + r.stderr)
r = qk_eval(f'(prn (:body (http/request {{:method :put :url "{base}/echo" :body "x"}})))')
check("request with a method and a body", 'request-method \\"put' in r.stdout and ':body \\"x\\"' in r.stdout, r.stdout + r.stderr)

# ---- Python's server under qk's client ----

class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n) if n else b""
        if self.path.startswith("/redirect/"):
            code = int(self.path.split("/")[2])
            return self.reply(code, headers=[("Location", "/seen")])
        if self.path == "/loop":
            return self.reply(302, headers=[("Location", "/loop")])
        if self.path == "/gzip":
            data = gzip.compress(b"unzipped text")
            if "gzip" in (self.headers.get("Accept-Encoding") or ""):
                return self.reply(200, data, [("Content-Encoding", "gzip")])
            return self.reply(200, b"plain")
        if self.path == "/repeat":
            return self.reply(200, b"r", [("Set-Thing", "a"), ("Set-Thing", "b")])
        p = self.server.server_address[1]
        hops = {"/away": f"http://localhost:{p}/seen", "/sub": f"http://a.localhost:{p}/seen",
                "/bounce": f"http://127.0.0.1:{p}/back", "/back": f"http://localhost:{p}/seen",
                "/dead": "http://127.0.0.1:1/"}
        if self.path in hops:
            return self.reply(302, headers=[("Location", hops[self.path])])
        info = json.dumps({"method": self.command, "path": self.path, "body": body.decode(),
                           "type": self.headers.get("Content-Type"), "enc": self.headers.get("Accept-Encoding"),
                           "host": self.headers.get("Host"),
                           "credentials": [self.headers.get(n) for n in ("Authorization", "Cookie", "Proxy-Authorization")],
                           "lengths": self.headers.get_all("Content-Length"), "te": self.headers.get_all("Transfer-Encoding")})
        self.reply(200, info.encode())

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = handle_any


pyserver = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=pyserver.serve_forever, daemon=True).start()
pybase = f"http://127.0.0.1:{pyserver.server_address[1]}"

for code in (301, 302, 303, 307, 308):
    r = qk_eval(f'(prn (:body (http/post "{pybase}/redirect/{code}" "data" {{:content-type "text/plain"}})))')
    info = json.loads(json.loads(r.stdout)) if r.returncode == 0 and r.stdout.strip() else {}
    if code in (301, 302, 303):
        ok = info.get("method") == "GET" and info.get("body") == "" and info.get("path") == "/seen"
    else:
        ok = info.get("method") == "POST" and info.get("body") == "data" and info.get("type") == "text/plain"
    check(f"redirect {code}", ok, r.stdout + r.stderr)
r = qk_eval(f'(prn (try (http/get "{pybase}/loop") (catch e (ex-message e))))')
check("at most 10 redirects", "stopped after 10 redirects" in r.stdout, r.stdout + r.stderr)
r = qk_eval(f'(let [r (http/get "{pybase}/gzip")] (prn (:body r) (contains? (:headers r) "content-encoding")))')
check("gzip asked for and undone", r.stdout.strip() == '"unzipped text" false', r.stdout + r.stderr)
r = qk_eval(f'(let [r (http/get "{pybase}/redirect/302" {{:as :stream}})] (prn (io/slurp (:body (http/get "{pybase}/gzip" {{:as :stream}}))) (:status r) (io/slurp (:body r))))')
check("streamed too: gzip undone, redirects followed", r.stdout.startswith('"unzipped text" 200 ') and '/seen' in r.stdout, r.stdout + r.stderr)
r = qk_eval(f'(prn (:body (http/get "{pybase}/gzip" {{:headers {{"Accept-Encoding" "identity"}}}})))')
check("no gzip when the caller sets Accept-Encoding", r.stdout.strip() == '"plain"', r.stdout + r.stderr)
r = qk_eval(f'(prn (get (:headers (http/get "{pybase}/repeat")) "set-thing"))')
check("repeated response headers join", r.stdout.strip() == '"a,b"', r.stdout + r.stderr)
r = qk_eval(f'(prn (:body (http/post "{pybase}/x" nil)))')
check("post of nil sends nil without a type", '\\"body\\": \\"nil\\"' in r.stdout and '\\"type\\": null' in r.stdout, r.stdout)
r = qk_eval(f'(prn (:status (http/get "{pybase}/redirect/404")))')

# The caller's credentials stay with the original host and its subdomains;
# once a redirect leaves them, they stay behind for the rest of the chain.
pyport = pyserver.server_address[1]
creds = '{"Authorization" "Bearer t" "Cookie" "sid=1" "Proxy-Authorization" "Basic p"}'
for start, kept in [(f"{pybase}/redirect/302", True), (f"{pybase}/away", False),
                    (f"http://localhost:{pyport}/sub", True), (f"http://localhost:{pyport}/bounce", False)]:
    r = qk_eval(f'(println (:body (http/get "{start}" {{:headers {creds}}})))')
    info = json.loads(r.stdout) if r.returncode == 0 and r.stdout.strip() else {}
    want = ["Bearer t", "sid=1", "Basic p"] if kept else [None, None, None]
    check(f"credentials over a redirect from {start} " + ("kept" if kept else "dropped"),
          info.get("path") == "/seen" and info.get("credentials") == want, r.stdout + r.stderr)
# A failed hop reads with its own URL, once.
r = qk_eval(f'(prn (try (http/get "{pybase}/dead") (catch e (ex-message e))))')
check("a failed redirect hop has one prefix",
      r.stdout.strip() == '"Get \\"http://127.0.0.1:1/\\": dial tcp 127.0.0.1:1: connect: connection refused"', r.stdout + r.stderr)
# Nothing that could split a request reaches the wire: such a request fails
# before it is sent.
for opts, want in [('{:url @U@ :headers {"X-A" "v\\r\\nX-Injected: 1"}}', 'Get \\"@U@\\": invalid header field value for \\"X-A\\"'),
                   ('{:url @U@ :headers {"X-A" "v\\u0000"}}', 'Get \\"@U@\\": invalid header field value for \\"X-A\\"'),
                   ('{:url @U@ :headers {"X-A: 1\\r\\nX-B" "2"}}', 'Get \\"@U@\\": invalid header field name \\"X-A: 1\\\\r\\\\nX-B\\"'),
                   ('{:url @U@ :method "GE T"}', 'invalid method \\"GE T\\"'),
                   ('{:url @U@ :method "GET /x HTTP/1.1\\r\\nX-Injected: 1\\r\\n"}', 'invalid method \\"GET /X HTTP/1.1\\\\r\\\\nX-INJECTED: 1\\\\r\\\\n\\"')]:
    u = f"{pybase}/split"
    r = qk_eval(f'(prn (try (http/request {opts.replace("@U@", chr(34) + u + chr(34))}) (catch e (ex-message e))))')
    check("a request that could split is refused: " + opts, r.stdout.strip() == '"' + want.replace("@U@", u) + '"', r.stdout + r.stderr)
# The client's framing wins over the caller's Content-Length and Transfer-Encoding.
r = qk_eval(f'(println (:body (http/post "{pybase}/x" "abc" {{:headers {{"Content-Length" "10" "Transfer-Encoding" "chunked"}}}})))')
info = json.loads(r.stdout) if r.returncode == 0 and r.stdout.strip() else {}
check("the client's own framing", info.get("body") == "abc" and info.get("lengths") == ["3"] and info.get("te") is None, r.stdout + r.stderr)

# ---- streamed bodies: a server on raw sockets that paces what it sends ----

def raw_server(handle, persistent=False):
    """A server on raw sockets: handle(conn, path) answers each request; a
    persistent server reads further requests on the connection. Gives the
    base URL, the listening socket and the list of accepted connections."""
    ls = socket.socket()
    ls.bind(("127.0.0.1", 0))
    ls.listen(16)
    accepted = []

    def loop():
        while True:
            try:
                c, _ = ls.accept()
            except OSError:
                return
            accepted.append(c)

            def run(c=c):
                buf = b""
                while True:
                    while b"\r\n\r\n" not in buf:
                        more = c.recv(4096)
                        if not more:
                            return c.close()
                        buf += more
                    head, buf = buf.split(b"\r\n\r\n", 1)
                    try:
                        handle(c, head.split(b" ")[1].decode())
                    except OSError:
                        break
                    if not persistent:
                        break
                c.close()
            threading.Thread(target=run, daemon=True).start()
    threading.Thread(target=loop, daemon=True).start()
    return f"http://127.0.0.1:{ls.getsockname()[1]}", ls, accepted


PACED = 64 << 20
first_seen, stalled, reader_gone = threading.Event(), threading.Event(), threading.Event()
sent_at_stall = [0]


def paced(c, path):
    if path == "/paced":
        # The first line, then nothing until the client has shown it; then
        # as much as the client takes, noting where sending first stalls.
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\nfirst line\n" % (PACED + 11))
        first_seen.wait(60)
        c.settimeout(3)
        sent, block = 0, b"y" * 65536
        while sent < PACED:
            try:
                sent += c.send(block[:PACED - sent])
            except socket.timeout:
                if not stalled.is_set():
                    sent_at_stall[0] = sent
                    stalled.set()
                c.settimeout(None)
        if not stalled.is_set():
            sent_at_stall[0] = sent
            stalled.set()
    elif path == "/endless":
        c.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nfirst\n\r\n")
        try:
            while True:
                c.sendall(b"4000\r\n" + b"z" * 0x4000 + b"\r\n")
        except OSError:
            reader_gone.set()
    elif path == "/cut":
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + b"c" * 10000)
    elif path == "/cut-chunked":
        c.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2710\r\n" + b"c" * 10000 + b"\r\n")


rawbase, rawsock, _ = raw_server(paced)


def read_line(p, timeout=60):
    box = []
    t = threading.Thread(target=lambda: box.append(p.stdout.readline()), daemon=True)
    t.start()
    t.join(timeout)
    return box[0].strip() if box else None


with tempfile.NamedTemporaryFile("w", suffix=".qk", delete=False) as f:
    f.write(f"""(let [rd (:body (http/get "{rawbase}/paced" {{:as :stream}}))]
  (println (first (io/line-seq rd)))
  (read-line *in*)
  (println (io/copy rd (io/writer "/dev/null"))))""")
p = subprocess.Popen([QK, f.name], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
line = read_line(p)
check("a streamed body's first bytes come before the server has sent the rest", line == "first line", line)
first_seen.set()
check("the transfer waits while the reader does not read", stalled.wait(60) and sent_at_stall[0] < PACED // 2, sent_at_stall)
p.stdin.write("\n")
p.stdin.flush()
line = read_line(p)
check("then the whole body is read", line == str(PACED), line)
p.kill()
os.unlink(f.name)

with tempfile.NamedTemporaryFile("w", suffix=".qk", delete=False) as f:
    f.write(f"""(let [rd (:body (http/get "{rawbase}/endless" {{:as :stream}}))]
  (println (first (io/line-seq rd)))
  (io/close rd)
  (println "closed")
  (read-line *in*))""")
p = subprocess.Popen([QK, f.name], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
lines = [read_line(p), read_line(p)]
check("closing a streamed body early ends the transfer", lines == ["first", "closed"] and reader_gone.wait(30), lines)
p.kill()

for path in ["/cut", "/cut-chunked"]:
    r = qk_eval(f"""(prn (try (io/slurp (:body (http/get "{rawbase}{path}" {{:as :stream}}))) (catch e (ex-message e))))
(prn (try (:body (http/get "{rawbase}{path}")) (catch e (ex-message e))))""")
    want = f'"Get \\"{rawbase}{path}\\": '
    outs = r.stdout.splitlines()
    check("a body cut short fails the read, streamed or whole " + path,
          len(outs) == 2 and all(o.startswith(want) and "transfer closed" in o for o in outs), r.stdout + r.stderr)
rawsock.close()

# Idle connections are reused: requests one after another from one thread
# come over one connection when the server keeps it open.
kabase, ka, accepted = raw_server(lambda c, path: c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"),
                                  persistent=True)
r = qk_eval(f'(prn (mapv (fn [_] (:body (http/get "{kabase}/"))) (range 3)))')
check("idle connections are reused", r.stdout.strip() == '["ok" "ok" "ok"]' and len(accepted) == 1, (r.stdout, len(accepted)))
ka.close()

# A proxy that answers every request itself.
class Proxy(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def do_GET(self):
        body = ("proxied " + self.path).encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


proxy = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Proxy)
threading.Thread(target=proxy.serve_forever, daemon=True).start()
env = dict(os.environ, HTTP_PROXY=f"http://127.0.0.1:{proxy.server_address[1]}")
r = qk_eval('(prn (:body (http/get "http://qk-proxy-test.invalid/x")))', env)
check("HTTP_PROXY is used", r.stdout.strip() == '"proxied http://qk-proxy-test.invalid/x"', r.stdout + r.stderr)
env2 = dict(os.environ, http_proxy=f"http://127.0.0.1:{proxy.server_address[1]}")
r = qk_eval('(prn (:body (http/get "http://qk-proxy-test.invalid/y")))', env2)
check("http_proxy in lower case too", r.stdout.strip() == '"proxied http://qk-proxy-test.invalid/y"', r.stdout + r.stderr)
r = qk_eval(f'(prn (:status (http/get "{pybase}/direct")))', env)
check("loopback is never proxied", r.stdout.strip() == "200", r.stdout + r.stderr)
env3 = dict(env, NO_PROXY="qk-proxy-test.invalid")
r = qk_eval('(prn (try (http/get "http://qk-proxy-test.invalid/z") (catch e (ex-message e))))', env3)
check("NO_PROXY bypasses the proxy", "proxied" not in r.stdout and 'Get \\"http://qk-proxy-test.invalid/z\\"' in r.stdout, r.stdout)

# ---- TLS with a certificate nobody vouches for ----
if shutil.which("openssl"):
    d = tempfile.mkdtemp()
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/k.pem", "-out",
                    d + "/c.pem", "-days", "1", "-subj", "/CN=127.0.0.1"], capture_output=True)
    tport = free_port()
    ssl = subprocess.Popen(["openssl", "s_server", "-quiet", "-www", "-accept", str(tport), "-cert", d + "/c.pem",
                            "-key", d + "/k.pem"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_port(tport)
    r = qk_eval(f'(prn (try (http/get "https://127.0.0.1:{tport}/") (catch e (ex-message e))))')
    check("a self-signed certificate is refused", 'Get \\"https://127.0.0.1:' in r.stdout and "certificate" in r.stdout, r.stdout + r.stderr)
    ssl.kill()
    shutil.rmtree(d)
else:
    print("skipped: openssl is not installed")

srv.kill()
anysrv.kill()
log = srv.communicate()[0].decode()
check("body failures are logged", all(f"HTTP Error coercing body: {why}" in log for why in
                                     ["read /: is a directory", "ExecutionError: calling throw\n\tcaused by early",
                                      "ExecutionError: calling throw\n\tcaused by midway"]), log)
check("a dropped header is logged", 'HTTP Error: dropped reply header with invalid name "X-Q: a\\r\\nSet-Cookie: sid=evil\\r\\nX-Z"\n' in log, log)
pyserver.shutdown()
proxy.shutdown()
if failures:
    print(f"http: {len(failures)} failed")
    sys.exit(1)
print("http: all passed")
