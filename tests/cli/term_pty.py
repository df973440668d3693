#!/usr/bin/env python3
"""The term namespace on a real pseudo-terminal: raw mode as the terminal
reads it back, key reads, restoring the mode, window sizes as stty sees
them, pseudo-terminal pairs, and the escape sequences written unbuffered.

Usage: term_pty.py path/to/qk
"""
import os
import pty
import select
import sys
import termios
import time

QK = os.path.abspath(sys.argv[1])
failures = []


def check(name, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else ": " + detail))
    if not ok:
        failures.append(name)


class Run:
    """qk running a program with a pseudo-terminal as its standard streams."""

    def __init__(self, code):
        self.out = b""
        pid, fd = pty.fork()
        if pid == 0:
            os.execv(QK, [QK, "-e", code])
        self.pid, self.fd = pid, fd

    def read_until(self, text, timeout=10.0):
        want = text.encode()
        end = time.time() + timeout
        while want not in self.out and time.time() < end:
            r, _, _ = select.select([self.fd], [], [], 0.1)
            if r:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                self.out += chunk
        return want in self.out

    def finish(self):
        self.read_until("\0never", timeout=5)
        _, status = os.waitpid(self.pid, 0)
        return os.waitstatus_to_exitcode(status)


# Raw mode with the handle-less forms: the flags of cfmakeraw while the
# program waits for a key, the key's bytes as read, the old mode afterwards.
run = Run('(prn (term/raw-mode!) (term/raw-mode!)) (term/write "READY")'
          ' (let [k (term/read-key)] (term/write (str "KEY" (count k) ":" k ":")))'
          ' (prn (term/restore-mode!) (term/restore-mode!))')
before = termios.tcgetattr(run.fd)
check("raw-mode! answers true twice", run.read_until("READY") and b"true true" in run.out, repr(run.out))
iflag, oflag, cflag, lflag, _, _, cc = termios.tcgetattr(run.fd)
check("input flags of raw mode", iflag & (termios.IGNBRK | termios.BRKINT | termios.PARMRK | termios.ISTRIP |
                                          termios.INLCR | termios.IGNCR | termios.ICRNL | termios.IXON) == 0)
check("output flags of raw mode", oflag & termios.OPOST == 0)
check("local flags of raw mode", lflag & (termios.ECHO | termios.ECHONL | termios.ICANON | termios.ISIG |
                                          termios.IEXTEN) == 0)
check("control flags of raw mode", cflag & termios.CSIZE == termios.CS8 and cflag & termios.PARENB == 0)
check("VMIN and VTIME", cc[termios.VMIN] in (1, b"\x01") and cc[termios.VTIME] in (0, b"\x00"))
os.write(run.fd, b"\x1b[A")
check("read-key gives one key's bytes", run.read_until("KEY3:\x1b[A:"), repr(run.out))
check("restore-mode! restores once", run.read_until("true nil"), repr(run.out))
check("the program ends", run.finish() == 0)

# The same through a handle, restored with the saved state it returned.
run = Run('(let [s (term/raw-mode! *in*)] (term/write "RAW") (term/read-key)'
          ' (prn (term/restore-mode! *in* s)) (prn (term/tty? *in*) (term/size *out*)))')
check("raw-mode! with a handle", run.read_until("RAW"), repr(run.out))
raw = termios.tcgetattr(run.fd)
os.write(run.fd, b"x")
check("restore-mode! with a handle answers true", run.read_until("true\r\n"), repr(run.out))
run.read_until("]")
after = termios.tcgetattr(run.fd)
check("the terminal is as it was", after == before and raw != before)
check("tty? and size of the terminal", b"true [" in run.out, repr(run.out))
run.finish()

# Window sizes and pairs made by open-pty, checked by stty from outside.
run = Run('(let [p (term/open-pty) path (:slave-path p)]'
          ' (term/set-size (:slave p) 132 43)'
          ' (term/write (str "SIZE" (pr-str (term/size (:slave p))) ":" (:out (os/sh "stty" "-F" path "size"))))'
          ' (write! (:master p) "hello\\n")'
          ' (term/write (str "LINE" (read-line (:slave p)) ":"))'
          ' (term/write (str "PATH" (boolean (re-matches #"/dev/pts/\\d+" path)) (boolean (os/stat path)))))')
check("set-size and size", run.read_until("SIZE[132 43]:43 132"), repr(run.out))
check("master to slave", run.read_until("LINEhello:"), repr(run.out))
check("the slave path names the device", run.read_until("PATHtruetrue"), repr(run.out))
run.finish()

# Without a terminal on standard input: nothing to make raw.
import subprocess
r = subprocess.run([QK, "-e", "(prn (term/raw-mode!) (term/restore-mode!) (term/size))"], stdin=subprocess.DEVNULL,
                   capture_output=True, text=True)
check("no terminal: raw-mode! and restore-mode! give nil", r.stdout.startswith("nil nil nil"), r.stdout + r.stderr)

if failures:
    print(f"term: {len(failures)} failed")
    sys.exit(1)
print("term: all passed")
