#!/usr/bin/env python3
"""The REPL in a pseudo-terminal: prompt, evaluation, history across runs,
completion, highlighting and the end of input.

Usage: repl_pty.py path/to/qk
"""
import os
import pty
import select
import signal
import stat
import sys
import tempfile
import time

QK = os.path.abspath(sys.argv[1])
ESC = "\x1b"
failures = []


class Session:
    """qk started without arguments on a terminal, with HOME in a scratch
    directory. Keys are sent only once the prompt is showing: while a line
    is evaluated the terminal is in its ordinary mode, where Ctrl-C and
    Ctrl-D act on the terminal instead of reaching the editor."""

    def __init__(self, home, args=()):
        self.out = b""
        pid, fd = pty.fork()
        if pid == 0:
            os.environ["HOME"] = home
            os.environ["TERM"] = "xterm"
            os.environ.pop("QK_SOURCE_PATHS", None)
            os.chdir(home)
            os.execv(QK, [QK, *args])
        self.pid, self.fd = pid, fd

    def read_until(self, text, timeout=10.0):
        want = text.encode()
        end = time.time() + timeout
        while want not in self.out:
            left = end - time.time()
            if left <= 0:
                raise TimeoutError("no %r in %r" % (text, self.out.decode(errors="replace")))
            r, _, _ = select.select([self.fd], [], [], left)
            if r:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise EOFError("output ended before %r in %r" % (text, self.out.decode(errors="replace")))
                self.out += chunk
        return self.out.decode(errors="replace")

    def read_until_after(self, first, then, timeout=10.0):
        """Output where `then` follows `first`."""
        out = self.read_until(first, timeout)
        at = out.index(first) + len(first)
        end = time.time() + timeout
        while then not in self.out.decode(errors="replace")[at:]:
            if time.time() > end:
                raise TimeoutError("no %r after %r in %r" % (then, first, self.out))
            r, _, _ = select.select([self.fd], [], [], 0.1)
            if r:
                self.out += os.read(self.fd, 4096)
        return self.out.decode(errors="replace")

    def send(self, keys):
        os.write(self.fd, keys.encode())

    def eval(self, line, shown, prompt="user=> "):
        """Enters the line; waits for the value shown on its own line, then
        the next prompt."""
        self.mark()
        self.send(line + "\r")
        return self.read_until_after("\r\n" + shown + "\r\n", prompt)

    def quit(self):
        """Ctrl-D at the prompt; gives the exit status."""
        self.send("\x04")
        return self.wait()

    def mark(self):
        """Forget the output so far: later reads look only at new output."""
        self.out = b""

    def wait(self, timeout=10.0):
        end = time.time() + timeout
        while time.time() < end:
            try:
                r, _, _ = select.select([self.fd], [], [], 0.1)
                if r:
                    self.out += os.read(self.fd, 4096)
            except OSError:
                pass
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                return os.waitstatus_to_exitcode(status)
        os.kill(self.pid, signal.SIGKILL)
        raise TimeoutError("qk did not end")


def check(name, fn):
    home = tempfile.mkdtemp(prefix="qk_repl_")
    try:
        fn(home)
        print("ok   " + name)
    except Exception as e:  # a failed expectation or a timeout
        failures.append(name)
        print("FAIL " + name + ": " + str(e))
    finally:
        os.system("rm -rf " + home)


def expect(cond, what):
    if not cond:
        raise AssertionError(what)


def prompt_and_eval(home):
    s = Session(home)
    s.read_until("user=> ")
    s.eval("(+ 1 2)", "3")
    expect(s.quit() == 0, "status 0 after Ctrl-D")


def prompt_follows_namespace(home):
    s = Session(home)
    s.read_until("user=> ")
    s.eval("(ns repl-other) 1", "1", "repl-other=> ")
    s.quit()


def banner(home):
    s = Session(home)
    out = s.read_until("user=> ")
    expect("quenk" in out and "Ctrl-C to quit" in out, "banner before the prompt: %r" % out)
    s.send("\x03")  # Ctrl-C on an empty line ends the REPL
    expect(s.wait() == 0, "status 0 after Ctrl-C")


def end_of_input(home):
    s = Session(home)
    s.read_until("user=> ")
    s.mark()
    s.send("\x04")
    s.wait()
    # "exit" where the line was, then the empty line the REPL prints.
    expect(s.out.decode().endswith("exit\r\n\r\n"), "exit and an empty line: %r" % s.out)


def interrupt_drops_the_line(home):
    s = Session(home)
    s.read_until("user=> ")
    s.send("(+ 1\x03")
    s.read_until_after("^C", "user=> ")
    out = s.eval("(+ 2 2)", "4")
    expect("(+ 1" not in out, "fresh prompt after ^C: %r" % out)
    s.quit()


def history_across_runs(home):
    s = Session(home)
    s.read_until("user=> ")
    s.eval("(+ 40 2)", "42")
    s.quit()
    path = os.path.join(home, ".qk_history")
    mode = stat.S_IMODE(os.stat(path).st_mode)
    expect(mode == 0o600, "history file mode 0600, got %o" % mode)
    expect(open(path).read() == "(+ 40 2)\n", "history file holds the line")
    s = Session(home)
    s.read_until("user=> ")
    s.eval("\x1b[A", "42")  # Up recalls the line of the last run
    s.quit()


def completion(home):
    s = Session(home)
    s.read_until("user=> ")
    s.eval("(def zzunique-name 7)", "#'user/zzunique-name")
    s.mark()
    s.send("zzuniq\t")
    s.read_until("zzunique-name ")
    s.eval("", "7")
    s.quit()


def highlighting(home):
    s = Session(home)
    s.read_until("user=> ")
    s.mark()
    s.send('(def x "a") 42')
    out = s.read_until("42")
    shown = (ESC + "[33m(" + ESC + "[0m" + ESC + "[1mdef" + ESC + "[0m x " + ESC + '[36m"a"' + ESC + "[0m" +
             ESC + "[33m)" + ESC + "[0m 42")
    expect(shown in out, "coloured first form, plain rest: %r" % out)
    s.mark()
    s.send("\x03")
    s.read_until_after("^C", "user=> ")
    s.quit()


def with_nrepl(home):
    s = Session(home, ("-n", "-p", "0"))
    out = s.read_until("user=> ")
    expect("nREPL server running at tcp://127.0.0.1:" in out, "the server's line before the prompt: %r" % out)
    port = open(os.path.join(home, ".nrepl-port")).read()
    expect(("tcp://127.0.0.1:%s\r\n" % port) in out, "the real port %s in %r" % (port, out))
    s.eval("(+ 1 2)", "3")
    expect(s.quit() == 0, "status 0 after Ctrl-D")


for name, fn in [
    ("prompt and evaluation", prompt_and_eval),
    ("the prompt follows the namespace", prompt_follows_namespace),
    ("banner and Ctrl-C on an empty line", banner),
    ("Ctrl-D ends the input", end_of_input),
    ("Ctrl-C drops a partly typed line", interrupt_drops_the_line),
    ("history across runs", history_across_runs),
    ("completion", completion),
    ("highlighting", highlighting),
    ("the REPL beside the nREPL server", with_nrepl),
]:
    check(name, fn)

sys.exit(1 if failures else 0)
