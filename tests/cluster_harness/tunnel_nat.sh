#!/usr/bin/env bash
# Two daemons, each alone behind a masquerading NAT of its own (the same private subnet behind
# both, so neither can reach the other's address), join as a cluster through the test relay in
# the public namespace, and a session made on the first is attached from the second. Skips (77)
# where namespaces cannot be made.
#   tunnel_nat.sh <wendrod> <tunnel_relay> <wendro>
set -uo pipefail
wendrod=$1 relay=$2 wendro=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
skip() { echo "skipped: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "needs root to make network namespaces"
for tool in ip nft openssl node curl; do
  command -v "$tool" > /dev/null || skip "$tool is missing (scripts/install-deps.sh)"
done
[ -d "$root/tests/peers/node_modules/ws" ] || skip "the ws package is missing (scripts/install-deps.sh)"

# Every name of this run carries its own prefix, so that cleaning up touches nothing else.
p=wtn$$
pub=${p}pub
state=/tmp/$p
token=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef
cluster_token=fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210
ip netns add "${p}probe" 2> /dev/null || skip "network namespaces cannot be made here"
ip netns delete "${p}probe"

cleanup() {
  for ns in "${p}n1" "${p}n2" "$pub" "${p}r1" "${p}r2"; do
    pids=$(ip netns pids "$ns" 2> /dev/null || true)
    # shellcheck disable=SC2086
    [ -n "$pids" ] && kill -KILL $pids 2> /dev/null
  done
  sleep 0.2
  for ns in "${p}n1" "${p}n2" "$pub" "${p}r1" "${p}r2"; do ip netns delete "$ns" 2> /dev/null; done
  rm -rf "$state"
}
trap 'cleanup 2> /dev/null' EXIT
mkdir -p "$state"

# The public side: a bridge the two routers' outside links join, and the relay on it.
ip netns add "$pub"
ip -n "$pub" link set lo up
ip -n "$pub" link add br0 type bridge
ip -n "$pub" addr add 10.251.0.1/24 dev br0
ip -n "$pub" link set br0 up
for i in 1 2; do
  r=${p}r$i n=${p}n$i
  ip netns add "$r"
  ip netns add "$n"
  ip -n "$r" link set lo up
  ip -n "$n" link set lo up
  ip -n "$r" link add wan type veth peer name up$i netns "$pub"
  ip -n "$pub" link set up$i master br0 up
  ip -n "$r" addr add "10.251.0.$((i + 1))/24" dev wan
  ip -n "$r" link set wan up
  ip -n "$r" link add lan type veth peer name eth0 netns "$n"
  ip -n "$r" addr add 192.168.7.1/24 dev lan
  ip -n "$r" link set lan up
  ip -n "$n" addr add 192.168.7.2/24 dev eth0
  ip -n "$n" link set eth0 up
  ip -n "$n" route add default via 192.168.7.1
  ip netns exec "$r" sysctl -qw net.ipv4.ip_forward=1
  # Out through the router under its own address; nothing comes in unasked.
  ip netns exec "$r" nft -f - << 'NFT' || fail "the NAT rules were not taken"
table ip nat {
  chain outward {
    type nat hook postrouting priority 100;
    oifname "wan" masquerade
  }
}
table ip filter {
  chain through {
    type filter hook forward priority 0; policy drop;
    iifname "lan" accept
    ct state established,related accept
  }
}
NFT
done
ip netns exec "${p}n1" ping -c1 -W2 10.251.0.1 > /dev/null || fail "node 1 does not reach the public side"

ip netns exec "$pub" "$relay" --listen 10.251.0.1:0 > "$state/relay.out" 2> "$state/relay.err" &
for _ in $(seq 100); do
  grep -q '^listening ' "$state/relay.out" 2> /dev/null && break
  sleep 0.05
done
relay_port=$(sed -n 's/^listening //p' "$state/relay.out")
[ -n "$relay_port" ] || fail "the relay did not start: $(cat "$state/relay.err")"
relay_url=http://10.251.0.1:$relay_port

umask 077
for i in 1 2; do
  d=$state/n$i
  mkdir -p "$d/config" "$d/data" "$d/home/run"
  openssl genpkey -algorithm ed25519 -out "$d/key.pem" 2> /dev/null
  openssl pkey -in "$d/key.pem" -outform DER | tail -c 32 | base64 > "$d/data/identity.key"
  openssl pkey -in "$d/key.pem" -pubout -outform DER | tail -c 32 | od -An -tx1 | tr -d ' \n' > "$d/identity.pub"
  cat /proc/sys/kernel/random/uuid > "$d/node_id"
done
for i in 1 2; do
  d=$state/n$i o=$state/n$((3 - i))
  other=$(cat "$o/identity.pub")
  cat > "$d/config/config.toml" << TOML
bind = "127.0.0.1"
port = 19$((4 + i))77
token = "$token"
[tunnel]
enabled = true
relay_url = "$relay_url"
[cluster]
node_id = "$(cat "$d/node_id")"
cluster_token = "$cluster_token"
peer_port = 19$((4 + i))78
peers = ["tunnel:$other"]
advertise_addresses = ["127.0.0.1:19$((4 + i))77"]
members = []
[[cluster.peer_nodes]]
node_id = "$(cat "$o/node_id")"
name = "n$((3 - i))"
addresses = ["tunnel:$other"]
identity = "$other"
TOML
  ip netns exec "${p}n$i" env -i PATH=/usr/bin:/bin HOME="$d/home" XDG_RUNTIME_DIR="$d/home/run" WENDRO_LOG=info \
    ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} "$wendrod" --config "$d/config/config.toml" < /dev/null \
    > /dev/null 2> "$d/stderr" &
done

connected() {
  ip netns exec "${p}n$1" curl -s -H "Authorization: Bearer $token" "http://127.0.0.1:19$((4 + $1))77/metrics" 2> /dev/null |
    grep -q '^wendro_cluster_peers_connected 1'
}
linked=0
for _ in $(seq 900); do
  if connected 1 && connected 2; then linked=1; break; fi
  sleep 0.1
done
[ "$linked" = 1 ] || fail "the nodes did not link through the relay: $(tail -5 "$state/n1/stderr"; tail -5 "$state/n2/stderr")"
grep -q "tunnel peer connected" "$state/n1/stderr" "$state/n2/stderr" || fail "the link did not come over the tunnel"
echo "ok: two nodes behind NATs linked through the relay"

# A session on node 1, made by an outside WebSocket client; attached from node 2.
request='{"type":"new_session","working_dir":"/","name":"behind-nat","mode":"pty","command":"/bin/sh","arguments":["-c","while true; do echo nat-marker-1; sleep 0.5; done"]}'
made=$(ip netns exec "${p}n1" timeout 10 node "$root/tests/peers/ws_session_client.js" ws://127.0.0.1:19577/ws "$token" "$request")
session=$(echo "$made" | grep '"session_created"' | grep -o '"id":"[0-9a-f-]*"' | head -1 | cut -d'"' -f4)
[ -n "$session" ] || fail "node 1 made no session: $made"
attached=""
for _ in $(seq 10); do
  attached=$(ip netns exec "${p}n2" env HOME="$state/n2/home" timeout 5 "$wendro" --host 127.0.0.1 --port 19677 \
    --token "$token" attach "$session" < /dev/null 2>&1)
  echo "$attached" | grep -q nat-marker-1 && break
  sleep 1
done
echo "$attached" | grep -q nat-marker-1 || fail "node 2 did not attach to node 1's session: $attached"
echo "ok: a session on node 1 attached from node 2"
