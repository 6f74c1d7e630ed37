#!/usr/bin/env bash
# Writes the folders of N nodes: an identity key each, and a configuration that pins every
# other node by its identity, leaves the member list empty, and binds and advertises the node's
# own address only (its namespace's, or 127.0.0.1 with ports of its own in loopback mode). Keys
# are made once; running it again keeps them.
#
# usage: write_configs.sh N
set -euo pipefail
. "$(dirname "$0")/lib.sh"
n=${1:?usage: write_configs.sh N}
mkdir -p "$WCR_STATE"
umask 077
for i in $(seq 1 "$n"); do
  d=$(wcr_node_dir "$i")
  mkdir -p "$d/config" "$d/data" "$d/home/run"
  if [ ! -s "$d/data/identity.key" ]; then
    openssl genpkey -algorithm ed25519 -out "$d/key.pem" 2>/dev/null
    # The key file holds the 32-byte seed in base64: the tail of the PKCS#8 form.
    openssl pkey -in "$d/key.pem" -outform DER | tail -c 32 | base64 > "$d/data/identity.key"
    openssl pkey -in "$d/key.pem" -pubout -outform DER | tail -c 32 | od -An -tx1 | tr -d ' \n' > "$d/identity.pub"
    rm -f "$d/key.pem"
    cat /proc/sys/kernel/random/uuid > "$d/node_id"
  fi
done
for i in $(seq 1 "$n"); do
  d=$(wcr_node_dir "$i")
  peers=""
  for j in $(seq 1 "$n"); do
    [ "$j" = "$i" ] && continue
    peers+="${peers:+, }\"$(wcr_peer "$j")\""
  done
  {
    echo "bind = \"$(wcr_bind "$i")\""
    echo "port = $(wcr_client_port "$i")"
    echo "token = \"$WCR_TOKEN\""
    # The benchmarks' probe in the hub namespace, and their agents in the node's own namespace,
    # read /metrics and speak to the client port over plain HTTP; no other address may (the
    # loopback needs no entry).
    if [ "$WCR_MODE" = netns ]; then
      echo "[transport]"
      echo "plaintext_networks = [\"$WCR_HUB_ADDR/32\", \"$(wcr_addr "$i")/32\"]"
    fi
    echo "[cluster]"
    echo "node_id = \"$(cat "$d/node_id")\""
    echo "cluster_token = \"$WCR_CLUSTER_TOKEN\""
    echo "peer_port = $(wcr_peer "$i" | sed 's/.*://')"
    echo "peers = [$peers]"
    echo "advertise_addresses = [\"$(wcr_bind "$i"):$(wcr_client_port "$i")\"]"
    echo "members = []"
    for j in $(seq 1 "$n"); do
      [ "$j" = "$i" ] && continue
      e=$(wcr_node_dir "$j")
      echo "[[cluster.peer_nodes]]"
      echo "node_id = \"$(cat "$e/node_id")\""
      echo "name = \"n$j\""
      echo "addresses = [\"$(wcr_peer "$j")\"]"
      echo "identity = \"$(cat "$e/identity.pub")\""
    done
  } > "$d/config/config.toml"
done
