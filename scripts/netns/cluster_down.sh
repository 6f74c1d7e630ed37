#!/usr/bin/env bash
# Takes a run's topology down: ends every process in its namespaces (daemons, Serf agents,
# switches and filters), deletes the namespaces (and with them every veth, bridge and tap, all
# of which live inside them) and the run's state folder. Safe after a run killed halfway and
# safe to run twice.
#
# usage: cluster_down.sh [--all] [--keep-state]
#   (WCR_TAG names the run; --all takes down every run of the prefix, by default every wcr*
#   run on this machine. Root is needed only where namespaces are left: a loopback run's
#   daemons are ended by their pid files.)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
all="" keep=""
for a in "$@"; do
  case $a in --all) all=1 ;; --keep-state) keep=1 ;; *) echo "unknown argument: $a" >&2; exit 2 ;; esac
done

if [ -n "$all" ]; then
  pattern="^$WCR_PREFIX[a-z0-9]*-(hub|n[0-9]+)$"
  states=("$WCR_STATE_ROOT"/$WCR_PREFIX*)
else
  pattern="^$WCR_RUN-(hub|n[0-9]+)$"
  states=("$WCR_STATE")
fi

# Processes first: a process keeps its namespace alive after the name is deleted.
for s in "${states[@]}"; do
  [ -d "$s" ] || continue
  for f in "$s"/n*/pid "$s"/n*/serf.pid "$s"/hub/*.pid; do
    [ -f "$f" ] && WCR_RUN=$(basename "$s") wcr_kill_pidfile "$f" KILL
  done
done
namespaces=$(ip netns list 2>/dev/null | awk '{print $1}' | grep -E "$pattern" || true)
[ -z "$namespaces" ] || wcr_need_root
for ns in $namespaces; do wcr_kill_namespace "$ns"; done
for ns in $namespaces; do ip netns delete "$ns" 2>/dev/null || true; done

if [ -z "$keep" ]; then
  for s in "${states[@]}"; do
    # Only folders this harness made: they hold its node count file or its node folders.
    if [ -d "$s" ] && { [ -f "$s/nodes" ] || compgen -G "$s/n[0-9]*" > /dev/null; }; then rm -rf "$s"; fi
  done
fi
left=$(ip netns list 2>/dev/null | awk '{print $1}' | grep -E "$pattern" || true)
if [ -n "$left" ]; then echo "namespaces left behind: $left" >&2; exit 1; fi
