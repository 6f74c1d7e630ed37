#!/usr/bin/env bash
# Heals every partition made by partition.sh: deletes its table in each node's namespace.
#
# usage: heal.sh [I...]        (default: every node)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
wcr_need_netns
wcr_need_root
nodes=${*:-$(seq 1 "$(wcr_nodes)")}
for i in $nodes; do wcr_exec "$i" nft delete table inet wcrpart 2> /dev/null || true; done
