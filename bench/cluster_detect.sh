#!/usr/bin/env bash
# B2, failure detection: N daemons joined in namespaces; the last node is faulted (FAULT:
# kill9, sigstop, nft-drop, nft-reset) and every other node's /metrics is polled every 50 ms
# until all show N-2 linked peers. One CSV line per run, then one with p50 and max over the
# runs, and the log line that made the decision on node 1. Between runs the fault is undone
# and the mesh made whole again (after a partition, by starting the faulted node afresh).
#
# The relink after each run puts every run's fault at the same moment of the nodes' 5 s timers
# (their reconnect waits are whole multiples of it); WCR_FAULT_SPREAD=S moves each fault a
# random 0 to S seconds later, so that the runs sample the timers' phases.
#
# usage: sudo bench/cluster_detect.sh N FAULT [RUNS]      (CSV on standard output)
. "$(dirname "$0")/cluster_lib.sh"
wcr_bench_setup "$0" "$@"
set -euo pipefail
n=${1:?usage: cluster_detect.sh N FAULT [RUNS]}
fault=${2:?usage: cluster_detect.sh N FAULT [RUNS]}
runs=${3:-10}
case $fault in kill9 | sigstop | nft-drop | nft-reset) ;; *) echo "unknown fault: $fault" >&2; exit 2 ;; esac
"$WCR_NETNS/cluster_up.sh" "$n"
wcr_wait_peers "$n" $((n - 1)) 120 > /dev/null
[ -z "${WCR_NO_HEADER:-}" ] && wcr_csv_header
victim=$n
victim_dir=$(wcr_node_dir "$victim")
victim_id=$(cat "$victim_dir/node_id")
others=$(wcr_addrs $((n - 1)))
times="" decision=""
for r in $(seq 1 "$runs"); do
  log1=$(wcr_node_dir 1)/stderr
  before=$(wc -l < "$log1")
  # The probe polls from before the fault, so that what is timed is the detection, not the
  # probe's own start (a node process and its first round over every node).
  seen_file=$WCR_STATE/detect.$r
  wcr_probe until --nodes "$others" --metric wendro_cluster_peers_connected --value $((n - 2)) --timeout 120 \
    > "$seen_file" &
  probe=$!
  sleep "$(awk -v s="${WCR_FAULT_SPREAD:-0}" 'BEGIN { srand(); printf "%.3f", 1 + rand() * s }')"
  tf=$(wcr_now)
  wcr_fault "$fault" "$victim" "$n" "$victim_dir/pid"
  wait "$probe" || true
  seen=$(awk '/^all / { print $2 }' "$seen_file")
  [ -n "$seen" ] || { echo "run $r: the fault was not seen by every node within 120 s" >&2; exit 1; }
  t=$(wcr_elapsed "$tf" "$(wcr_ms_to_s "$seen")")
  times+=" $t"
  # The first line node 1 wrote after the fault about the link to the faulted node: what
  # decided (its disconnect, or the watchdog's reap before it).
  decision=$(tail -n +$((before + 1)) "$log1" | grep -- "$victim_id" | grep -m1 -i "disconnect\|silent\|wedge\|overload\|timeout" |
    sed -E 's/^[^ ]+ +[a-z]+ +[^ ]+ //; s/ peer=.*//; s/"/'"'"'/g' || true)
  wcr_csv B2 wendro "$n" "$fault" "$t" "run $r: $decision"
  wcr_unfault "$fault" "$victim" "$victim_dir/pid" "$WCR_NETNS/start_daemons.sh" "$victim"
  # A healed partition leaves the links to redial after the reconnect back-off, which doubles
  # after every short-lived link (up to 300 s), so that a series of runs would wait longer each
  # time; a fresh start of the faulted node dials every peer at once.
  case $fault in
    nft-drop | nft-reset)
      wcr_kill_pidfile "$victim_dir/pid" KILL
      "$WCR_NETNS/start_daemons.sh" "$victim" ;;
  esac
  wcr_wait_peers "$n" $((n - 1)) 180 > /dev/null
done
wcr_csv B2 wendro "$n" "$fault" "$times" "all runs; fault to every other node showing N-2 peers"
