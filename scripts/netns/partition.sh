#!/usr/bin/env bash
# Cuts group A off from group B with nftables in every namespace of group A: each node of A
# drops (or, with --reset, answers with a TCP reset) what comes from or goes to B. "drop" is a
# silent partition that the link watchdog must find; "reset" a fast one: the connections
# between the groups are reset at once (as a peer's crash or a firewall's reset would), and
# from then on a node of A gets a reset for what it sends, a node of B for what it sent (B holds
# no rule that would drop it).
#
# usage: partition.sh [--reset] "1 2 3" "4 5"        (node numbers; heal.sh undoes it)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
wcr_need_netns
wcr_need_root
verdict=drop pass=""
if [ "${1:-}" = "--reset" ]; then
  verdict="reject with tcp reset"
  # The resets the rules make cross these same chains (with the peer's address on the way
  # in, to it on the way out): they must pass, or nobody would see them.
  pass="tcp flags & rst == rst accept;"
  shift
fi
group_a=${1:?usage: partition.sh [--reset] "A..." "B..."}
group_b=${2:?usage: partition.sh [--reset] "A..." "B..."}

# Cuts node i off from the listed nodes.
cut() {
  local i=$1; shift
  local addrs="" j
  for j in "$@"; do addrs+="${addrs:+, }$(wcr_addr "$j")"; done
  # The table is made anew, so that partition.sh can be run twice without doubled rules.
  wcr_exec "$i" nft -f - <<NFT
table inet wcrpart
delete table inet wcrpart
table inet wcrpart {
  set peers { type ipv4_addr; elements = { $addrs } }
  chain in { type filter hook input priority 0; policy accept; $pass ip saddr @peers meta l4proto tcp $verdict; ip saddr @peers drop; }
  chain out { type filter hook output priority 0; policy accept; $pass ip daddr @peers meta l4proto tcp $verdict; ip daddr @peers drop; }
}
NFT
}
# Resets every established TCP connection between node i and the listed nodes: both ends see
# it now, not at the next packet one of them sends. One ss call takes them all, so that the
# links are cut together and not one after another; ss stops at the first socket it cannot end
# (one that closed meanwhile), so it is called again while any is left.
reset_connections() {
  local i=$1 filter="" j; shift
  for j in "$@"; do filter+="${filter:+ or }dst $(wcr_addr "$j")"; done
  # shellcheck disable=SC2016
  wcr_exec "$i" bash -c 'for try in $(seq 10); do
      ss -K -t state established "( $1 )" > /dev/null 2>&1 || true
      [ -z "$(ss -H -t state established "( $1 )")" ] && exit 0
    done
    echo "partition: connections still established after 10 resets: $(ss -H -t state established "( $1 )" | wc -l)" >&2' \
    reset "$filter"
}
# shellcheck disable=SC2086
for i in $group_a; do cut "$i" $group_b; done
if [ -n "$pass" ]; then
  # shellcheck disable=SC2086
  for i in $group_a; do reset_connections "$i" $group_b; done
fi
