#!/usr/bin/env python3
"""Whole-process checks of the qk command: each case runs one shell command
and compares its standard output, standard error and exit status.

Case files (tests/cli/*.t):

    ### what the case shows
    $ qk -e "(+ 1 2)"          the command, run by bash (qk is the binary
    3                          under test); the lines up to "--- stderr" or
    --- stderr                 the status are its standard output, those
    [status 0]                 after "--- stderr" its standard error

The output is compared without its colour sequences, unless the case has
the line "%raw" after its title (its expected lines then write ESC as \e). A line "..." matches any number of lines.
A case with the line "%unsanitized" after its title is skipped, saying so,
when QK_SANITIZED is set (the qk under test is the sanitizer build, which
cannot run under a limit on its address space, whose resident set is not the
program's own, whose main program runs on a second thread, and which keeps
its debug information inside the executable).
Commands run in a scratch copy of tests/cli/fixtures, with HOME in a
scratch directory and QK_SOURCE_PATHS unset.

Usage: run_cases.py path/to/qk [case-file ...]
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ANSI = re.compile(r"\x1b\[[0-9;]*[A-Za-z]")


def parse(path):
    cases, case, section = [], None, None
    for lineno, line in enumerate(open(path).read().split("\n"), 1):
        if line.startswith("### "):
            case = {"title": line[4:], "where": "%s:%d" % (os.path.basename(path), lineno),
                    "cmd": None, "out": [], "err": [], "raw": False, "unsanitized": False}
            section = None
            continue
        if case is None:
            continue
        if line == "%raw" and case["cmd"] is None:
            case["raw"] = True
        elif line == "%unsanitized" and case["cmd"] is None:
            case["unsanitized"] = True
        elif line.startswith("$ ") and case["cmd"] is None:
            case["cmd"], section = line[2:], "out"
        elif line == "--- stderr" and section == "out":
            section = "err"
        elif re.fullmatch(r"\[status \d+\]", line) and section:
            case["status"] = int(line[8:-1])
            cases.append(case)
            case, section = None, None
        elif section:
            case[section].append(line)
    return cases


def matches(want, got):
    """Whether the lines match, "..." standing for any run of lines."""
    if not want:
        return not got
    if want[0] == "...":
        return any(matches(want[1:], got[i:]) for i in range(len(got) + 1))
    return bool(got) and want[0] == got[0] and matches(want[1:], got[1:])


def lines(text):
    if text.endswith("\n"):
        text = text[:-1]
    return text.split("\n") if text else []


def run(qk, case):
    work = tempfile.mkdtemp(prefix="qk_cli_")
    try:
        shutil.copytree(os.path.join(HERE, "fixtures"), os.path.join(work, "w"))
        bindir = os.path.join(work, "bin")
        os.mkdir(bindir)
        os.symlink(qk, os.path.join(bindir, "qk"))
        os.mkdir(os.path.join(work, "home"))
        env = dict(os.environ, PATH=bindir + ":" + os.environ["PATH"], HOME=os.path.join(work, "home"))
        env.pop("QK_SOURCE_PATHS", None)
        p = subprocess.run(["bash", "-c", case["cmd"]], cwd=os.path.join(work, "w"), env=env,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        out, err = p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")
        want_out, want_err = case["out"], case["err"]
        if case["raw"]:
            want_out = [l.replace("\\e", "\x1b") for l in want_out]
            want_err = [l.replace("\\e", "\x1b") for l in want_err]
        else:
            out, err = ANSI.sub("", out), ANSI.sub("", err)
        problems = []
        if not matches(want_out, lines(out)):
            problems.append("stdout:\n" + out)
        if not matches(want_err, lines(err)):
            problems.append("stderr:\n" + err)
        if p.returncode != case["status"]:
            problems.append("status %d, wanted %d" % (p.returncode, case["status"]))
        return problems
    finally:
        shutil.rmtree(work)


def main():
    qk = os.path.abspath(sys.argv[1])
    files = sys.argv[2:] or sorted(glob.glob(os.path.join(HERE, "*.t")))
    failed = 0
    total = 0
    skipped = 0
    sanitized = bool(os.environ.get("QK_SANITIZED"))
    for f in files:
        for case in parse(f):
            if sanitized and case["unsanitized"]:
                skipped += 1
                print("skip %s (%s): not run against the sanitizer build" % (case["title"], case["where"]))
                continue
            total += 1
            problems = run(qk, case)
            if problems:
                failed += 1
                print("FAIL %s (%s)\n  $ %s\n%s" % (case["title"], case["where"], case["cmd"],
                                                   "\n".join("  " + p.replace("\n", "\n    ") for p in problems)))
    print("%d of %d command-line cases passed" % (total - failed, total) +
          (", %d skipped" % skipped if skipped else ""))
    return 1 if failed else 0


sys.exit(main())
