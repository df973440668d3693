#!/usr/bin/env bash
# The command-line suite: whole-process runs of the qk given as $1 (default
# build/qk), then the REPL and the term namespace on a pseudo-terminal, HTTP
# against real peers on loopback, and the nREPL server with a peer client.
set -uo pipefail
cd "$(dirname "$0")/.."
QK=${1:-build/qk}
status=0
# HTTP's time limits take about 45 s of waiting: they run beside the rest.
python3 tests/cli/http_peers.py --slow "$QK" &
slow=$!
python3 tests/cli/run_cases.py "$QK" || status=1
python3 tests/cli/repl_pty.py "$QK" || status=1
python3 tests/cli/term_pty.py "$QK" || status=1
python3 tests/cli/http_peers.py "$QK" || status=1
python3 tests/cli/nrepl_peer.py "$QK" || status=1
wait $slow || status=1
exit $status
