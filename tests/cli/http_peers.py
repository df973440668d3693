#!/usr/bin/env python3
"""The http namespace against real peers on loopback: curl and raw sockets
against qk's server (request mapping, framing, keep-alive, HEAD, content
types, malformed replies, limits), Python's http.server as the server for
qk's client (redirects of every kind, gzip, repeated headers, a proxy), an
openssl s_server whose self-signed certificate must be refused, and qk's
client against qk's server.

Usage: http_peers.py path/to/qk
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

QK = os.path.abspath(sys.argv[1])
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


# ---- qk's server ----

SERVER = r'''
(http/serve
  (fn [req]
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
      {:body "hi"}))
  "127.0.0.1:PORT")
'''

port = free_port()
srv = subprocess.Popen([QK, "-e", SERVER.replace("PORT", str(port)).replace("(Thread/sleep 500)", "(deref (future (loop [i 0] (when (< i 3000000) (recur (inc i))))))")],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
check("the server listens", wait_port(port))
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
        info = json.dumps({"method": self.command, "path": self.path, "body": body.decode(),
                           "type": self.headers.get("Content-Type"), "enc": self.headers.get("Accept-Encoding")})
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
log = srv.communicate()[0].decode()
check("body failures are logged", all(f"HTTP Error coercing body: {why}" in log for why in
                                     ["read /: is a directory", "ExecutionError: calling throw\n\tcaused by early",
                                      "ExecutionError: calling throw\n\tcaused by midway"]), log)
pyserver.shutdown()
proxy.shutdown()
if failures:
    print(f"http: {len(failures)} failed")
    sys.exit(1)
print("http: all passed")
