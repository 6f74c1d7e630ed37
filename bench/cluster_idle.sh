#!/usr/bin/env bash
# B7, idle cost: N daemons joined in namespaces and left idle for SECONDS (default 600): the
# resident memory of each daemon at the end, and the peer traffic each node sent per second
# (TCP segments and bytes to or from the peer port), per node and per link (N-1 per node).
#
# usage: sudo bench/cluster_idle.sh N [SECONDS]      (CSV out; the quantile columns of the
#                                                     RSS line hold MB, not seconds)
. "$(dirname "$0")/cluster_lib.sh"
wcr_bench_setup "$0" "$@"
set -euo pipefail
n=${1:?usage: cluster_idle.sh N [SECONDS]}
idle=${2:-600}
"$WCR_NETNS/cluster_up.sh" "$n"
wcr_wait_peers "$n" $((n - 1)) 120 > /dev/null
# The join's own exchanges settle first.
sleep 5
wcr_count_start "$n"
sleep "$idle"
read -r packets bytes < <(wcr_count_read "$n")
rss=""
for i in $(seq 1 "$n"); do rss+=" $(wcr_rss_mb "$i")"; done
traffic=$(awk -v p="$packets" -v b="$bytes" -v n="$n" -v t="$idle" 'BEGIN {
  printf "per node %.2f segments/s %.0f bytes/s; per link %.2f segments/s", p / n / t, b / n / t, p / n / t / (n - 1) }')
[ -z "${WCR_NO_HEADER:-}" ] && wcr_csv_header
wcr_csv B7 wendro "$n" "idle ${idle}s" "$rss" "RSS MB per daemon (quantile columns in MB); $traffic"
