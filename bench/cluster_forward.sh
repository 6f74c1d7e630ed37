#!/usr/bin/env bash
# B5, forward round trip: two daemons (on loopback ports unless WCR_MODE=netns); a terminal
# session on node 2, and COUNT get_session_history {limit 1} for it sent to node 2 itself
# (local) and to node 1, which forwards each to node 2 and relays the answer (remote), at
# concurrency 1 and 64. Reported per path and concurrency: round-trip p50, p99 and max in
# milliseconds (the quantile columns), and what the remote path adds over the local one.
#
# usage: bench/cluster_forward.sh [COUNT]      (CSV out; root only for WCR_MODE=netns)
export WCR_MODE=${WCR_MODE:-loopback}
. "$(dirname "$0")/cluster_lib.sh"
wcr_bench_setup "$0" "$@"
set -euo pipefail
count=${1:-10000}
"$WCR_NETNS/cluster_up.sh" 2
wcr_wait_peers 2 1 120 > /dev/null
[ -z "${WCR_NO_HEADER:-}" ] && wcr_csv_header
for c in 1 64; do
  read -r _ _ l50 l99 lmax lerr < <(wcr_probe forward --owner "$(wcr_client 2)" --via "$(wcr_client 2)" --count "$count" --concurrency "$c")
  read -r _ _ r50 r99 rmax rerr < <(wcr_probe forward --owner "$(wcr_client 2)" --via "$(wcr_client 1)" --count "$count" --concurrency "$c")
  echo "B5,wendro,$(wcr_machine),$(wcr_commit),2,local c$c,$count,$l50,$l99,$lmax,\"round trip ms (quantile columns); errors $lerr; $WCR_MODE\""
  extra=$(awk -v a="$r50" -v b="$l50" -v c="$r99" -v d="$l99" 'BEGIN { printf "remote minus local p50 %.3f ms p99 %.3f ms", a - b, c - d }')
  echo "B5,wendro,$(wcr_machine),$(wcr_commit),2,remote c$c,$count,$r50,$r99,$rmax,\"round trip ms (quantile columns); errors $rerr; $extra; $WCR_MODE\""
done
