#!/usr/bin/env bash
# B1, join time: N daemons all started at once, each in a namespace of its own (netns, root) or
# all on 127.0.0.1 with ports of their own (loopback); the time from the first start to the
# moment every node's /metrics shows N-1 linked peers, over RUNS fresh clusters (new keys and
# folders each time); how long the starts themselves took (the last one's delay after the
# first, at most over the runs), how long after the last node's peer listener came up the mesh
# was whole (the daemons' own start-up left out), the dials that failed on the way (their
# log lines), and in the slowest run which node's peer listener came up last, when, and its
# start-up phases of 20 ms or more.
#
# usage: [sudo] bench/cluster_join.sh N [netns|loopback] [RUNS]        (CSV on standard output)
case ${2:-} in netns | loopback) export WCR_MODE=$2 ;; esac
. "$(dirname "$0")/cluster_lib.sh"
wcr_bench_setup "$0" "$@"
set -euo pipefail
n=${1:?usage: cluster_join.sh N [netns|loopback] [RUNS]}
shift
case ${1:-} in netns | loopback) shift ;; esac
runs=${1:-1}
times="" starts="" meshes="" failed=0
# The epoch time at which the last of nodes 1..N logged its peer listener up.
last_listener() {
  local i t last=0
  for i in $(seq 1 "$1"); do
    t=$(grep -m1 "peer server listening" "$(wcr_node_dir "$i")/stderr" | cut -d' ' -f1)
    [ -n "$t" ] || continue
    t=$(date -d "$t" +%s.%3N)
    last=$(awk -v a="$last" -v b="$t" 'BEGIN { print (b > a ? b : a) }')
  done
  echo "$last"
}
# The node whose peer listener came up last, its delay after the first start's first log line,
# and its start-up phases of 20 ms or more (the daemons log them: WENDRO_LOG below).
latest_listener_phases() {
  local i t f first="" latest="" node=0
  for i in $(seq 1 "$1"); do
    f=$(wcr_node_dir "$i")/stderr
    t=$(head -1 "$f" | cut -d' ' -f1)
    [ -z "$first" ] || [[ "$t" < "$first" ]] && first=$t
    t=$(grep -m1 "peer server listening" "$f" | cut -d' ' -f1)
    [ -n "$t" ] && [[ "$t" > "$latest" ]] && latest=$t node=$i
  done
  [ "$node" -gt 0 ] || return 0
  echo "n$node $(wcr_elapsed "$(date -d "$first" +%s.%6N)" "$(date -d "$latest" +%s.%6N)") s:$(grep "start-up phase finished" \
    "$(wcr_node_dir "$node")/stderr" | sed -E 's/.*phase="([a-z_]+)" ms="([0-9.]+)".*/\1 \2/' | awk '$2 >= 20 { printf " %s %s", $1, $2 }')"
}
export WENDRO_LOG=${WENDRO_LOG:-info,wendro_daemon::start_phases=debug}
slowest="" slowest_time=0
for r in $(seq 1 "$runs"); do
  "$WCR_NETNS/cluster_down.sh" >&2
  "$WCR_NETNS/cluster_up.sh" "$n" --net-only > /dev/null
  "$WCR_NETNS/write_configs.sh" "$n"
  # The probe polls from before the first start: started after the daemons, its own start-up
  # (Node, on the cores twenty starting daemons keep busy) took over a second and sat on the
  # figure.
  probe_out=$WCR_STATE/probe.out
  wcr_probe until --nodes "$(wcr_addrs "$n")" --metric wendro_cluster_peers_connected --value $((n - 1)) \
    --timeout 120 > "$probe_out" &
  probe=$!
  until grep -q '^polling' "$probe_out" 2> /dev/null; do kill -0 "$probe" 2> /dev/null || break; sleep 0.02; done
  t0=$(wcr_now)
  "$WCR_NETNS/start_daemons.sh" $(seq 1 "$n")
  t1=$(wcr_now)
  wait "$probe" || { echo "timeout: $(grep '^timeout' "$probe_out")" >&2; exit 1; }
  all_ms=$(awk '/^all / { print $2 }' "$probe_out")
  took=$(wcr_elapsed "$t0" "$(wcr_ms_to_s "$all_ms")")
  times+=" $took"
  if awk -v a="$took" -v b="$slowest_time" 'BEGIN { exit !(a > b) }'; then
    slowest_time=$took slowest=$(latest_listener_phases "$n")
  fi
  starts+=" $(wcr_elapsed "$t0" "$t1")"
  meshes+=" $(wcr_elapsed "$(last_listener "$n")" "$(wcr_ms_to_s "$all_ms")")"
  failed=$((failed + $(wcr_log_count "peer connect failed" "$n")))
done
[ -z "${WCR_NO_HEADER:-}" ] && wcr_csv_header
most() { echo "$1" | tr ' ' '\n' | grep -v '^$' | sort -g | tail -1; }
wcr_csv B1 wendro "$n" "join $WCR_MODE" "$times" "first start to all linked; the last start $(most "$starts") s after the first; all linked at most $(most "$meshes") s after the last peer listener came up; failed dials $failed; in the slowest run the last peer listener: $slowest"
