#!/usr/bin/env bash
# Stands up N nodes, each in a network namespace of its own on one bridge, and (unless
# --net-only) starts one wendrod per node, joined as a cluster by its configuration alone.
#
# usage: cluster_up.sh N [--net-only]        (root; WCR_TAG names the run, default 0)
#
# Node i is wcr<TAG>-n<i> at 10.250.0.i/24; the hub namespace wcr<TAG>-hub holds the bridge
# and 10.250.0.254, from where the benchmarks' probe reaches every node. Every node uses client
# port 9178 and peer port 9179, bound to its own address. Running it again with the same N is
# harmless: what exists is kept. With WCR_MODE=loopback there are no namespaces: every node
# runs on 127.0.0.1 with ports of its own (lib.sh), and root is not needed.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
n=${1:?usage: cluster_up.sh N [--net-only]}
net_only=${2:-}
if [ "$n" -lt 1 ] || [ "$n" -gt 250 ]; then echo "N must be 1 to 250" >&2; exit 2; fi
[ "$WCR_MODE" = loopback ] || wcr_need_root
mkdir -p "$WCR_STATE"
echo "$n" > "$WCR_STATE/nodes"
echo "$WCR_MODE" > "$WCR_STATE/mode"
if [ "$WCR_MODE" = loopback ]; then
  [ "$net_only" = "--net-only" ] && exit 0
  "$(dirname "$0")/write_configs.sh" "$n"
  "$(dirname "$0")/start_daemons.sh" $(seq 1 "$n")
  exit 0
fi

if ! ip netns list | grep -qx "$WCR_HUB\( (id: [0-9]*)\)\?"; then
  ip netns add "$WCR_HUB"
  ip -n "$WCR_HUB" link set lo up
  ip -n "$WCR_HUB" link add "$WCR_BRIDGE" type bridge
  ip -n "$WCR_HUB" addr add "$WCR_HUB_ADDR/24" dev "$WCR_BRIDGE"
  ip -n "$WCR_HUB" link set "$WCR_BRIDGE" up
fi
for i in $(seq 1 "$n"); do
  ns=$(wcr_ns "$i")
  ip netns list | grep -qx "$ns\( (id: [0-9]*)\)\?" && continue
  ip netns add "$ns"
  ip -n "$ns" link set lo up
  # Both ends are made in place: the hub end wcrv<i> on the bridge, the node end eth0.
  ip -n "$WCR_HUB" link add "wcrv$i" type veth peer name eth0 netns "$ns"
  ip -n "$WCR_HUB" link set "wcrv$i" master "$WCR_BRIDGE" up
  ip -n "$ns" addr add "$(wcr_addr "$i")/24" dev eth0
  ip -n "$ns" link set eth0 up
done
[ "$net_only" = "--net-only" ] && { echo "$WCR_RUN: $n namespaces up"; exit 0; }

"$(dirname "$0")/write_configs.sh" "$n"
"$(dirname "$0")/start_daemons.sh" $(seq 1 "$n")
