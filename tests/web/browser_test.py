#!/usr/bin/env python3
"""The built web app in a headless browser (Debian's chromium, driven over
its DevTools protocol on a pipe). Served by a local HTTP server that sends
the cross-origin isolation headers, the program runs in a worker, shows its
output and "[program exited]", and reads the keys typed into the terminal
as its standard input: lines, a paste longer than the keyboard buffer and a
single key in raw mode; it sees the terminal's size, the web build's own
error texts and stand-ins, and deeply nested values work or fail as errors
it catches. Served without those headers, the service worker isolates the
first load and every reload. In a sandboxed frame (no service workers, no
storage) and opened as a file URL it runs on the page's main thread, after
the notice that input is unavailable.

Usage: browser_test.py APP_DIR   (an app built from tests/web/greet.qk)
"""
import http.server
import json
import os
import shutil
import socketserver
import subprocess
import sys
import tempfile
import threading
import time

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"


FRAME = b'<!DOCTYPE html><iframe sandbox="allow-scripts" src="index.html" width="800" height="600"></iframe>'


class Plain(http.server.SimpleHTTPRequestHandler):
    """The app's directory, and /frame.html: the app in a sandboxed frame."""

    def do_GET(self):
        if self.path != "/frame.html":
            return super().do_GET()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(FRAME)))
        self.end_headers()
        self.wfile.write(FRAME)

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, *args):
        pass


class Isolated(Plain):
    def end_headers(self):
        self.send_header("Cross-Origin-Opener-Policy", "same-origin")
        self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        super().end_headers()


class Browser:
    """One chromium process and its DevTools pipe (fds 3 and 4)."""

    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="qk-chromium-")
        to_r, to_w = os.pipe()
        from_r, from_w = os.pipe()
        args = [CHROMIUM, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + self.profile, "--remote-debugging-pipe", "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")

        def fds():
            os.dup2(to_r, 3)
            os.dup2(from_w, 4)

        # The pipe's ends become the child's descriptors 3 and 4 after the
        # others are closed (close_fds=False: nothing closes them again).
        self.proc = subprocess.Popen(args, preexec_fn=fds, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, close_fds=False)
        os.close(to_r)
        os.close(from_w)
        self.w = os.fdopen(to_w, "wb", buffering=0)
        self.r = os.fdopen(from_r, "rb", buffering=0)
        self.buf = b""
        self.next_id = 0

    def send(self, method, params=None, session=None):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        self.w.write(json.dumps(msg).encode() + b"\0")
        while True:
            while b"\0" not in self.buf:
                chunk = self.r.read(65536)
                if not chunk:
                    raise RuntimeError("browser closed its pipe")
                self.buf += chunk
            raw, self.buf = self.buf.split(b"\0", 1)
            reply = json.loads(raw)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError("%s: %s" % (method, reply["error"]))
                return reply.get("result", {})

    def open(self, url):
        target = self.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        self.send("Page.enable", session=session)
        self.send("Page.navigate", {"url": url}, session=session)
        return session

    def eval(self, session, expr):
        if isinstance(session, tuple):  # (session, frame id) of a child frame
            session, frame_id = session
            world = self.send("Page.createIsolatedWorld", {"frameId": frame_id}, session=session)
            r = self.send("Runtime.evaluate", {"expression": expr, "returnByValue": True,
                                               "contextId": world["executionContextId"]}, session=session)
        else:
            r = self.send("Runtime.evaluate", {"expression": expr, "returnByValue": True}, session=session)
        return r.get("result", {}).get("value")

    def frame(self, session, seconds=30):
        """Where expressions run in the page's one child frame: its own
        target when it runs in a process of its own, else a world in it."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            for t in self.send("Target.getTargets")["targetInfos"]:
                if t["type"] == "iframe":
                    s = self.send("Target.attachToTarget", {"targetId": t["targetId"], "flatten": True})["sessionId"]
                    return s
            tree = self.send("Page.getFrameTree", session=session)["frameTree"]
            child = tree.get("childFrames", [{}])[0].get("frame", {})
            if child.get("url", "").endswith("/index.html"):
                return (session, child["id"])
            time.sleep(0.2)
        raise AssertionError("no child frame")

    def reload(self, session, seconds=30):
        """Reloads the page and waits for the new document."""
        self.eval(session, "window._qkStale = true")
        self.send("Page.reload", session=session)
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and not self.eval(session, "!window._qkStale"):
            time.sleep(0.1)

    def close(self):
        try:
            self.send("Browser.close")
        except Exception:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


SCREEN = ("(() => { const r = document.querySelector('.xterm-rows');"
          " const s = document.getElementById('status');"
          " return JSON.stringify({screen: r ? r.innerText : '', status: s ? s.textContent : '',"
          " rows: r ? r.children.length : 0, isolated: window.crossOriginIsolated}); })()")


def wait_for(browser, session, text, seconds=60):
    deadline = time.monotonic() + seconds
    state = {}
    while time.monotonic() < deadline:
        value = browser.eval(session, SCREEN)
        if value:
            state = json.loads(value)
            if text in screen_text(state):
                return state
            if state["status"].startswith("error"):
                break
        time.sleep(0.2)
    raise AssertionError("%r not shown; screen:\n%s\nstatus: %s" % (text, state.get("screen"), state.get("status")))


def type_line(browser, session, text, paste=False, enter=True):
    """Types the text key by key (or as one paste), then Enter."""
    browser.eval(session, "document.querySelector('.xterm-helper-textarea').focus()")
    for piece in [text] if paste else text:
        browser.send("Input.insertText", {"text": piece}, session=session)
    if not enter:
        return
    browser.send("Input.dispatchKeyEvent", {"type": "keyDown", "key": "Enter", "code": "Enter",
                                            "windowsVirtualKeyCode": 13, "text": "\r"}, session=session)
    browser.send("Input.dispatchKeyEvent", {"type": "keyUp", "key": "Enter", "code": "Enter",
                                            "windowsVirtualKeyCode": 13}, session=session)


def screen_text(state):
    """The screen's lines joined into one text (a long line wraps)."""
    return state["screen"].replace("\u00a0", " ").replace("\n", "")


# What the program prints after its input in every mode.
AFTER_INPUT = [
    "slurp: slurp failed: open /nope: no such file or directory",
    "serve: listen tcp :8080: servers are not available in the web build",
    "unix: unix/listen: sockets are not available in the web build",
    "deep equal: true",
    "deep print: 2002",
    "deeper equal: stack overflow: values nested too deeply to compare",
    "deeper print: stack overflow: value nested too deeply to print",
]
# Over 16 bytes in one input event, its characters of one to three bytes.
PASTE = "pasted: ünïcödé → " * 4 + "end"


def check_size(state):
    """The size the program printed: the terminal's rows, a plausible width."""
    screen = state["screen"].replace("\u00a0", " ")
    line = next((l for l in screen.split("\n") if l.startswith("size: [")), None)
    assert line, screen
    cols, rows = (int(x) for x in line[len("size: ["):line.index("]")].split())
    assert rows == state["rows"] and 20 <= cols <= 1000, (line, state["rows"])


def check_rest(state):
    text = screen_text(state)
    check_size(state)
    for want in AFTER_INPUT:
        assert want in text, "%r not shown:\n%s" % (want, state["screen"])


def main_thread(browser, s, notice):
    """A main-thread run: the notice, the output, no input."""
    state = wait_for(browser, s, "[program exited]")
    screen = state["screen"].replace("\u00a0", " ")
    assert not state["isolated"]
    at = screen.find(notice)
    assert at >= 0, screen
    assert screen.find("what is your name?") > at, screen
    check_rest(state)


def serve(handler_class, app):
    handler = lambda *a, **k: handler_class(*a, directory=app, **k)
    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    app = os.path.abspath(sys.argv[1])
    if not os.path.exists(CHROMIUM):
        print("skip browser test: no chromium")
        return 0
    isolated = serve(Isolated, app)
    plain = serve(Plain, app)
    framing = serve(Plain, app)  # an origin where no service worker was registered
    failures = []
    browser = Browser()
    try:
        # Served with the isolation headers: worker mode, with input.
        s = browser.open("http://127.0.0.1:%d/index.html" % isolated.server_address[1])
        try:
            state = wait_for(browser, s, "what is your name?")
            assert state["isolated"], "the served page is not cross-origin isolated"
            assert "Interactive input" not in state["screen"], state["screen"]
            type_line(browser, s, "Ada")
            wait_for(browser, s, "hello, Ada!")
            type_line(browser, s, PASTE, paste=True)
            wait_for(browser, s, "raw: press a key")
            type_line(browser, s, "x", enter=False)
            state = wait_for(browser, s, "[program exited]")
            text = screen_text(state)
            assert "again: " + PASTE in text, state["screen"]
            assert 'key: "x"' in text, state["screen"]
            check_rest(state)
            print("ok   worker mode: output, typed and pasted input, a raw key, the terminal's size, error texts,"
                  " deep values and [program exited]")
        except AssertionError as e:
            failures.append("worker mode: %s" % e)
        # Served without them: the service worker isolates the first load
        # and every reload, each with input.
        s = browser.open("http://127.0.0.1:%d/index.html" % plain.server_address[1])
        for load in ("first load", "reload", "second reload"):
            try:
                if load != "first load":
                    browser.reload(s)
                state = wait_for(browser, s, "what is your name?")
                assert state["isolated"], "not cross-origin isolated"
                type_line(browser, s, "Grace")
                wait_for(browser, s, "hello, Grace!")
                print("ok   service worker isolation, %s: typed input reaches the program" % load)
            except AssertionError as e:
                failures.append("service worker isolation, %s: %s" % (load, e))
        # In a sandboxed frame, which may use neither service workers nor
        # storage: main-thread mode.
        s = browser.open("http://127.0.0.1:%d/frame.html" % framing.server_address[1])
        try:
            main_thread(browser, browser.frame(s), "Interactive input unavailable (no cross-origin isolation)")
            print("ok   sandboxed frame: main-thread mode")
        except AssertionError as e:
            failures.append("sandboxed frame: %s" % e)
        # From a file URL: main-thread mode, output only, after the notice.
        s = browser.open("file://%s/index.html" % app)
        try:
            main_thread(browser, s, "Interactive input requires a local server")
            print("ok   main-thread mode: notice, output and [program exited]")
        except AssertionError as e:
            failures.append("main-thread mode: %s" % e)
    finally:
        browser.close()
        for server in (isolated, plain, framing):
            server.shutdown()
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
