#!/usr/bin/env bash
# B1 again, for a cluster that ran before: N daemons formed once (in namespaces, or on 127.0.0.1
# with ports of their own), then all stopped and started together RUNS times; the time from the
# first start to the moment every node's /metrics shows N-1 linked peers. Their configuration,
# keys and stores are kept, as a restarted cluster's are: a start that writes nothing new.
#
# usage: [sudo] bench/cluster_rejoin.sh N [netns|loopback] [RUNS]      (CSV on standard output)
case ${2:-} in netns | loopback) export WCR_MODE=$2 ;; esac
. "$(dirname "$0")/cluster_lib.sh"
wcr_bench_setup "$0" "$@"
set -euo pipefail
n=${1:?usage: cluster_rejoin.sh N [netns|loopback] [RUNS]}
shift
case ${1:-} in netns | loopback) shift ;; esac
runs=${1:-1}
"$WCR_NETNS/cluster_up.sh" "$n" > /dev/null
wcr_wait_peers "$n" $((n - 1)) 120 > /dev/null
times=""
for r in $(seq 1 "$runs"); do
  for i in $(seq 1 "$n"); do kill -TERM "$(cat "$(wcr_node_dir "$i")/pid")"; done
  for i in $(seq 1 "$n"); do
    pid=$(cat "$(wcr_node_dir "$i")/pid")
    while kill -0 "$pid" 2> /dev/null; do sleep 0.05; done
    rm -f "$(wcr_node_dir "$i")/pid"
  done
  # As in cluster_join.sh, the probe polls from before the first start.
  probe_out=$WCR_STATE/probe.out
  wcr_probe until --nodes "$(wcr_addrs "$n")" --metric wendro_cluster_peers_connected --value $((n - 1)) \
    --timeout 120 > "$probe_out" &
  probe=$!
  until grep -q '^polling' "$probe_out" 2> /dev/null; do kill -0 "$probe" 2> /dev/null || break; sleep 0.02; done
  t0=$(wcr_now)
  "$WCR_NETNS/start_daemons.sh" $(seq 1 "$n")
  wait "$probe" || { echo "timeout: $(grep '^timeout' "$probe_out")" >&2; exit 1; }
  times+=" $(wcr_elapsed "$t0" "$(wcr_ms_to_s "$(awk '/^all / { print $2 }' "$probe_out")")")"
done
[ -z "${WCR_NO_HEADER:-}" ] && wcr_csv_header
wcr_csv B1 wendro "$n" "rejoin $WCR_MODE" "$times" "all stopped, then started together: first start to all linked"
