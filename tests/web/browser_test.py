#!/usr/bin/env python3
"""The built web app in a headless browser (Debian's chromium, driven over
its DevTools protocol on a pipe): served by a local HTTP server that sends
the cross-origin isolation headers, the program runs in a worker, shows its
output and "[program exited]", and reads the keys typed into the terminal
as its standard input; opened as a file URL it runs on the page's main
thread, after the notice that input needs a server.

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


class Isolated(http.server.SimpleHTTPRequestHandler):
    def end_headers(self):
        self.send_header("Cross-Origin-Opener-Policy", "same-origin")
        self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, *args):
        pass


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
        r = self.send("Runtime.evaluate", {"expression": expr, "returnByValue": True}, session=session)
        return r.get("result", {}).get("value")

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
          " isolated: window.crossOriginIsolated}); })()")


def wait_for(browser, session, text, seconds=60):
    deadline = time.monotonic() + seconds
    state = {}
    while time.monotonic() < deadline:
        value = browser.eval(session, SCREEN)
        if value:
            state = json.loads(value)
            if text in state["screen"].replace("\u00a0", " "):
                return state
            if state["status"].startswith("error"):
                break
        time.sleep(0.2)
    raise AssertionError("%r not shown; screen:\n%s\nstatus: %s" % (text, state.get("screen"), state.get("status")))


def type_line(browser, session, text):
    browser.eval(session, "document.querySelector('.xterm-helper-textarea').focus()")
    for ch in text:
        browser.send("Input.insertText", {"text": ch}, session=session)
    browser.send("Input.dispatchKeyEvent", {"type": "keyDown", "key": "Enter", "code": "Enter",
                                            "windowsVirtualKeyCode": 13, "text": "\r"}, session=session)
    browser.send("Input.dispatchKeyEvent", {"type": "keyUp", "key": "Enter", "code": "Enter",
                                            "windowsVirtualKeyCode": 13}, session=session)


def main():
    app = os.path.abspath(sys.argv[1])
    if not os.path.exists(CHROMIUM):
        print("skip browser test: no chromium")
        return 0
    handler = lambda *a, **k: Isolated(*a, directory=app, **k)
    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]
    failures = []
    browser = Browser()
    try:
        # Served with the isolation headers: worker mode, with input.
        s = browser.open("http://127.0.0.1:%d/index.html" % port)
        try:
            state = wait_for(browser, s, "what is your name?")
            assert state["isolated"], "the served page is not cross-origin isolated"
            assert "Interactive input" not in state["screen"], state["screen"]
            type_line(browser, s, "Ada")
            wait_for(browser, s, "hello, Ada!")
            type_line(browser, s, "twice")
            state = wait_for(browser, s, "[program exited]")
            assert "again: twice" in state["screen"], state["screen"]
            print("ok   worker mode: output, typed input and [program exited]")
        except AssertionError as e:
            failures.append("worker mode: %s" % e)
        # From a file URL: main-thread mode, output only, after the notice.
        s = browser.open("file://%s/index.html" % app)
        try:
            state = wait_for(browser, s, "[program exited]")
            screen = state["screen"].replace("\u00a0", " ")
            assert not state["isolated"]
            notice = screen.find("Interactive input requires a local server")
            assert notice >= 0, screen
            assert screen.find("what is your name?") > notice, screen
            print("ok   main-thread mode: notice, output and [program exited]")
        except AssertionError as e:
            failures.append("main-thread mode: %s" % e)
    finally:
        browser.close()
        server.shutdown()
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
