# Shared names and helpers of the namespace topology scripts; sourced, never run.
#
# Every name this harness makes carries the prefix "wcr" and the run's tag, so that cleaning up
# touches nothing else: namespaces wcr<TAG>-hub and wcr<TAG>-n<i>, and a state folder
# ${WCR_STATE_ROOT}/wcr<TAG>. Links, bridges and taps live inside those namespaces only (both
# ends of every veth are made in place), so deleting the namespaces deletes them too.

WCR_PREFIX=wcr
WCR_TAG=${WCR_TAG:-0}
case $WCR_TAG in *[!a-z0-9]* | "") echo "WCR_TAG must be lower-case letters and digits" >&2; exit 2 ;; esac
WCR_STATE_ROOT=${WCR_STATE_ROOT:-/tmp}
WCR_RUN=$WCR_PREFIX$WCR_TAG
WCR_STATE=$WCR_STATE_ROOT/$WCR_RUN
WCR_HUB=$WCR_RUN-hub
WCR_BRIDGE=wcrbr0
WCR_SUBNET=10.250.0
WCR_HUB_ADDR=$WCR_SUBNET.254
WCR_CLIENT_PORT=9178
WCR_PEER_PORT=9179
WCR_TOKEN=${WCR_TOKEN:-0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef}
WCR_CLUSTER_TOKEN=${WCR_CLUSTER_TOKEN:-fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210}
WCR_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

wcr_ns() { echo "$WCR_RUN-n$1"; }
wcr_addr() { echo "$WCR_SUBNET.$1"; }
wcr_node_dir() { echo "$WCR_STATE/n$1"; }

wcr_need_root() {
  if [ "$(id -u)" -ne 0 ]; then echo "$(basename "$0"): needs root (network namespaces)" >&2; exit 77; fi
}

# The node count of the running topology, from its state folder.
wcr_nodes() { cat "$WCR_STATE/nodes" 2>/dev/null || echo 0; }

# The daemon program: WENDROD, else the Release bench build, else the test build.
wcr_daemon() {
  if [ -n "${WENDROD:-}" ]; then echo "$WENDROD"; return; fi
  local b
  for b in build/bench build/release build/test; do
    if [ -x "$WCR_ROOT/$b/daemon/wendrod" ]; then echo "$WCR_ROOT/$b/daemon/wendrod"; return; fi
  done
  echo "no wendrod built (set WENDROD)" >&2
  return 1
}

# Kills a process recorded in a pid file, only while it is still the program the file names
# (a pid may have been reused since), then removes the file.
wcr_kill_pidfile() {
  local file=$1 signal=${2:-KILL} pid
  [ -f "$file" ] || return 0
  pid=$(cat "$file")
  if [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ] && tr '\0' ' ' < "/proc/$pid/cmdline" | grep -q "$WCR_RUN"; then
    kill "-$signal" "$pid" 2>/dev/null || true
  fi
  rm -f "$file"
}

# Kills every process still running inside one namespace (daemons, agents, switches).
wcr_kill_namespace() {
  local ns=$1 pids
  pids=$(ip netns pids "$ns" 2>/dev/null || true)
  [ -z "$pids" ] && return 0
  # shellcheck disable=SC2086
  kill -TERM $pids 2>/dev/null || true
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    sleep 0.1
    pids=$(ip netns pids "$ns" 2>/dev/null || true)
    [ -z "$pids" ] && return 0
  done
  # shellcheck disable=SC2086
  kill -KILL $pids 2>/dev/null || true
  # Gone before the namespace is deleted, after which they could no longer be found by it.
  for _ in $(seq 50); do
    pids=$(ip netns pids "$ns" 2>/dev/null || true)
    [ -z "$pids" ] && return 0
    sleep 0.1
  done
}

# Runs a command inside a node's namespace.
wcr_exec() { local i=$1; shift; ip netns exec "$(wcr_ns "$i")" "$@"; }

# Elapsed seconds since the epoch with milliseconds.
wcr_now() { date +%s.%3N; }
