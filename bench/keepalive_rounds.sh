#!/usr/bin/env bash
# The keep-alive round trips of bench_keepalive_bench, the daemon's connection and the bare
# Beast echo server taking turns: one process per measurement, the two alternating for ROUNDS
# rounds at each connection count, so that a change in the machine's load during the run weighs
# on both alike. Prints each round's rates and their ratio, then the median ratio per count.
# usage: bench/keepalive_rounds.sh [BUILD_DIR] [ROUNDS] [CONNECTIONS...]
# BUILD_DIR is a Release build with -DWENDRO_BUILD_BENCH=ON (default build/release); the
# connection counts default to 1 and 64. With KEEPALIVE_BEFORE naming another build's
# bench_keepalive_bench (a copy kept from before a change), its daemon takes its turn in every
# round as well, and each round prints both daemons' ratios to the same bare server's rate.
# Each rate is followed by its server's CPU time per round trip, kernel part in brackets (µs),
# where the bench reports them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
rounds=${2:-5}
shift $(($# > 2 ? 2 : $#))
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1 64)
bench=$build/bench/bench_keepalive_bench
[ -x "$bench" ] || { echo "no $bench: build the benchmarks first" >&2; exit 1; }
before=${KEEPALIVE_BEFORE:-}
[ -z "$before" ] || [ -x "$before" ] || { echo "no $before (KEEPALIVE_BEFORE)" >&2; exit 1; }

# Round trips a second of one server at one connection count, then its CPU per round trip
# ("total (kernel) us", or "-" from a bench that does not report it).
rate() {
  "${3:-$bench}" "--benchmark_filter=BM_Keepalive$1/real_time/threads:$2\$" --benchmark_min_time=2 \
    --benchmark_counters_tabular=false 2>/dev/null |
    awk '/^BM_/ { cpu = "-"; kernel = ""
      for (i = 1; i <= NF; i++) {
        if ($i ~ /^round_trips=/) { v = substr($i, 13); sub("/s", "", v);
          m = 1; if (v ~ /k$/) { m = 1e3; sub("k", "", v) } else if (v ~ /M$/) { m = 1e6; sub("M", "", v) } r = v * m }
        if ($i ~ /^server_us=/) cpu = substr($i, 11)
        if ($i ~ /^server_kernel_us=/) kernel = substr($i, 18)
      }
      if (cpu != "-") cpu = sprintf("%.2f (%.2f) us", cpu, kernel)
      printf "%.0f %s\n", r, cpu }'
}

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for n in "${counts[@]}"; do
  ratios=()
  before_ratios=()
  for ((r = 1; r <= rounds; r++)); do
    load=$(cut -d' ' -f1 /proc/loadavg)
    [ -z "$before" ] || read -r old old_cpu < <(rate Daemon "$n" "$before")
    read -r ours ours_cpu < <(rate Daemon "$n")
    read -r bare bare_cpu < <(rate BareBeast "$n")
    ratio=$(awk -v a="$ours" -v b="$bare" 'BEGIN { printf "%.3f", a / b }')
    ratios+=("$ratio")
    if [ -n "$before" ]; then
      old_ratio=$(awk -v a="$old" -v b="$bare" 'BEGIN { printf "%.3f", a / b }')
      before_ratios+=("$old_ratio")
      echo "connections $n round $r (load $load): daemon before $old/s $old_cpu, after $ours/s $ours_cpu, bare Beast $bare/s $bare_cpu, ratios $old_ratio -> $ratio"
    else
      echo "connections $n round $r (load $load): daemon $ours/s $ours_cpu, bare Beast $bare/s $bare_cpu, ratio $ratio"
    fi
  done
  if [ -n "$before" ]; then
    echo "connections $n: median ratio before $(median "${before_ratios[@]}"), after $(median "${ratios[@]}") over $rounds rounds"
  else
    echo "connections $n: median ratio $(median "${ratios[@]}") over $rounds rounds"
  fi
done
