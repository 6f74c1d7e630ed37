#!/usr/bin/env bash
# B3, replication latency: N daemons joined in namespaces, every node-to-node packet delayed by
# DELAY ms (DELAY/2 on each node's link, through vde_switch and wirefilter), and a project
# created RATE times per second cluster-wide, round robin over the nodes, for SECONDS. An agent
# in each node's namespace writes that node's share and lists its projects every POLL ms
# (default 50: the figures' resolution), over the namespace's own address, which crosses no
# delayed link; the latency of a write is from its request to the moment the last other node
# lists it. Peer
# traffic is counted in every node (TCP segments and bytes to or from the peer port) and given
# per write; it includes the links' pings and announces. In benchmark builds (peer counters)
# the daemons are then stopped and their counts added up: the replication messages per write
# (N-1 by design) and every frame each sent from its start to its stop, per write; and each
# daemon's record of when it applied every write it received gives a second line: the
# replication itself, from the write's gossip to its change applied on the last other node,
# without the clients' polling and listing.
#
# usage: sudo bench/cluster_replication.sh N RATE SECONDS [DELAY] [POLL]      (CSV out)
. "$(dirname "$0")/cluster_lib.sh"
wcr_bench_setup "$0" "$@"
set -euo pipefail
n=${1:?usage: cluster_replication.sh N RATE SECONDS [DELAY] [POLL]}
rate=${2:?usage}
seconds=${3:?usage}
delay=${4:-100}
poll=${5:-50}
"$WCR_NETNS/cluster_up.sh" "$n"
wcr_wait_peers "$n" $((n - 1)) 120 > /dev/null
if [ "$delay" != 0 ]; then
  "$WCR_NETNS/delay.sh" $((delay / 2))
  # Moving a link onto its delay line loses no connection; make sure of it before measuring.
  sleep 1
  wcr_wait_peers "$n" $((n - 1)) 60 > /dev/null
fi
wcr_count_start "$n"
# One agent per node, in the node's own namespace, all starting their writes at one moment.
start_ms=$(($(date +%s%3N) + 2000))
tag="b3-$$-"
results=$WCR_STATE/replication
mkdir -p "$results"
agents=()
for i in $(seq 1 "$n"); do
  wcr_exec "$i" node "$WCR_PROBE" agent --nodes "$(wcr_client "$i")" --index "$i" --count "$n" --rate "$rate" \
    --seconds "$seconds" --start "$start_ms" --interval "$poll" --settle 60 --tag "$tag" --token "$WCR_TOKEN" \
    > "$results/$i" &
  agents+=($!)
done
wait "${agents[@]}"
read -r packets bytes < <(wcr_count_read "$n")
wcr_stop_daemons "$n" || echo "a daemon did not stop within 30 s" >&2
counted=$(wcr_counters "$n")
applied=$(wcr_replication_lags "$n")
out=$(cat "$results"/* | node "$WCR_PROBE" aggregate --count "$n")
summary=$(echo "$out" | grep '^summary')
val() { echo "$summary" | tr ' ' '\n' | awk -F= -v k="$1" '$1 == k { print $2 }'; }
writes=$(val writes)
lat=$(echo "$out" | awk '/^lat / { printf " %s", $2 }')
if [ "$(wcr_word "$counted" files)" = "$n" ]; then
  counts=$(awk -v s="$(wcr_word "$counted" state_mutations)" -v p="$(wcr_word "$counted" project_upserted)" \
    -v f="$(wcr_word "$counted" frames_total)" -v w="$writes" 'BEGIN {
      printf "replication messages per write %.2f (project_upserted %.2f); frames per write %.2f (start to stop)", s / w, p / w, f / w }')
else
  counts="no peer counters (a build without WENDRO_BENCH_COUNTERS)"
fi
per_write=$(awk -v p="$packets" -v b="$bytes" -v w="$writes" 'BEGIN { printf "%.1f segments %.0f bytes", p / w, b / w }')
[ -z "${WCR_NO_HEADER:-}" ] && wcr_csv_header
wcr_csv B3 wendro "$n" "delay ${delay}ms rate ${rate}/s" "$lat" \
  "writes $writes; complete $(val complete); copies missing $(val missing_copies); peer traffic per write $per_write; $counts; poll ${poll}ms"
if [ -n "$applied" ]; then
  wcr_csv B3 wendro "$n" "delay ${delay}ms rate ${rate}/s applied" "$(echo "$applied" | grep -v '^incomplete' | tr '\n' ' ')" \
    "write (its gossip) to its change applied on the last other node, as the daemons took it; writes some node did not apply $(echo "$applied" | awk '/^incomplete/ { print $2 }')"
fi
