#!/usr/bin/env bash
# Requests per second of the loopback HTTP API, measured with wrk against
# HttpServerBenchmark (the starter workspace in a temporary store):
# GET /api/health and POST /api/query, each with 1 and with 32 connections.
#
# Usage: Benchmarks/http-bench.sh [build-dir]     (default build-bench)
# Environment: DURATION (seconds per run, default 5).
# Only 127.0.0.1 is ever contacted; every run is bounded in time.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-bench}"
duration="${DURATION:-5}"

scripts/install-deps.sh wrk
# Configure (benchmarks on) and bring the server program up to date.
mkdir -p "$build"
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZAVRI_BUILD_BENCHMARKS=ON -DZAVRI_BUILD_TESTS=OFF &&
       cmake --build "$build" -j"$(nproc)" --target HttpServerBenchmark; } >"$build/http-bench-build.log" 2>&1; then
  cat "$build/http-bench-build.log" >&2
  exit 1
fi

tmp="$(mktemp -d)"
server_pid=""
cleanup() {
  exec 3>&- 2>/dev/null || true
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# The server serves until its standard input (this fifo) is closed, at most 10 minutes.
mkfifo "$tmp/control"
"$build/HttpServerBenchmark" --seconds 600 <"$tmp/control" >"$tmp/server.log" 2>&1 &
server_pid=$!
exec 3>"$tmp/control"

port=""
for _ in $(seq 1 100); do
  port="$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$tmp/server.log")"
  [ -n "$port" ] && break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "server did not start:" >&2
  cat "$tmp/server.log" >&2
  exit 1
fi

cat >"$tmp/query.lua" <<'LUA'
wrk.method = "POST"
wrk.body = '{"query":"sqlite storage engine","max_tokens":1200,"agent":"bench"}'
wrk.headers["Content-Type"] = "application/json"
LUA

url="http://127.0.0.1:$port"
summary=()
run() { # name connections threads [wrk args...]
  local name="$1" connections="$2" threads="$3"
  shift 3
  echo "== $name, $connections connection(s), ${duration}s"
  local out
  out="$(wrk -t"$threads" -c"$connections" -d"${duration}s" --timeout 10s "$@")"
  echo "$out"
  local rps
  rps="$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")"
  summary+=("$(printf '%-18s %3s conn  %10s req/s' "$name" "$connections" "$rps")")
}

run "GET /api/health" 1 1 "$url/api/health"
run "GET /api/health" 32 4 "$url/api/health"
run "POST /api/query" 1 1 -s "$tmp/query.lua" "$url/api/query"
run "POST /api/query" 32 4 -s "$tmp/query.lua" "$url/api/query"

echo
echo "== summary (loopback, $(nproc) cores)"
printf '%s\n' "${summary[@]}"
