#!/usr/bin/env bash
# The membership baseline beside the daemons, in the same namespace topology: N Serf agents
# (-profile lan). MODE join: the time from the first start until every agent lists N alive;
# a fault (kill9, sigstop, nft-drop, nft-reset) of the last node: the time until every other
# agent lists N-1 alive, over RUNS runs; idle: resident memory per agent after SECONDS idle.
#
# usage: sudo bench/cluster_serf_baseline.sh N MODE [RUNS|SECONDS]      (CSV on standard output)
#   (WCR_MODE=loopback: the agents on 127.0.0.1 with ports of their own, no namespaces; the
#   nft faults need namespaces)
. "$(dirname "$0")/cluster_lib.sh"
wcr_bench_setup "$0" "$@"
set -euo pipefail
n=${1:?usage: cluster_serf_baseline.sh N MODE [RUNS]}
mode=${2:?usage: cluster_serf_baseline.sh N MODE [RUNS]}
runs=${3:-1}
if ! command -v serf > /dev/null; then apt-get install -y -q --no-install-recommends serf > /dev/null; fi
"$WCR_NETNS/cluster_up.sh" "$n" --net-only > /dev/null
[ -z "${WCR_NO_HEADER:-}" ] && wcr_csv_header
all=$(seq 1 "$n")
t0=$(wcr_now)
wcr_serf_start $all
joined=$(wcr_serf_until "$n" 120 $all)
case $mode in
  join)
    wcr_csv B1 serf "$n" "join $WCR_MODE" "$(wcr_elapsed "$t0" "$(wcr_ms_to_s "$joined")")" "first start to all alive" ;;
  idle)
    sleep "$runs"
    rss=""
    for i in $all; do rss+=" $(awk '/VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$(cat "$(wcr_node_dir "$i")/serf.pid")/status")"; done
    wcr_csv B7 serf "$n" idle "$rss" "RSS MB per agent after ${runs}s idle (the quantile columns hold MB)" ;;
  *)
    times=""
    victim=$n
    pidfile=$(wcr_node_dir "$victim")/serf.pid
    others=$(seq 1 $((n - 1)))
    for r in $(seq 1 "$runs"); do
      tf=$(wcr_now)
      wcr_fault "$mode" "$victim" "$n" "$pidfile"
      seen=$(wcr_serf_until $((n - 1)) 120 $others)
      times+=" $(wcr_elapsed "$tf" "$(wcr_ms_to_s "$seen")")"
      wcr_unfault "$mode" "$victim" "$pidfile" wcr_serf_start "$victim"
      wcr_serf_until "$n" 180 $all > /dev/null
    done
    wcr_csv B2 serf "$n" "$mode" "$times" "fault to every other agent listing it failed" ;;
esac
