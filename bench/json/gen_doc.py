#!/usr/bin/env python3
"""Writes the JSON benchmark's document: an array of records of the shape of
typical API data (objects, arrays, strings with escapes and non-ASCII text,
integers, doubles, booleans, null), about SIZE_MB megabytes.
Usage: gen_doc.py OUT [SIZE_MB]"""
import json
import random
import sys

out = sys.argv[1]
target = int(sys.argv[2]) * 1_000_000 if len(sys.argv) > 2 else 50_000_000
rnd = random.Random(42)
words = ["alpha", "beta", "gamma", "delta", "quote\"d", "back\\slash", "tab\there", "line\nbreak",
         "caf\u00e9", "\u65e5\u672c", "emoji \U0001F600", "<tag>", "a&b", "plain text with spaces"]
records = []
size = 2
i = 0
while size < target:
    rec = {
        "id": i,
        "uuid": "%08x-%04x-%04x" % (rnd.getrandbits(32), rnd.getrandbits(16), rnd.getrandbits(16)),
        "name": " ".join(rnd.choice(words) for _ in range(3)),
        "score": round(rnd.uniform(-1000, 1000), rnd.randint(0, 6)),
        "ratio": rnd.random(),
        "big": rnd.getrandbits(60),
        "active": rnd.random() < 0.5,
        "parent": None if rnd.random() < 0.3 else rnd.randint(0, i + 1),
        "tags": [rnd.choice(words) for _ in range(rnd.randint(0, 5))],
        "point": {"x": rnd.uniform(-180, 180), "y": rnd.uniform(-90, 90), "label": rnd.choice(words)},
        "history": [{"at": 1700000000 + rnd.randint(0, 10**7), "value": rnd.randint(-50, 50)}
                    for _ in range(rnd.randint(0, 3))],
    }
    text = json.dumps(rec, ensure_ascii=False, separators=(",", ":"))
    size += len(text.encode()) + 1
    records.append(rec)
    i += 1
with open(out, "w", encoding="utf-8") as f:
    json.dump(records, f, ensure_ascii=False, separators=(",", ":"))
