"""The Python peer of the JSON benchmark. Usage: peer.py read|read_write|small_maps"""
import json
import sys

mode = sys.argv[1]
if mode == "read":
    with open("doc.json", encoding="utf-8") as f:
        print(len(json.loads(f.read())))
elif mode == "read_write":
    with open("doc.json", encoding="utf-8") as f:
        print(len(json.dumps(json.loads(f.read()), ensure_ascii=False, separators=(",", ":"), sort_keys=True)))
else:
    acc = 0
    for i in range(100000):
        m = {"id": i, "name": "user%d" % i, "email": "user%d@example.com" % i, "active": i % 2 == 0,
             "score": i * 0.5, "tags": ["a", "b"]}
        acc += json.loads(json.dumps(m, separators=(",", ":"), sort_keys=True))["id"]
    print(acc)
