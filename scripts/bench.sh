#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them (all, or those named).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build=${WENDRO_BENCH_BUILD:-$root/build/bench}
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DWENDRO_BUILD_TESTS=OFF -DWENDRO_BUILD_BENCH=ON
for b in "$build"/bench/bench_*; do
  name=$(basename "$b"); name=${name#bench_}
  if [ $# -eq 0 ] || [[ " $* " == *" $name "* ]]; then "$b"; fi
done
# The holder's memory beside dtach masters' (a script: it starts the holders itself).
if [ $# -eq 0 ] || [[ " $* " == *" holder_memory "* ]]; then
  python3 "$root/bench/holder_memory.py" "$build/daemon/wendro-pty-hold"
fi
# The keep-alive round trips with the daemon and the bare server taking turns (one process each).
if [ $# -eq 0 ] || [[ " $* " == *" keepalive_rounds "* ]]; then
  "$root/bench/keepalive_rounds.sh" "$build"
fi
