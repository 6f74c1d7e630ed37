#!/usr/bin/env bash
# B6, remote terminal output: two daemons joined in namespaces; a session on node 2 cats a file
# of MB megabytes (default 141.6, base64 lines of 1000 bytes), watched once from node 2 itself
# (local attach) and once from node 1, which streams it from node 2. Reported per path: MB/s
# of output from its first byte to its last (the quantile columns hold MB/s), and the
# resync_required frames and sequence gaps the client saw.
#
# usage: sudo bench/cluster_remote_output.sh [MB]      (CSV out)
. "$(dirname "$0")/cluster_lib.sh"
wcr_bench_setup "$0" "$@"
set -euo pipefail
mb=${1:-141.6}
"$WCR_NETNS/cluster_up.sh" 2
wcr_wait_peers 2 1 120 > /dev/null
file=$WCR_STATE/output.txt
size=$(awk -v m="$mb" 'BEGIN { printf "%d", m * 1e6 * 3 / 4 }')
head -c "$size" /dev/urandom | base64 -w 999 > "$file"
# The terminal turns each line's end into two bytes.
want=$(($(stat -c %s "$file") + $(wc -l < "$file")))
[ -z "${WCR_NO_HEADER:-}" ] && wcr_csv_header
for path in local remote; do
  via=$(wcr_client 2)
  [ "$path" = remote ] && via=$(wcr_client 1)
  read -r _ bytes secs mbps resyncs jumps < <(wcr_probe output --owner "$(wcr_client 2)" --via "$via" --file "$file" --bytes "$want")
  wcr_csv B6 wendro 2 "$path attach" "$mbps" \
    "MB/s (quantile columns); $bytes of $want bytes in ${secs}s; resync_required $resyncs; seq gaps $jumps"
done
