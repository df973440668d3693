#!/usr/bin/env python3
# Writes the benchmark's input: text lines of 0 to 160 printable ASCII
# characters (80 on average), LF-terminated, up to the size asked for
# (default 100 MiB). The same seed gives the same file every time.
#   bench/io/gen_data.py PATH [MiB]
import random, sys

path = sys.argv[1]
size = int(sys.argv[2] if len(sys.argv) > 2 else 100) * 1024 * 1024
rng = random.Random(20261227)
alphabet = bytes(range(32, 127))
pool = bytes(rng.choice(alphabet) for _ in range(1 << 16))
written = 0
with open(path, "wb") as f:
    chunk = bytearray()
    while written + len(chunk) < size:
        n = rng.randrange(161)
        at = rng.randrange(len(pool) - n)
        chunk += pool[at:at + n] + b"\n"
        if len(chunk) >= 1 << 20:
            f.write(chunk)
            written += len(chunk)
            chunk = bytearray()
    f.write(chunk[: size - written])
