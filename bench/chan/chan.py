# The channel benchmark of chan.qk with Python threads and queue.Queue:
# messages per second through a one-slot queue (the nearest to an
# unbuffered channel: a put waits while a value waits) and a 1024-slot
# queue between two threads, and a ring of 1,000 threads passing a token
# 100,000 times. Usage: CHAN_BENCH=unbuffered|buffered|ring|all python3 bench/chan/chan.py
import os
import queue
import threading
import time

DONE = object()


def rss_kb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def pass_(label, size, n):
    q = queue.Queue(maxsize=size)
    t0 = time.perf_counter()

    def produce():
        for i in range(n):
            q.put(i)
        q.put(DONE)

    threading.Thread(target=produce, daemon=True).start()
    got = 0
    while q.get() is not DONE:
        got += 1
    s = time.perf_counter() - t0
    assert got == n
    print(f"{label}: {n} messages in {s:.3f} s, {n / s:.0f} messages/s")


def ring(blocks, hops):
    qs = [queue.Queue(maxsize=1) for _ in range(blocks)]
    done = queue.Queue(maxsize=1)
    before = rss_kb()

    def block(inq, outq):
        while True:
            v = inq.get()
            if v == hops:
                done.put(v)
                return
            outq.put(v + 1)

    for i in range(blocks):
        threading.Thread(target=block, args=(qs[i], qs[(i + 1) % blocks]), daemon=True).start()
    time.sleep(0.5)
    parked = rss_kb() - before
    t0 = time.perf_counter()
    qs[0].put(0)
    done.get()
    s = time.perf_counter() - t0
    print(f"ring: {blocks} threads, {hops} passes in {s:.3f} s, {hops / s:.0f} passes/s; "
          f"{parked / blocks:.1f} KiB resident per parked thread")


mode = os.environ.get("CHAN_BENCH") or "all"
if mode in ("unbuffered", "all"):
    pass_("unbuffered (one slot)", 1, 200000)
if mode in ("buffered", "all"):
    pass_("buffered 1024", 1024, 2000000)
if mode in ("ring", "all"):
    ring(1000, 100000)
