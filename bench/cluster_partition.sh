#!/usr/bin/env bash
# B4, partition repair: N daemons joined in namespaces, projects written RATE per second
# cluster-wide (as B3) from before a silent partition (nftables drop) of nodes 1..K from the
# rest, held SECONDS, until 5 s after the heal. Reported: the time from the heal until every
# write is listed on every node; the records anti-entropy pushed ("sent the records the peer
# lacked") over the copies missing at the heal (1.0 is exact: a node takes what it lacks from
# one peer, more means a record was pushed by several); overload disconnects and watchdog
# reaps during the partition, and the summaries held while a node pulled from another peer.
#
# usage: sudo bench/cluster_partition.sh N K SECONDS [RATE] [POLL]      (CSV out)
. "$(dirname "$0")/cluster_lib.sh"
wcr_bench_setup "$0" "$@"
set -euo pipefail
n=${1:?usage: cluster_partition.sh N K SECONDS [RATE] [POLL]}
k=${2:?usage}
hold=${3:?usage}
rate=${4:-100}
poll=${5:-250}
lead=3 tail_s=5
# The records anti-entropy pushed so far, over every node's log.
pushed_total() { cat "$WCR_STATE"/n*/stderr | sed -nE 's/.*sent the records the peer lacked.*records=([0-9]+).*/\1/p' | awk '{ s += $1 } END { print s + 0 }'; }
"$WCR_NETNS/cluster_up.sh" "$n"
wcr_wait_peers "$n" $((n - 1)) 120 > /dev/null
seconds=$((lead + hold + tail_s))
start_ms=$(($(date +%s%3N) + 2000))
tag="b4-$$-"
results=$WCR_STATE/partition
mkdir -p "$results"
agents=()
for i in $(seq 1 "$n"); do
  wcr_exec "$i" node "$WCR_PROBE" agent --nodes "$(wcr_client "$i")" --index "$i" --count "$n" --rate "$rate" \
    --seconds "$seconds" --start "$start_ms" --interval "$poll" --settle 180 --tag "$tag" --token "$WCR_TOKEN" \
    > "$results/$i" &
  agents+=($!)
done
sleep "$(awk -v s="$start_ms" -v l="$lead" 'BEGIN { printf "%.3f", (s / 1000 + l) - systime() }' | sed 's/^-.*/0/')"
before_pushed=$(pushed_total)
"$WCR_NETNS/partition.sh" "$(seq -s ' ' 1 "$k")" "$(seq -s ' ' $((k + 1)) "$n")"
sleep "$hold"
"$WCR_NETNS/heal.sh"
heal_ms=$(date +%s%3N)
wait "${agents[@]}"
out=$(cat "$results"/* | node "$WCR_PROBE" aggregate --count "$n" --mark "$heal_ms")
summary=$(echo "$out" | grep '^summary')
val() { echo "$summary" | tr ' ' '\n' | awk -F= -v k="$1" '$1 == k { print $2 }'; }
pushed=$(pushed_total)
pushed=$((pushed - before_pushed))
missing=$(val missing_at_mark)
ratio=$(awk -v p="$pushed" -v m="$missing" 'BEGIN { if (m > 0) printf "%.2f", p / m; else print "n/a" }')
[ -z "${WCR_NO_HEADER:-}" ] && wcr_csv_header
wcr_csv B4 wendro "$n" "partition $k of $n for ${hold}s (drop) rate ${rate}/s" "$(val repaired_s)" \
  "heal to every write on every node; pushed $pushed / missing at heal $missing = $ratio; copies never listed $(val missing_copies); overload disconnects $(wcr_log_count "peer disconnected for overload" "$n"); watchdog reaps $(wcr_log_count "inbound-silent past wedge threshold" "$n"); in-sync lines $(wcr_log_count "in sync with peer, nothing to exchange" "$n"); summaries held for another pull $(wcr_log_count "taking them from another peer first" "$n"); poll ${poll}ms"
