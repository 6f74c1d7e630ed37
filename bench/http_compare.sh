#!/usr/bin/env bash
# GET /health with keep-alive at 1 and 64 connections, wrk as the client: the daemon's serving
# beside a minimal Boost.Beast server (1 thread and N threads) and nginx (one worker), in one
# run. Prints requests per second, and ours as a share of the best Beast configuration. The
# servers take turns for ROUNDS rounds and each figure is the median of its rounds, so that a
# change in the machine's load during the run weighs on every server alike.
# usage: bench/http_compare.sh [BUILD_DIR] [SECONDS] [THREADS] [ROUNDS]
# BUILD_DIR is a Release build with -DWENDRO_BUILD_BENCH=ON (default build/release).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
seconds=${2:-5}
threads=${3:-4}
rounds=${4:-3}
server=$build/bench/bench_http_peer_server
"$root/scripts/install-deps.sh" --bench
[ -x "$server" ] || { echo "build $server first (cmake --build $build --target bench_http_peer_server)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Requests per second of one wrk run.
rate() {  # port connections
  local wrk_threads=$(( $2 < threads ? $2 : threads ))
  wrk -t"$wrk_threads" -c"$2" -d"${seconds}s" "http://127.0.0.1:$1/health" | awk '/^Requests\/sec:/ {print $2}'
}

start_peer() {  # kind threads -> sets port
  rm -f "$work/port.$1.$2"
  "$server" "$1" "$2" > "$work/port.$1.$2" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/port.$1.$2" ] && break; sleep 0.05; done
  port=$(head -1 "$work/port.$1.$2")
}

start_nginx() {
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  cat > "$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx.err;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 100000000;
  client_body_temp_path $work; proxy_temp_path $work; fastcgi_temp_path $work; uwsgi_temp_path $work; scgi_temp_path $work;
  server { listen 127.0.0.1:$port; location = /health { default_type "text/plain; charset=utf-8"; return 200 "ok"; } }
}
CONF
  nginx -c "$work/nginx.conf" -p "$work" &
  pids+=($!)
  sleep 0.3
}

declare -A result
run() {  # name: one round's figures, appended
  result[$1,1]+="$(rate "$port" 1) "
  result[$1,64]+="$(rate "$port" 64) "
  kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true
}

for _ in $(seq "$rounds"); do
  start_peer ours "$threads"; run "ours ($threads threads)"
  start_peer beast 1; run "beast (1 thread)"
  start_peer beast "$threads"; run "beast ($threads threads)"
  start_nginx; run "nginx (1 worker)"
done

median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
declare -A med
printf '%-22s %14s %14s   (median of %s rounds)\n' server "1 conn req/s" "64 conn req/s" "$rounds"
for name in "ours ($threads threads)" "beast (1 thread)" "beast ($threads threads)" "nginx (1 worker)"; do
  for c in 1 64; do med[$name,$c]=$(median "${result[$name,$c]}"); done
  printf '%-22s %14s %14s   rounds: %s| %s\n' "$name" "${med[$name,1]}" "${med[$name,64]}" "${result[$name,1]}" "${result[$name,64]}"
done
for c in 1 64; do
  best=$(printf '%s\n' "${med[beast (1 thread),$c]}" "${med[beast ($threads threads),$c]}" | sort -g | tail -1)
  awk -v o="${med[ours ($threads threads),$c]}" -v b="$best" -v c="$c" \
    'BEGIN { printf "ours / best beast at %s connection(s): %.2f\n", c, o / b }'
done
