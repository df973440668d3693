#!/usr/bin/env python3
"""Opens a built web app in headless chromium (served with the isolation
headers, so it runs in worker mode) and prints the terminal's text once
"[program exited]" appears. Usage: browser_run.py APP_DIR"""
import os
import sys
import threading
import socketserver

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "web"))
import browser_test  # noqa: E402


def main():
    app = os.path.abspath(sys.argv[1])
    handler = lambda *a, **k: browser_test.Isolated(*a, directory=app, **k)
    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    browser = browser_test.Browser()
    try:
        s = browser.open("http://127.0.0.1:%d/index.html" % server.server_address[1])
        state = browser_test.wait_for(browser, s, "[program exited]", seconds=120)
        print(state["screen"].replace("\u00a0", " "))
    finally:
        browser.close()
        server.shutdown()


if __name__ == "__main__":
    main()
