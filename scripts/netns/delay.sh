#!/usr/bin/env bash
# Delays every node's link in both directions (the kernel here has no netem): the node's veth
# moves from the shared bridge to a bridge of its own with tap A, a vde hub switch serves tap A,
# and wirefilter passes its traffic on to tap B on the shared bridge, late by MS (+ JITTER) ms.
# A packet between two nodes crosses two links, so it arrives 2 x MS later.
#
# usage: delay.sh MS [JITTER] [I...]      delay.sh off [I...]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
wcr_need_netns
wcr_need_root
ms=${1:?usage: delay.sh MS [JITTER] [I...] | delay.sh off [I...]}; shift
jitter=0
if [ "$ms" != off ] && [ $# -gt 0 ]; then jitter=$1; shift; fi
nodes=${*:-$(seq 1 "$(wcr_nodes)")}
hub=$WCR_STATE/hub
mkdir -p "$hub"
h() { ip -n "$WCR_HUB" "$@"; }

undelay() {
  local i=$1
  for f in "$hub/vde$i.pid" "$hub/wf$i.pid"; do
    [ -f "$f" ] && { kill -KILL "$(cat "$f")" 2>/dev/null || true; rm -f "$f"; }
  done
  pkill_wirefilter "$i"
  h link del "wcrd$i" 2>/dev/null || true
  h link del "wcrta$i" 2>/dev/null || true
  h link del "wcrtb$i" 2>/dev/null || true
  h link set "wcrv$i" master "$WCR_BRIDGE" 2>/dev/null || true
  rm -rf "$hub/vde$i"
}
# The wirefilter and its feeding sleep of node i, found by pid inside the hub namespace only.
pkill_wirefilter() {
  local pid
  for pid in $(ip netns pids "$WCR_HUB" 2>/dev/null); do
    if tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null | grep -q "$hub/vde$1:tap://wcrtb$1"; then kill -KILL "$pid" 2>/dev/null || true; fi
  done
}

for i in $nodes; do
  undelay "$i"
  [ "$ms" = off ] && continue
  spec=$ms
  [ "$jitter" != 0 ] && spec="$ms+$jitter"
  h link add "wcrd$i" type bridge
  h link set "wcrd$i" up
  h tuntap add "wcrta$i" mode tap
  h tuntap add "wcrtb$i" mode tap
  h link set "wcrv$i" master "wcrd$i"
  h link set "wcrta$i" master "wcrd$i" up
  h link set "wcrtb$i" master "$WCR_BRIDGE" up
  ip netns exec "$WCR_HUB" vde_switch --daemon --hub --tap "wcrta$i" --sock "$hub/vde$i" \
    --pidfile "$hub/vde$i.pid" < /dev/null > "$hub/vde$i.log" 2>&1
  for _ in $(seq 50); do [ -e "$hub/vde$i/ctl" ] && break; sleep 0.05; done
  ip netns exec "$WCR_HUB" setsid -f sh -c "sleep infinity | wirefilter -v $hub/vde$i:tap://wcrtb$i -d $spec" \
    < /dev/null > "$hub/wf$i.log" 2>&1
done
