# Shared parts of the cluster benchmarks (cluster_*.sh); sourced, never run.
# Each benchmark stands up its own topology under its own tag (WCR_TAG, default b<pid>), takes
# it down on exit however it exits, and gives up after WCR_LIMIT seconds (default 1800).
export WCR_TAG=${WCR_TAG:-b$$}
. "$(dirname "${BASH_SOURCE[0]}")/../scripts/netns/lib.sh"
WCR_NETNS=$WCR_ROOT/scripts/netns
WCR_PROBE=$WCR_ROOT/bench/cluster_probe.mjs
WCR_LIMIT=${WCR_LIMIT:-1800}

# CSV: one header and one line per measurement, on standard output.
wcr_csv_header() { echo "bench,system,machine,commit,nodes,fault,runs,p50_s,p99_s,max_s,note"; }
wcr_machine() { echo "$(nproc)cpu-$(($(awk '/MemTotal/ {print $2}' /proc/meminfo) / 1048576))g-$(uname -r | cut -d- -f1)"; }
wcr_commit() { git -C "$WCR_ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown; }
# wcr_csv BENCH SYSTEM NODES FAULT "SECONDS..." NOTE: the quantiles of the given figures.
wcr_csv() {
  local bench=$1 system=$2 nodes=$3 fault=$4 values=$5 note=${6:-}
  local stats
  stats=$(echo "$values" | tr ' ' '\n' | grep -v '^$' | sort -g | awk '
    { v[NR] = $1 }
    END {
      if (NR == 0) { print "0,,,"; exit }
      p50 = v[int((NR - 1) * 0.5) + 1]; p99 = v[int((NR - 1) * 0.99) + 1]
      printf "%d,%.3f,%.3f,%.3f", NR, p50, p99, v[NR]
    }')
  echo "$bench,$system,$(wcr_machine),$(wcr_commit),$nodes,$fault,$stats,\"$note\""
}

# The client endpoints of nodes 1..N as the probe names them, space separated.
wcr_addrs() { local i out=""; for i in $(seq 1 "$1"); do out+="${out:+ }$(wcr_client "$i")"; done; echo "$out"; }

# The words that run a command where the probe runs: the hub namespace (the one address the
# nodes let speak plain HTTP), or in loopback mode this machine's own namespace.
wcr_hub_in() { if [ "$WCR_MODE" = loopback ]; then echo ""; else echo "ip netns exec $WCR_HUB"; fi; }
wcr_probe() {
  local run
  read -r -a run <<< "$(wcr_hub_in)"
  "${run[@]}" node "$WCR_PROBE" "$@" --token "$WCR_TOKEN"
}

# Seconds between two epoch times (seconds with decimals, or milliseconds with --ms).
wcr_elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
wcr_ms_to_s() { awk -v m="$1" 'BEGIN { printf "%.3f", m / 1000 }'; }

# Runs the calling script again under a time limit (timeout sends it TERM, and its EXIT trap
# takes the run down), then takes this run down on exit however it exits.
# usage, first thing in a benchmark: wcr_bench_setup "$0" "$@"
wcr_bench_setup() {
  if [ -z "${WCR_TIMED:-}" ]; then
    WCR_TIMED=1 exec timeout -k 30 "$WCR_LIMIT" bash "$@"
  fi
  [ "$WCR_MODE" = loopback ] || wcr_need_root
  command -v node > /dev/null || { echo "node is missing (scripts/install-deps.sh)" >&2; exit 77; }
  [ -d "$WCR_ROOT/tests/peers/node_modules/ws" ] || { echo "the ws package is missing (scripts/install-deps.sh)" >&2; exit 77; }
  trap '"$WCR_NETNS/cluster_down.sh" ${WCR_KEEP:+--keep-state} >&2 || true' EXIT
  trap 'exit 130' INT TERM
}

# Waits until every node shows `value` linked peers; prints the epoch ms when the last did.
wcr_wait_peers() {
  local n=$1 value=$2 timeout=${3:-120}
  wcr_probe until --nodes "$(wcr_addrs "$n")" --metric wendro_cluster_peers_connected --value "$value" \
    --timeout "$timeout" | awk '/^all / { print $2 } /^timeout/ { print "timeout: " $0 > "/dev/stderr"; exit 1 }'
}

# How many log lines of the nodes hold the text.
wcr_log_count() {
  local text=$1 n=$2 total=0 i c
  for i in $(seq 1 "$n"); do
    c=$(grep -c -- "$text" "$(wcr_node_dir "$i")/stderr" 2> /dev/null || true)
    total=$((total + ${c:-0}))
  done
  echo "$total"
}

# Resident memory of the node's daemon in MB.
wcr_rss_mb() { awk '/VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$(cat "$(wcr_node_dir "$1")/pid")/status" 2> /dev/null; }

# The faults of the detection benchmarks, done to node i of n, for either system's process
# (its pid file: pid for wendrod, serf.pid for a Serf agent).
wcr_fault() {
  local fault=$1 i=$2 n=$3 pidfile=$4 others
  others=$(seq 1 "$n" | grep -vx "$i" | tr '\n' ' ')
  case $fault in
    kill9) kill -KILL "$(cat "$pidfile")" ;;
    sigstop) kill -STOP "$(cat "$pidfile")" ;;
    nft-drop) "$WCR_NETNS/partition.sh" "$i" "$others" ;;
    nft-reset) "$WCR_NETNS/partition.sh" --reset "$i" "$others" ;;
    *) echo "unknown fault: $fault (kill9, sigstop, nft-drop, nft-reset)" >&2; return 2 ;;
  esac
}
# Undoes a fault; a killed process is started again by the given command.
wcr_unfault() {
  local fault=$1 i=$2 pidfile=$3; shift 3
  case $fault in
    kill9) rm -f "$pidfile"; "$@" ;;
    sigstop) kill -CONT "$(cat "$pidfile")" ;;
    nft-drop | nft-reset) "$WCR_NETNS/heal.sh" ;;
  esac
}

# Serf agents, one per node namespace on the node's address (gossip 7946, RPC 7373, which the
# hub's probe reaches), or in loopback mode on 127.0.0.1 with gossip 7946 + i and RPC 7373 + i;
# each but the first joins the first, retrying every 100 ms.
wcr_serf_gossip() { if [ "$WCR_MODE" = loopback ]; then echo "127.0.0.1:$((7946 + $1))"; else echo "$(wcr_addr "$1"):7946"; fi; }
wcr_serf_rpc() { if [ "$WCR_MODE" = loopback ]; then echo "127.0.0.1:$((7373 + $1))"; else echo "$(wcr_addr "$1"):7373"; fi; }
wcr_serf_start() {
  local i d run
  for i in "$@"; do
    d=$(wcr_node_dir "$i")
    mkdir -p "$d"
    local join=()
    [ "$i" != 1 ] && join=(-retry-join "$(wcr_serf_gossip 1)" -retry-interval 100ms)
    read -r -a run <<< "$(wcr_in "$i")"
    # Started from a subshell, so that the agent is no child of the benchmark (whose waits
    # would otherwise wait for it).
    (
      "${run[@]}" env -i PATH=/usr/bin:/bin WCR_RUN="$WCR_RUN" setsid serf agent -node "n$i" \
        -bind "$(wcr_serf_gossip "$i")" -rpc-addr "$(wcr_serf_rpc "$i")" -profile lan -log-level warn \
        -tag "run=$WCR_RUN" "${join[@]}" < /dev/null > /dev/null 2>> "$d/serf.log" &
      echo $! > "$d/serf.pid"
    )
  done
}
# Polls `serf members` of the given nodes every 50 ms until each lists `want` alive members;
# prints the epoch ms when the last did (exit 1 past the timeout).
wcr_serf_until() {
  local want=$1 timeout=$2; shift 2
  local dir i pollers=() run
  dir=$(mktemp -d)
  read -r -a run <<< "$(wcr_hub_in)"
  for i in "$@"; do
    (
      end=$(($(date +%s) + timeout))
      while [ "$(date +%s)" -lt "$end" ]; do
        # An agent not answering yet fails the pipeline: a poll to repeat, not the poller's end.
        c=$("${run[@]}" serf members -rpc-addr "$(wcr_serf_rpc "$i")" -status alive 2> /dev/null | wc -l) || c=0
        if [ "$c" = "$want" ]; then date +%s%3N > "$dir/$i"; exit 0; fi
        sleep 0.05
      done
    ) &
    pollers+=($!)
  done
  wait "${pollers[@]}"
  local last=0 t
  for i in "$@"; do
    [ -f "$dir/$i" ] || { rm -rf "$dir"; echo "serf: node $i never listed $want alive" >&2; return 1; }
    t=$(cat "$dir/$i")
    [ "$t" -gt "$last" ] && last=$t
  done
  rm -rf "$dir"
  echo "$last"
}

# Counters of the peer traffic each node sends (TCP to or from the peer port, payload-bearing
# or not), in an nftables table of their own; the client port's traffic (the probe's) is not
# counted.
wcr_count_start() {
  wcr_need_netns
  local i
  for i in $(seq 1 "$1"); do
    wcr_exec "$i" nft -f - <<NFT
table inet wcrcount
delete table inet wcrcount
table inet wcrcount {
  chain out { type filter hook output priority 10; policy accept; tcp sport $WCR_PEER_PORT counter; tcp dport $WCR_PEER_PORT counter; }
}
NFT
  done
}
# "PACKETS BYTES" sent on peer links by nodes 1..N since wcr_count_start.
wcr_count_read() {
  local i packets=0 bytes=0 p b
  for i in $(seq 1 "$1"); do
    read -r p b < <(wcr_exec "$i" nft list chain inet wcrcount out |
      awk '/counter/ { for (k = 1; k <= NF; ++k) { if ($k == "packets") p += $(k + 1); if ($k == "bytes") b += $(k + 1) } }
           END { print p + 0, b + 0 }')
    packets=$((packets + p)) bytes=$((bytes + b))
  done
  echo "$packets $bytes"
}

# Stops the daemons of nodes 1..N as a service stop does (TERM), and waits up to 30 s for them
# to end, so that each writes what it counted (the peer counters of benchmark builds).
wcr_stop_daemons() {
  local i pid pids=() alive
  for i in $(seq 1 "$1"); do
    pid=$(cat "$(wcr_node_dir "$i")/pid" 2> /dev/null) || continue
    # Only while the pid is still this run's daemon.
    tr '\0' ' ' < "/proc/$pid/cmdline" 2> /dev/null | grep -q "$WCR_RUN" || continue
    kill -TERM "$pid" 2> /dev/null && pids+=("$pid")
  done
  for _ in $(seq 300); do
    alive=0
    for pid in "${pids[@]}"; do kill -0 "$pid" 2> /dev/null && alive=1; done
    [ "$alive" = 0 ] && return 0
    sleep 0.1
  done
  return 1
}

# The peer counters that the stopped daemons of nodes 1..N wrote, added up by the probe:
# "counters files=N state_mutations=N frames_total=N bytes_total=N KIND=N...", one word each.
wcr_counters() {
  local files=() i f
  for i in $(seq 1 "$1"); do
    f=$(find "$(wcr_node_dir "$i")" -name peer_counters.json 2> /dev/null | head -1)
    [ -n "$f" ] && files+=("$f")
  done
  node "$WCR_PROBE" counters "${files[@]}"
}
# The replication latency of every write as the daemons of nodes 1..N took it (benchmark
# builds: each writes bench/replication_lag.txt at stop, "KEY LAG_US" per change it applied):
# per write, the lag on the last other node, in seconds, one a line, for the writes that
# every other node applied; then "incomplete K" for the writes some node lacks.
wcr_replication_lags() {
  local n=$1 files=() i f
  for i in $(seq 1 "$n"); do
    f=$(find "$(wcr_node_dir "$i")" -name replication_lag.txt 2> /dev/null | head -1)
    [ -n "$f" ] && files+=("$f")
  done
  [ "${#files[@]}" -gt 0 ] || return 0
  cat "${files[@]}" | awk -v want=$((n - 1)) '
    { c[$1]++; if (!($1 in m) || $2 > m[$1]) m[$1] = $2 }
    END {
      bad = 0
      for (k in c) if (c[k] == want) printf "%.4f\n", m[k] / 1e6; else ++bad
      print "incomplete " bad
    }'
}
# One value of such a line of words: wcr_word "$line" KEY.
wcr_word() { echo "$1" | tr ' ' '\n' | awk -F= -v k="$2" '$1 == k { print $2 }'; }
