# Shared names and helpers of the namespace topology scripts; sourced, never run.
#
# Every name this harness makes carries the prefix "wcr" and the run's tag, so that cleaning up
# touches nothing else: namespaces wcr<TAG>-hub and wcr<TAG>-n<i>, and a state folder
# ${WCR_STATE_ROOT}/wcr<TAG>. Links, bridges and taps live inside those namespaces only (both
# ends of every veth are made in place), so deleting the namespaces deletes them too.

# WCR_PREFIX may be longer (a test keeps its runs apart from every other with it), never other.
WCR_PREFIX=${WCR_PREFIX:-wcr}
case $WCR_PREFIX in wcr*[!a-z0-9]*) echo "WCR_PREFIX must be wcr and lower-case letters and digits" >&2; exit 2 ;; wcr*) ;;
  *) echo "WCR_PREFIX must start with wcr" >&2; exit 2 ;; esac
WCR_TAG=${WCR_TAG:-0}
case $WCR_TAG in *[!a-z0-9]* | "") echo "WCR_TAG must be lower-case letters and digits" >&2; exit 2 ;; esac
# WCR_MODE: netns (a namespace per node on one bridge; root) or loopback (every node on
# 127.0.0.1 with ports of its own, client 19078 + 100 x i and peer 19079 + 100 x i; no root, no
# partitions, no delay, and one loopback run at a time on a machine).
WCR_MODE=${WCR_MODE:-netns}
case $WCR_MODE in netns | loopback) ;; *) echo "WCR_MODE must be netns or loopback" >&2; exit 2 ;; esac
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
# Node i's namespace address (netns mode).
wcr_addr() { echo "$WCR_SUBNET.$1"; }
# The address node i binds, its client port, its client endpoint as the probe names it ("IP"
# on the default port, or "IP:PORT") and its peer endpoint.
wcr_bind() { if [ "$WCR_MODE" = loopback ]; then echo 127.0.0.1; else wcr_addr "$1"; fi; }
wcr_client_port() { if [ "$WCR_MODE" = loopback ]; then echo $((19078 + 100 * $1)); else echo "$WCR_CLIENT_PORT"; fi; }
wcr_client() { if [ "$WCR_MODE" = loopback ]; then echo "127.0.0.1:$(wcr_client_port "$1")"; else wcr_addr "$1"; fi; }
wcr_peer() {
  if [ "$WCR_MODE" = loopback ]; then echo "127.0.0.1:$((19079 + 100 * $1))"; else echo "$(wcr_addr "$1"):$WCR_PEER_PORT"; fi
}
wcr_node_dir() { echo "$WCR_STATE/n$1"; }

wcr_need_root() {
  if [ "$(id -u)" -ne 0 ]; then echo "$(basename "$0"): needs root (network namespaces)" >&2; exit 77; fi
}

# Partitions, delays and traffic counters live in the nodes' namespaces; never in this
# machine's own.
wcr_need_netns() {
  if [ "$WCR_MODE" != netns ]; then echo "$(basename "$0"): needs the namespace topology (WCR_MODE=netns)" >&2; exit 2; fi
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
    # Gone before the caller goes on: a loopback run's next start needs its ports.
    for _ in $(seq 50); do
      [ -d "/proc/$pid" ] && [ "$(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null)" != Z ] || break
      sleep 0.1
    done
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

# The words that run a command in node i's namespace (none in loopback mode): a process started
# in the background as "${run[@]}" CMD & keeps the pid $! names, which a shell function would not.
wcr_in() { if [ "$WCR_MODE" = loopback ]; then echo ""; else echo "ip netns exec $(wcr_ns "$1")"; fi; }
# Runs a command inside a node's namespace (in loopback mode, as it is).
wcr_exec() {
  local i=$1; shift
  if [ "$WCR_MODE" = loopback ]; then "$@"; else ip netns exec "$(wcr_ns "$i")" "$@"; fi
}

# Elapsed seconds since the epoch with milliseconds.
wcr_now() { date +%s.%3N; }
