#!/usr/bin/env bash
# The cluster harness end to end, as CI runs it: five daemons in network namespaces join (B1)
# and replicate over links delayed by 100 ms (B3) within bounds an order of magnitude above
# what they take, and the topology goes down without a trace, also after a start killed
# halfway. Skips (77) where namespaces cannot be made.
#   smoke.sh <wendrod>
set -uo pipefail
export WENDROD=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
netns=$root/scripts/netns
export WCR_TAG=s$$ WCR_NO_HEADER=1 WCR_LIMIT=400
failures=0 passed=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok: $*"; passed=$((passed + 1)); }
skip() { echo "skipped: $*"; exit 77; }

[ "$(id -u)" -eq 0 ] || skip "needs root to make network namespaces"
for tool in ip nft vde_switch wirefilter openssl node; do
  command -v "$tool" > /dev/null || skip "$tool is missing (scripts/install-deps.sh)"
done
[ -d "$root/tests/peers/node_modules/ws" ] || skip "the ws package is missing (scripts/install-deps.sh)"
probe_ns=wcr${WCR_TAG}probe
ip netns add "$probe_ns" 2> /dev/null || skip "network namespaces cannot be made here"
ip netns delete "$probe_ns"

# Nothing of this run's tag is left: no namespace, no process naming its folder, no folder.
leftovers() {
  local run=wcr$WCR_TAG
  ip netns list | awk '{print $1}' | grep -E "^$run-" || true
  pgrep -af -- "/tmp/$run/" || true
  [ -e "/tmp/$run" ] && echo "/tmp/$run"
}
trap '"$netns/cluster_down.sh" > /dev/null 2>&1' EXIT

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
reach() { ip netns exec "wcr$WCR_TAG-n$1" ping -c1 -W1 "10.250.0.$2" > /dev/null 2>&1; }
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

line=$("$root/bench/cluster_replication.sh" 5 20 5 100 | grep '^B3,')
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
left=$(leftovers)
[ -z "$left" ] || fail "left behind after B3: $left"

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
