#!/usr/bin/env bash
# A hello-world HTTP server under wrk (4 threads, 100 connections), qk
# against Python's ThreadingHTTPServer and node's http module, each answering
# the same text: requests per second, the latency percentiles, failed
# requests, and the server's resident memory, sampled once a second (shown
# every 5 s). A server's own messages go to /tmp/bench_http_<name>.log.
# Usage: bench/http/run.sh [path/to/qk] [seconds]
set -euo pipefail
QK=$(realpath "${1:-$(dirname "$0")/../../build/qk}")
cd "$(dirname "$0")"
SECS=${2:-30}
PY=${PYTHON:-/usr/bin/python3}
rss() { awk '/^VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null || true; }
run() {
  local name=$1 port=$2; shift 2
  PORT=$port "$@" > "/tmp/bench_http_$name.log" 2>&1 & local pid=$!
  for _ in $(seq 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
  done
  local start; start=$(rss $pid)
  (while kill -0 $pid 2>/dev/null; do rss $pid; sleep 1; done) > "/tmp/bench_http_rss.$name" &
  local sampler=$!
  echo "== $name"
  wrk -t4 -c100 -d"${SECS}s" --latency "http://127.0.0.1:$port/" |
    grep -E 'Requests/sec|Latency  |50%|99%|Socket errors|Non-2xx|requests in'
  kill $sampler 2>/dev/null || true
  wait $sampler 2>/dev/null || true
  echo "  RSS kB at start $start, then every 5 s: $(awk 'NR % 5 == 0' "/tmp/bench_http_rss.$name" | tr '\n' ' ')"
  echo "  RSS kB peak: $(sort -n "/tmp/bench_http_rss.$name" | tail -1)"
  rm -f "/tmp/bench_http_rss.$name"
  kill $pid
  wait $pid 2>/dev/null || true
}
run qk 18090 "$QK" hello.qk
run python3 18091 "$PY" hello_server.py
run node 18092 node hello_server.js
