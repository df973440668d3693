#!/usr/bin/env bash
# A hello-world HTTP server under wrk (100 connections), qk against Python's
# ThreadingHTTPServer and node's http module, with the server's peak memory.
# Usage: bench/http/run.sh [path/to/qk] [seconds]
set -euo pipefail
cd "$(dirname "$0")"
QK=$(realpath "${1:-../../build/qk}")
SECS=${2:-30}
run() {
  local name=$1 port=$2; shift 2
  PORT=$port "$@" & local pid=$!
  sleep 1
  echo "== $name"
  wrk -t4 -c100 -d"${SECS}s" --latency "http://127.0.0.1:$port/" | grep -E 'Requests/sec|99%|Socket errors|Non-2xx'
  grep VmHWM /proc/$pid/status || true
  kill $pid
  wait $pid 2>/dev/null || true
}
run qk 18090 "$QK" hello.qk
run python3 18091 python3 hello_server.py
run node 18092 node hello_server.js
