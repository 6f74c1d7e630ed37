#!/usr/bin/env bash
# The cluster's self-test over network namespaces: N daemons (at least 5) joined by their
# configuration alone, nodes {1,2} cut off from {3..N} with a silent partition (nftables drop)
# for HOLD seconds (default 45) while every node writes projects, then healed. It passes when:
#   - every node links to every other one at the start;
#   - during the partition the wedge watchdog disconnects the silent peers on each side (its WARN
#     in the log of a node of each side, 35 to 40 s after the cut by design; the times printed);
#   - within 60 s of the heal every node is linked to every other one again and lists every
#     project written on any node, on either side, before, during or after the partition (the
#     time from the heal printed);
#   - no node signalled a self-healing cluster leave;
#   - the run is taken down and `ip netns list` holds none of its namespaces.
#
# usage: sudo scripts/netns/cluster_selftest.sh [N] [HOLD]     (exit 0 passed, 1 failed, 77 skipped)
# Environment: WENDROD (the daemon; else build/bench, build/release, build/test), WCR_TAG.
export WCR_TAG=${WCR_TAG:-s$$}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
probe="$WCR_ROOT/bench/cluster_probe.mjs"

if [ -z "${WCR_TIMED:-}" ]; then
  # A time limit for the whole run; the EXIT trap below takes the topology down however it ends.
  WCR_TIMED=1 exec timeout -k 30 "${WCR_LIMIT:-900}" bash "$0" "$@"
fi
set -uo pipefail
wcr_need_root
n=${1:-5}
hold=${2:-45}
[ "$n" -ge 5 ] || { echo "N must be at least 5" >&2; exit 2; }
for tool in node nft ip; do command -v "$tool" > /dev/null || { echo "$tool is missing (scripts/install-deps.sh)" >&2; exit 77; }; done
[ -d "$WCR_ROOT/tests/peers/node_modules/ws" ] || { echo "the ws package is missing (scripts/install-deps.sh)" >&2; exit 77; }
wcr_daemon > /dev/null || exit 77

failures=0
check() {  # check COMMAND...: runs it, prints PASS or FAIL with the text in $desc
  if "$@"; then echo "PASS $desc"; else echo "FAIL $desc"; failures=$((failures + 1)); fi
}
took_down=""
down() {
  [ -n "$took_down" ] && return
  took_down=1
  "$here/cluster_down.sh" > /dev/null 2>&1 || true
}
trap down EXIT
trap 'exit 130' INT TERM

addrs() { local i out=""; for i in "$@"; do out+="${out:+ }$(wcr_addr "$i")"; done; echo "$out"; }
all=$(seq 1 "$n" | tr '\n' ' ')
side_a="1 2"
side_b=$(seq 3 "$n" | tr '\n' ' ')
probe_hub() { ip netns exec "$WCR_HUB" node "$probe" "$@" --token "$WCR_TOKEN"; }
now_ms() { date +%s%3N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b - a) / 1000 }'; }
# The epoch ms of the first log line of node i after epoch ms `from` that holds the text.
first_line_ms() {
  local i=$1 from=$2 text=$3
  # Log lines begin with an RFC 3339 time.
  grep -F -- "$text" "$(wcr_node_dir "$i")/stderr" 2> /dev/null | while read -r stamp _; do
    ms=$(date -d "$stamp" +%s%3N 2> /dev/null) || continue
    if [ "$ms" -ge "$from" ]; then echo "$ms"; break; fi
  done
}

echo "cluster self-test: $n nodes, {${side_a}} | {${side_b% }} for ${hold}s, daemon $(wcr_daemon)"
"$here/cluster_up.sh" "$n" > /dev/null || { echo "FAIL the topology did not come up"; exit 1; }
# shellcheck disable=SC2086 # the node lists split into words on purpose, here and below
joined=$(probe_hub until --nodes "$(addrs $all)" --metric wendro_cluster_peers_connected --value $((n - 1)) --timeout 120 |
  awk '/^all / { print $2 }')
desc="every node links to its $((n - 1)) peers"
check test -n "$joined"
[ "$failures" -eq 0 ] || exit 1

# Every node writes projects from before the cut to after the heal; each lists its own node's
# projects until it holds every write of the run.
lead=3 tail_s=5 rate=${WCR_RATE:-10}
seconds=$((lead + hold + tail_s))
start_ms=$(($(now_ms) + 2000))
tag="st-$$-"
results=$WCR_STATE/selftest
mkdir -p "$results"
agents=()
for i in $all; do
  wcr_exec "$i" node "$probe" agent --nodes "$(wcr_addr "$i")" --index "$i" --count "$n" --rate "$rate" \
    --seconds "$seconds" --start "$start_ms" --interval 250 --settle 60 --tag "$tag" --token "$WCR_TOKEN" \
    > "$results/$i" 2> "$results/$i.err" &
  agents+=($!)
done
sleep $(((start_ms - $(now_ms)) / 1000 + lead))

cut_ms=$(now_ms)
"$here/partition.sh" "$side_a" "$side_b"
echo "partitioned at $(date -u -d "@$((cut_ms / 1000))" +%T)"
sleep "$hold"
# The watchdog's disconnect of a silent peer, on a node of each side.
watchdog="peer inbound-silent past wedge threshold"
for i in 1 3; do
  ms=$(first_line_ms "$i" "$cut_ms" "$watchdog")
  desc="node $i (side $([ "$i" = 1 ] && echo A || echo B)): the watchdog disconnected a silent peer${ms:+ after $(secs "$cut_ms" "$ms") s}"
  check test -n "$ms"
done

"$here/heal.sh"
heal_ms=$(now_ms)
echo "healed at $(date -u -d "@$((heal_ms / 1000))" +%T)"
# shellcheck disable=SC2086
linked=$(probe_hub until --nodes "$(addrs $all)" --metric wendro_cluster_peers_connected --value $((n - 1)) --timeout 60 |
  awk '/^all / { print $2 }')
desc="every node linked to every peer again${linked:+ after $(secs "$heal_ms" "$linked") s}"
check test -n "$linked"

for pid in "${agents[@]}"; do wait "$pid"; done
summary=$(cat "$results"/[0-9]* | node "$probe" aggregate --count "$n" --mark "$heal_ms" | grep '^summary')
val() { echo "$summary" | tr ' ' '\n' | awk -F= -v k="$1" '$1 == k { print $2 }'; }
echo "writes: $summary"
desc="every node lists every write ($(val writes) writes, $(val missing_copies) copies missing)"
check test "$(val missing_copies)" = 0 -a "$(val complete)" = "$(val writes)" -a "$(val writes)" -gt 0
repaired=$(val repaired_s)
desc="in sync within 60 s of the heal (the last copy listed after ${repaired} s)"
check awk -v r="$repaired" 'BEGIN { exit !(r != "" && r <= 60) }'

desc="no self-healing cluster leave"
check bash -c "! grep -l -e 'self-healing' $WCR_STATE/n*/stderr"

# WCR_KEEP_LOGS=DIR keeps the daemons' logs (the state folder goes with the run).
if [ -n "${WCR_KEEP_LOGS:-}" ]; then
  mkdir -p "$WCR_KEEP_LOGS"
  for i in $all; do cp "$(wcr_node_dir "$i")/stderr" "$WCR_KEEP_LOGS/stderr-$i" 2> /dev/null || true; done
fi
down
left=$(ip netns list | awk '{ print $1 }' | grep -E "^$WCR_RUN-" || true)
desc="the run's namespaces are gone"
check test -z "$left"

if [ "$failures" -ne 0 ]; then echo "cluster self-test: $failures check(s) failed"; exit 1; fi
echo "cluster self-test: passed"
