#!/usr/bin/env python3
"""A pod for the tests: speaks the pod protocol over its standard input and
output, with bencode written here by hand and nothing but the standard
library.

It is set up through its environment:
  TEST_POD_FORMAT   edn, json (the default), transit+json, or "none" (the
                    describe reply then names no format)
  TEST_POD_NS       its first namespace (default pod.<format>); the second
                    is that name followed by ".extra"
  TEST_POD_MODE     normal (the default); nons (describes no namespace);
                    baddescribe (answers describe with bytes that are not
                    bencode, then hangs); exitdescribe (ends without an
                    answer); noshutdownop (offers no shutdown op);
                    ignoreshutdown (ignores the shutdown message, the end of
                    its input and SIGTERM, and sleeps)
  TEST_POD_PIDFILE  where to write its process id
"""
import json
import os
import signal
import sys
import time

FORMAT = os.environ.get("TEST_POD_FORMAT", "json")
MODE = os.environ.get("TEST_POD_MODE", "normal")
NS = os.environ.get("TEST_POD_NS") or "pod." + {"transit+json": "transit"}.get(FORMAT, FORMAT)

inp = sys.stdin.buffer
out = sys.stdout.buffer


# ---- bencode ----

def encode(v):
    if isinstance(v, bool):
        raise TypeError("bool")
    if isinstance(v, int):
        return b"i%de" % v
    if isinstance(v, str):
        v = v.encode()
    if isinstance(v, bytes):
        return b"%d:%s" % (len(v), v)
    if isinstance(v, (list, tuple)):
        return b"l" + b"".join(encode(x) for x in v) + b"e"
    if isinstance(v, dict):
        items = sorted((k.encode() if isinstance(k, str) else k, x) for k, x in v.items())
        return b"d" + b"".join(encode(k) + encode(x) for k, x in items) + b"e"
    raise TypeError(type(v))


def read_exact(n):
    data = inp.read(n)
    if len(data) != n:
        raise EOFError
    return data


def decode(first=None):
    c = first if first is not None else read_exact(1)
    if c == b"i":
        digits = b""
        while True:
            d = read_exact(1)
            if d == b"e":
                return int(digits)
            digits += d
    if c in (b"l", b"d"):
        items = []
        while True:
            d = read_exact(1)
            if d == b"e":
                break
            items.append(decode(d))
        if c == b"l":
            return items
        return {items[i].decode(): items[i + 1] for i in range(0, len(items), 2)}
    if c.isdigit():
        digits = c
        while True:
            d = read_exact(1)
            if d == b":":
                return read_exact(int(digits))
            digits += d
    raise ValueError("bad bencode byte %r" % c)


def text(v):
    return v.decode() if isinstance(v, bytes) else v


def send(msg):
    out.write(encode(msg))
    out.flush()


# ---- payloads ----

def enc_str(s):
    if FORMAT == "transit+json" and s[:1] in ("~", "^", "`"):
        s = "~" + s
    return json.dumps(s, ensure_ascii=False)


def enc_error_data():
    return {"edn": "{:code 42}", "transit+json": '["^ ","~:code",42]'}.get(FORMAT, '{"code":42}')


def numbers(args):
    """The numbers among the arguments."""
    if FORMAT == "edn":
        return [float(t) if "." in t else int(t) for t in args.strip("[]").split()]
    data = json.loads(args)
    if FORMAT == "transit+json":
        data = data[1]
    return data


def describe_reply():
    if MODE == "nons":
        namespaces = []
    else:
        namespaces = [
            {"name": NS, "vars": [
                {"name": "echo"}, {"name": "add"}, {"name": "fail"}, {"name": "fail-bare"},
                {"name": "talk"}, {"name": "stream"}, {"name": "stream-fail"}, {"name": "die"},
                {"name": "id"}, {"name": "many"}, {"name": "status-text"}, {"name": "status-bracket"},
                {"name": "status-error"}, {"name": "raw-args"}, {"name": "pid"}, {"name": "own-stderr"},
                {"name": "pod-env"}, {"name": "bad-value"}, {"name": "big"}, {"name": "huge-prefix"},
                {"name": "garbage"}, {"name": "literal"}, {"name": 42}, {"name": "int-code", "code": 7},
                {"name": "twice", "code": "(defn twice [x] (* 2 x))"},
                {"name": "broken", "code": "(this-fn-is-not-defined-anywhere)"},
                {"name": "after-broken"},
            ]},
            {"name": NS + ".extra", "vars": [{"name": "hello"}]},
        ]
    reply = {"namespaces": namespaces, "ops": {} if MODE == "noshutdownop" else {"shutdown": {}}}
    if FORMAT != "none":
        reply["format"] = FORMAT
    return reply


def invoke(msg):
    iid, var, args = text(msg["id"]), text(msg["var"]), text(msg.get("args", b"[]"))
    name = var.split("/", 1)[1]
    done = ["done"]
    if name == "echo":
        send({"id": iid, "value": args, "status": done})
    elif name == "raw-args":
        send({"id": iid, "value": enc_str(args), "status": done})
    elif name == "add":
        send({"id": iid, "value": json.dumps(sum(numbers(args))), "status": done})
    elif name == "hello":
        send({"id": iid, "value": enc_str("hi from " + var), "status": done})
    elif name == "fail":
        send({"id": iid, "ex-message": "boom", "ex-data": enc_error_data(), "status": ["done", "error"]})
    elif name == "fail-bare":
        send({"id": iid, "ex-message": "bare", "status": ["done", "error"]})
    elif name == "talk":
        send({"id": iid, "out": "to stdout\n"})
        send({"out": "no id\n"})
        send({"id": iid, "err": "to stderr\n"})
        send({"id": iid, "value": "1", "status": done})
    elif name == "stream":
        for i in range(1, numbers(args)[0] + 1):
            send({"id": iid, "value": str(i)})
        send({"id": iid, "status": done})
    elif name == "stream-fail":
        send({"id": iid, "value": "1"})
        send({"id": iid, "ex-message": "stream broke", "ex-data": enc_error_data()})
    elif name == "die":
        os._exit(3)
    elif name == "id":
        send({"id": iid, "value": enc_str(iid), "status": done})
    elif name == "own-stderr":
        sys.stderr.write("written by the pod itself\n")
        sys.stderr.flush()
        send({"id": iid, "value": "null" if FORMAT != "edn" else "nil", "status": done})
    elif name == "big":
        # A JSON string of that many bytes.
        send({"id": iid, "value": '"' + "x" * numbers(args)[0] + '"', "status": done})
    elif name == "huge-prefix":
        # The start of a reply that claims a 2 GB value (and never sends it).
        out.write(b"d2:id%d:%s5:value2000000000:" % (len(iid), iid.encode()))
        out.flush()
    elif name == "literal":
        # Its one argument, a string, is the value's payload text as it is.
        send({"id": iid, "value": json.loads(args)[0], "status": done})
    elif name == "garbage":
        out.write(b"x not bencode")
        out.flush()
    elif name == "bad-value":
        send({"id": iid, "value": "{{{", "status": done})
    elif name == "pod-env":
        send({"id": iid, "value": enc_str(os.environ.get("BABASHKA_POD", "")), "status": done})
    elif name == "pid":
        send({"id": iid, "value": str(os.getpid()), "status": done})
    elif name == "many":
        for i in (1, 2, 3):
            send({"id": iid, "value": str(i)})
        send({"id": iid, "status": done})
    elif name == "status-text":
        send({"id": iid, "value": "7", "status": "done"})
    elif name == "status-bracket":
        send({"id": iid, "value": "8", "status": '["done"]'})
    elif name == "status-error":
        # An error status alone does not end the call; the done that follows does.
        send({"id": iid, "value": "9", "status": ["error"]})
        send({"id": iid, "value": "10", "status": done})
    else:
        send({"id": iid, "ex-message": "no such var " + var, "status": ["done", "error"]})


def hang():
    while True:
        time.sleep(3600)


def main():
    pidfile = os.environ.get("TEST_POD_PIDFILE")
    if pidfile:
        with open(pidfile, "w") as f:
            f.write(str(os.getpid()))
    if MODE == "ignoreshutdown":
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    while True:
        try:
            msg = decode()
        except EOFError:
            if MODE == "ignoreshutdown":
                hang()
            return
        op = text(msg.get("op"))
        if op == "describe":
            if MODE == "exitdescribe":
                return
            if MODE == "baddescribe":
                out.write(b"x not bencode")
                out.flush()
                hang()
            send(describe_reply())
        elif op == "invoke":
            invoke(msg)
        elif op == "shutdown":
            if MODE == "ignoreshutdown":
                continue
            return


if __name__ == "__main__":
    main()
