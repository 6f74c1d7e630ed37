#!/usr/bin/env bash
# Starts wendrod in the namespaces of the given nodes, each with its own HOME and XDG folders
# under its node folder, its log in n<i>/stderr and its pid in n<i>/pid. A node already running
# is left alone. All of them are started before any is waited for, as a cluster starts.
#
# usage: start_daemons.sh I...
set -euo pipefail
. "$(dirname "$0")/lib.sh"
[ "$WCR_MODE" = loopback ] || wcr_need_root
daemon=$(wcr_daemon)
# The daemons raise themselves to nice -5 as they start; this loop keeps up with them at the
# same priority, or on a few cores the nodes already started would hold back the last starts.
if [ "$(id -u)" -eq 0 ]; then renice -n -5 -p $$ > /dev/null 2>&1 || true; fi
for i in "$@"; do
  d=$(wcr_node_dir "$i")
  if [ -f "$d/pid" ] && kill -0 "$(cat "$d/pid")" 2>/dev/null; then continue; fi
  [ -f "$d/started_at" ] || wcr_now > "$d/started_at"
  # setsid: a daemon of its own session, so that a signal to the caller's group misses it; the
  # run's name in the environment lets cluster_down.sh tell its processes from any other. A
  # sanitizer build's ASAN_OPTIONS go through (a smaller quarantine fits more daemons).
  read -r -a run <<< "$(wcr_in "$i")"
  "${run[@]}" env -i PATH=/usr/bin:/bin HOME="$d/home" XDG_CONFIG_HOME="$d/home/.config" \
    XDG_DATA_HOME="$d/home/.local/share" XDG_RUNTIME_DIR="$d/home/run" WENDRO_LOG="${WENDRO_LOG:-info}" \
    ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} WCR_RUN="$WCR_RUN" setsid "$daemon" --config "$d/config/config.toml" < /dev/null > /dev/null 2>> "$d/stderr" &
  echo $! > "$d/pid"
done
