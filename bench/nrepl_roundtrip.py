#!/usr/bin/env python3
"""nREPL round trips: connects to a server already listening on 127.0.0.1 at
PORT and sends COUNT evaluations of a small form one after another, each
waiting for its "done". Time it as a whole process against two servers, qk's
(qk -n -p 0, the port from .nrepl-port) and a peer's, to compare their
per-request cost. Run by hand:
    python3 bench/nrepl_roundtrip.py PORT [COUNT]
"""
import socket
import sys

port = int(sys.argv[1])
count = int(sys.argv[2]) if len(sys.argv) > 2 else 2000


def benc(d):
    out = b"d"
    for k in sorted(d):
        v = d[k].encode()
        out += b"%d:%s%d:%s" % (len(k), k.encode(), len(v), v)
    return out + b"e"


s = socket.create_connection(("127.0.0.1", port))
pending = b""
for i in range(count):
    s.sendall(benc({"op": "eval", "code": "(+ 1 %d)" % i, "id": str(i)}))
    while b"4:done" not in pending:
        chunk = s.recv(65536)
        if not chunk:
            sys.exit("the server closed the connection")
        pending += chunk
    pending = pending[pending.index(b"4:done") + 6:]
s.close()
