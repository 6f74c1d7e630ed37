#!/usr/bin/env bash
# B1, join time: N daemons in namespaces, all started at once; the time from the first start
# to the moment every node's /metrics shows N-1 linked peers, over RUNS fresh clusters (new
# keys and folders each time), and the dials that failed on the way (their log lines).
#
# usage: sudo bench/cluster_join.sh N [RUNS]        (CSV on standard output)
. "$(dirname "$0")/cluster_lib.sh"
wcr_bench_setup "$0" "$@"
set -euo pipefail
n=${1:?usage: cluster_join.sh N [RUNS]}
runs=${2:-1}
times="" failed=0
for r in $(seq 1 "$runs"); do
  "$WCR_NETNS/cluster_down.sh" >&2
  "$WCR_NETNS/cluster_up.sh" "$n" --net-only > /dev/null
  "$WCR_NETNS/write_configs.sh" "$n"
  t0=$(wcr_now)
  "$WCR_NETNS/start_daemons.sh" $(seq 1 "$n")
  all_ms=$(wcr_wait_peers "$n" $((n - 1)) 120)
  times+=" $(wcr_elapsed "$t0" "$(wcr_ms_to_s "$all_ms")")"
  failed=$((failed + $(wcr_log_count "peer connect failed" "$n")))
done
[ -z "${WCR_NO_HEADER:-}" ] && wcr_csv_header
wcr_csv B1 wendro "$n" join "$times" "failed dials $failed; first start to all linked"
