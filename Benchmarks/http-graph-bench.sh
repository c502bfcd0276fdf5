#!/usr/bin/env bash
# How long GET /api/health waits while 8 clients loop GET /api/graph: the API answers
# one request at a time, so a health check waits for the graph answers ahead of it.
# Serves a copy of a store of many repositories (written by QueryBenchmark, see
# HttpServerBenchmark) and prints the health check's latency percentiles.
#
# Usage: Benchmarks/http-graph-bench.sh STORE [build-dir]   (default build-bench)
# Environment: CLIENTS (default 8), CHECKS (health checks, default 100).
# Only 127.0.0.1 is ever contacted; the server ends with this script.
set -euo pipefail
store="$1"
build="${2:-build-bench}"
clients="${CLIENTS:-8}"
checks="${CHECKS:-100}"

tmp="$(mktemp -d)"
server_pid=""
loops=()
cleanup() {
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
  exec 3>&- 2>/dev/null || true
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

mkfifo "$tmp/control"
"$build/HttpServerBenchmark" --seconds 300 --store "$store" <"$tmp/control" >"$tmp/server.log" 2>&1 &
server_pid=$!
exec 3>"$tmp/control"
port=""
for _ in $(seq 1 300); do
  port="$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$tmp/server.log")"
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { cat "$tmp/server.log" >&2; exit 1; }

size="$(curl -s -o /dev/null -w '%{size_download}' "http://127.0.0.1:$port/api/graph")"
echo "graph answer: $size bytes"
for _ in $(seq 1 "$clients"); do
  ( while :; do curl -s -o /dev/null --max-time 30 "http://127.0.0.1:$port/api/graph" || true; done ) &
  loops+=($!)
done
sleep 2
for _ in $(seq 1 "$checks"); do
  curl -s -o /dev/null --max-time 30 -w '%{time_total}\n' "http://127.0.0.1:$port/api/health" >>"$tmp/health"
  sleep 0.05
done
sort -n "$tmp/health" | awk '{ t[NR] = $1 * 1000 } END {
  printf "health with %s graph clients: p50 %.1f ms, p90 %.1f ms, p99 %.1f ms, max %.1f ms (%d checks)\n",
    "'"$clients"'", t[int(NR * 0.5) + 1], t[int(NR * 0.9) + 1], t[int(NR * 0.99) + 1], t[NR], NR }'
