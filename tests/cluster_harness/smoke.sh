#!/usr/bin/env bash
# The cluster harness end to end, as CI runs it: five daemons in network namespaces, then on
# loopback ports, join (B1) and replicate over links delayed by 100 ms (B3) within bounds an
# order of magnitude above what they take, each write costing N-1 replication messages where
# the build counts them; the topology goes down without a trace, also after a start or a
# benchmark killed halfway. Skips (77) where namespaces cannot be made.
#   smoke.sh <wendrod>
set -uo pipefail
export WENDROD=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
netns=$root/scripts/netns
# A prefix of this run's own, so that "cluster_down.sh --all" here takes down nothing else.
export WCR_PREFIX=wcrt${$}x WCR_TAG=s WCR_NO_HEADER=1 WCR_LIMIT=400
failures=0 passed=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok: $*"; passed=$((passed + 1)); }
skip() { echo "skipped: $*"; exit 77; }

[ "$(id -u)" -eq 0 ] || skip "needs root to make network namespaces"
for tool in ip nft vde_switch wirefilter openssl node; do
  command -v "$tool" > /dev/null || skip "$tool is missing (scripts/install-deps.sh)"
done
[ -d "$root/tests/peers/node_modules/ws" ] || skip "the ws package is missing (scripts/install-deps.sh)"
probe_ns=${WCR_PREFIX}probe
ip netns add "$probe_ns" 2> /dev/null || skip "network namespaces cannot be made here"
ip netns delete "$probe_ns"

# Nothing of this test's runs is left: no namespace, no process naming a folder, no folder.
leftovers() {
  ip netns list | awk '{print $1}' | grep -E "^$WCR_PREFIX" || true
  pgrep -af -- "/tmp/$WCR_PREFIX" || true
  compgen -G "/tmp/$WCR_PREFIX*" || true
}
trap '"$netns/cluster_down.sh" --all > /dev/null 2>&1' EXIT

# A start killed halfway (its whole process group, as an interrupt does), with some daemons
# running, is still taken down whole.
setsid "$netns/cluster_up.sh" 3 > /dev/null 2>&1 &
up=$!
for _ in $(seq 200); do
  [ -f "/tmp/wcr$WCR_TAG/n1/pid" ] && break
  sleep 0.05
done
kill -KILL -- "-$up" 2> /dev/null
wait "$up" 2> /dev/null
"$netns/cluster_down.sh"
left=$(leftovers)
if [ -z "$left" ]; then ok "a start killed halfway leaves nothing behind"; else fail "left behind after a killed start: $left"; fi

# A partition cuts both ways and a heal restores it; a second partition over the first doubles
# no rule (the heal still restores everything).
"$netns/cluster_up.sh" 2 --net-only > /dev/null
reach() { ip netns exec "$WCR_PREFIX$WCR_TAG-n$1" ping -c1 -W1 "10.250.0.$2" > /dev/null 2>&1; }
cut_ok=1
reach 1 2 && reach 2 1 || cut_ok=0
"$netns/partition.sh" "1" "2" && "$netns/partition.sh" "1" "2"
reach 1 2 && cut_ok=0
reach 2 1 && cut_ok=0
"$netns/heal.sh"
reach 1 2 && reach 2 1 || cut_ok=0
if [ "$cut_ok" = 1 ]; then ok "partition and heal"; else fail "partition and heal: a node was reached through the cut, or not after the heal"; fi
"$netns/cluster_down.sh"

# Column k of a CSV line (the note, last, may hold commas).
col() { echo "$1" | cut -d, -f"$2"; }
below() { awk -v v="$1" -v b="$2" 'BEGIN { exit !(v != "" && v < b) }'; }

line=$("$root/bench/cluster_join.sh" 5 | grep '^B1,')
echo "$line"
if [ -n "$line" ] && below "$(col "$line" 10)" 12; then ok "B1: five daemons linked in $(col "$line" 10) s"; else fail "B1: $line"; fi
left=$(leftovers)
[ -z "$left" ] || fail "left behind after B1: $left"

# The same on loopback ports, without namespaces.
line=$(WCR_TAG=l "$root/bench/cluster_join.sh" 5 loopback | grep '^B1,')
echo "$line"
if [ -n "$line" ] && below "$(col "$line" 10)" 12; then ok "B1 loopback: five daemons linked in $(col "$line" 10) s"; else fail "B1 loopback: $line"; fi
left=$(leftovers)
[ -z "$left" ] || fail "left behind after B1 on loopback: $left"

b3=$("$root/bench/cluster_replication.sh" 5 20 5 100)
line=$(echo "$b3" | grep '^B3,' | grep -v ' applied,')
applied=$(echo "$b3" | grep '^B3,.* applied,' || true)
echo "$line"
note=$(echo "$line" | sed -E 's/^[^"]*"//; s/"$//')
segments=$(echo "$note" | sed -nE 's/.*per write ([0-9.]+) segments.*/\1/p')
if [ -n "$line" ] && below "$(col "$line" 8)" 1.5 && below "$(col "$line" 10)" 10; then
  ok "B3: p50 $(col "$line" 8) s, max $(col "$line" 10) s over links of 100 ms"
else
  fail "B3 latency: $line"
fi
case $note in *"copies missing 0;"*) ok "B3: every write reached every node" ;; *) fail "B3 lost copies: $note" ;; esac
if below "$segments" 200; then ok "B3: $segments peer segments per write"; else fail "B3 peer traffic: $note"; fi
# One replication message to each other node per write, no acknowledgement, no relay.
case $note in
  *"no peer counters"*) echo "note: this build counts no peer messages" ;;
  *"(project_upserted 4.00)"*) ok "B3: 4 replication messages per write at five nodes" ;;
  *) fail "B3 replication messages per write: $note" ;;
esac
# Where the daemons record when they applied each write: the replication alone, no polling.
if [ -n "$applied" ]; then
  echo "$applied"
  if below "$(col "$applied" 8)" 1.5 && case $applied in *"did not apply 0\"") true ;; *) false ;; esac; then
    ok "B3: every write applied on every other node, p50 $(col "$applied" 8) s"
  else
    fail "B3 applied: $applied"
  fi
fi
left=$(leftovers)
[ -z "$left" ] || fail "left behind after B3: $left"

# A benchmark killed halfway (the whole group, as kill -9 of a run does: no trap runs), with
# daemons, delay lines and writing agents running, is taken down whole by --all.
WCR_TAG=k setsid "$root/bench/cluster_replication.sh" 3 10 60 100 > /dev/null 2>&1 &
bench=$!
for _ in $(seq 1200); do
  [ -d "/tmp/${WCR_PREFIX}k/replication" ] && break
  sleep 0.05
done
sleep 2
running=""
for ns in $(ip netns list | awk '{print $1}' | grep -E "^${WCR_PREFIX}k-"); do running+=" $(ip netns pids "$ns" | tr '\n' ' ')"; done
kill -KILL -- "-$bench" 2> /dev/null
wait "$bench" 2> /dev/null
"$netns/cluster_down.sh" --all
# A process ended but not yet reaped by its new parent counts as gone.
alive=""
for pid in $running; do
  state=$(cut -d' ' -f3 "/proc/$pid/stat" 2> /dev/null) || continue
  [ "$state" = Z ] || alive+=" $pid($state)"
done
left=$(leftovers)
if [ -n "$running" ] && [ -z "$alive" ] && [ -z "$left" ]; then
  ok "a benchmark killed halfway ($(echo "$running" | wc -w) processes in its namespaces) leaves nothing behind after --all"
else
  fail "after a killed benchmark and --all: processes${alive:- none} alive; left: ${left:-nothing}; seen running:${running:- none}"
fi

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
