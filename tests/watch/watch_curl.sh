#!/usr/bin/env bash
# The watch API against a real wendrod, from the outside: the token is minted with the built
# client, every request is signed here with openssl alone (no code of ours computes it), sent
# with curl, and every answer's signature is checked the same way.
#   watch_curl.sh <wendrod> <wendro> <fake_agent>
set -uo pipefail
wendrod=$1
wendro=$2
fake_agent=$(realpath "$3")
here=$(cd "$(dirname "$0")" && pwd)

root=$(mktemp -d "${TMPDIR:-/tmp}/wendro-watch-curl.XXXXXX")
daemon_pid=
failures=0

cleanup() {
  if [[ -n $daemon_pid ]]; then
    kill -TERM "$daemon_pid" 2>/dev/null
    wait "$daemon_pid" 2>/dev/null
  fi
  # Terminal holders outlive their daemon by design: end the ones this daemon started.
  for pid in $(pgrep -f -- "$root" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
  rm -rf "$root"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

port=$(free_port)
token=watch-curl-test-token-0123456789abcdef0123
mkdir -p "$root/config"
printf 'bind = "127.0.0.1"\nport = %s\ntoken = "%s"\naudit_log_path = "%s"\n\n[agents.claude]\nbin = "%s"\n' \
  "$port" "$token" "$root/audit.log" "$fake_agent" >"$root/config/config.toml"
# The agent program stands in for Claude: a message ending in "perm" asks to run Bash first.
printf '~perm ask Bash\n~perm reply\n' >"$root/agent-script"
export FAKE_AGENT_SCRIPT=$root/agent-script WENDRO_TEST_AGENTS_AS_DAEMON=1
chmod 600 "$root/config/config.toml"
export HOME=$root XDG_DATA_HOME=$root/xdg-data XDG_CONFIG_HOME=$root/xdg-config NO_COLOR=1 WENDRO_LOG=info
"$wendrod" --config "$root/config/config.toml" 2>"$root/daemon.log" &
daemon_pid=$!
for _ in $(seq 1 600); do
  grep -q 'listening: ' "$root/daemon.log" 2>/dev/null && break
  kill -0 "$daemon_pid" 2>/dev/null || { cat "$root/daemon.log" >&2; echo "wendrod ended" >&2; exit 1; }
  sleep 0.05
done
grep -q 'listening: ' "$root/daemon.log" || { echo "wendrod did not listen" >&2; exit 1; }
export WENDRO_HOST=127.0.0.1 WENDRO_PORT=$port WENDRO_TOKEN=$token
base=http://127.0.0.1:$port/api/watch/v1

# ---- signing, with openssl only ------------------------------------------------------------
b64url() { basenc --base64url -w0 | tr -d '='; }
b64url_decode() {
  local s=$1
  while (( ${#s} % 4 )); do s+='='; done
  printf '%s' "$s" | basenc --base64url -d
}
hex_of() { od -An -v -tx1 | tr -d ' \n'; }
sha256_hex() { openssl dgst -sha256 -hex | sed 's/^.*= //'; }
hmac_b64url() {  # hexkey, text on stdin
  openssl dgst -sha256 -mac HMAC -macopt "hexkey:$1" -binary | b64url
}

mint() {  # label scopes... -> prints the token text
  local label=$1
  shift
  local scopes
  scopes=$(IFS=,; echo "$*")
  "$wendro" watch-token create --label "$label" --scopes "$scopes" --expires never 2>/dev/null
}

# Sets CAP and KEYHEX from a token text: "wch1." capability "." key.
load_token() {
  local text=${1#wch1.}
  CAP=${text%.*}
  KEYHEX=$(b64url_decode "${text##*.}" | hex_of)
}

nonce() { head -c 18 /dev/urandom | b64url; }
now_ms() { date +%s%3N; }

# request METHOD PATH BODY [extra curl args...]: sets STATUS, BODY, RESPSIG, HEADERS, SIG, NONCE.
# TS and NONCE may be preset (PRESET_TS, PRESET_NONCE); SIGN=0 sends a wrong signature.
request() {
  local method=$1 path=$2 body=$3
  shift 3
  local ts=${PRESET_TS:-$(now_ms)}
  NONCE=${PRESET_NONCE:-$(nonce)}
  local digest
  digest=$(printf '%s' "$body" | sha256_hex)
  SIG=$(printf '%s\n%s\n%s\n%s\n%s' "$method" "${path%%\?*}" "$digest" "$ts" "$NONCE" | hmac_b64url "$KEYHEX")
  [[ ${SIGN:-1} == 0 ]] && SIG=AAAA${SIG:4}
  local out=$root/out headers=$root/headers
  STATUS=$(curl -s -o "$out" -D "$headers" -w '%{http_code}' -X "$method" \
    -H "x-wendro-watch-cap: $CAP" -H "x-wendro-watch-ts: $ts" -H "x-wendro-watch-nonce: $NONCE" \
    -H "x-wendro-watch-sig: $SIG" --data-binary "$body" "$@" "http://127.0.0.1:$port$path")
  BODY=$(cat "$out")
  HEADERS=$(cat "$headers")
  RESPSIG=$(grep -i '^x-wendro-watch-resp-sig:' "$headers" | sed 's/^[^:]*: *//' | tr -d '\r')
}

# The answer's signature, recomputed here: "resp" LF nonce LF request signature LF status LF
# hex(SHA-256(body)).
check_signed() {
  local what=$1 digest expected
  digest=$(printf '%s' "$BODY" | sha256_hex)
  expected=$(printf 'resp\n%s\n%s\n%s\n%s' "$NONCE" "$SIG" "$STATUS" "$digest" | hmac_b64url "$KEYHEX")
  [[ -n $RESPSIG && $RESPSIG == "$expected" ]] || fail "$what: response signature '$RESPSIG', expected '$expected'"
}
check_unsigned() { [[ -z $RESPSIG ]] || fail "$1: an unproven request got a signed answer"; }
expect() {  # what status body-substring
  [[ $STATUS == "$2" ]] || fail "$1: status $STATUS, expected $2 (body $BODY)"
  [[ $BODY == *"$3"* ]] || fail "$1: body $BODY lacks $3"
}

# ---- tokens ----------------------------------------------------------------------------------
full=$(mint phone read act message terminal) || { echo "no token minted" >&2; exit 1; }
[[ $full == wch1.* ]] || fail "token text $full"
readonly_token=$(mint watch read)

load_token "$full"
request GET /api/watch/v1/health ''
expect health 200 '"ok":true'
check_signed health
[[ $HEADERS == *"x-content-type-options: nosniff"* && $HEADERS == *"cache-control: no-store"* ]] ||
  fail "health: headers $HEADERS"

request GET '/api/watch/v1/health?x=1' ''
expect 'query ignored' 200 '"ok":true'

request GET /api/watch/v1/overview ''
expect overview 200 '"caps":["read","act","message","terminal"]'
check_signed overview

# ---- a terminal: screen and typed input -------------------------------------------------------
# `open` stays attached; the session lives on once its id is printed and the client is ended.
"$wendro" open --shell /bin/sh --dir "$root" >"$root/open.out" 2>&1 </dev/null &
open_pid=$!
session=
for _ in $(seq 1 400); do
  session=$(grep -oE '[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}' "$root/open.out" | head -1)
  [[ -n $session ]] && break
  sleep 0.05
done
kill -TERM "$open_pid" 2>/dev/null
wait "$open_pid" 2>/dev/null
[[ -n $session ]] || { cat "$root/open.out" >&2; echo "no terminal opened" >&2; exit 1; }
echo "terminal $session"

request GET "/api/watch/v1/terminals/$session/screen" ''
expect screen 200 '"lines":['
check_signed screen

client_id=$(python3 -c 'import uuid; print(uuid.uuid4())')
input="{\"text\":\"echo watch-typed-\$((6*7))\",\"keys\":[\"enter\"],\"client_id\":\"$client_id\"}"
request POST "/api/watch/v1/terminals/$session/input" "$input" -H 'content-type: Application/JSON; charset=utf-8'
expect 'terminal input' 200 '{"ok":true}'
check_signed 'terminal input'
seen=
for _ in $(seq 1 100); do
  request GET "/api/watch/v1/terminals/$session/screen" ''
  [[ $BODY == *watch-typed-42* ]] && { seen=1; break; }
  sleep 0.1
done
[[ -n $seen ]] || fail "the typed command's output never reached the screen: $BODY"
grep -q "watch_terminal_input.*terminal=$session chars=25 keys=enter" "$root/audit.log" ||
  fail "no watch_terminal_input audit entry: $(cat "$root/audit.log")"

# The same input again (a lost answer retried): answered, typed once.
request POST "/api/watch/v1/terminals/$session/input" "$input" -H 'content-type: application/json'
expect 'repeated input' 200 '{"ok":true}'
[[ $(grep -c watch_terminal_input "$root/audit.log") == 1 ]] || fail "a repeated input was typed again"

request POST "/api/watch/v1/terminals/$session/input" '{"text":"a\tb","keys":[],"client_id":"'"$client_id"'"}' \
  -H 'content-type: application/json'
expect 'tab in text' 400 'text must be printable'
check_signed 'tab in text'
request POST "/api/watch/v1/terminals/$(python3 -c 'import uuid; print(uuid.uuid4())')/input" "$input" \
  -H 'content-type: application/json'
expect 'unknown terminal' 404 'no such terminal'

# ---- agents and voice ------------------------------------------------------------------------
agent=$(python3 -c 'import uuid; print(uuid.uuid4())')
request POST "/api/watch/v1/agents/$agent/interrupt" ''
expect 'interrupt unknown agent' 404 'no such agent'
check_signed 'interrupt unknown agent'
request POST "/api/watch/v1/agents/$agent/message" '{"text":"hi"}' -H 'content-type: application/json'
expect 'message unknown agent' 404 'no such agent'
request POST "/api/watch/v1/agents/$agent/message" '{"text":"   "}' -H 'content-type: application/json'
expect 'blank message' 400 'text must be 1 to 8000 characters'
request POST /api/watch/v1/transcribe 'OggS' -H 'content-type: audio/ogg'
expect transcribe 501 'no speech-to-text is set up on this node'
check_signed transcribe

# A recording made with espeak-ng and ffmpeg, heard through a stand-in speech endpoint once the
# node's voice settings name it.
if command -v espeak-ng >/dev/null && command -v ffmpeg >/dev/null; then
  espeak-ng -w "$root/speech.wav" "hello from the watch" &&
    ffmpeg -hide_banner -loglevel error -i "$root/speech.wav" -ac 1 -ar 16000 -c:a libopus "$root/speech.ogg" ||
    fail "no recording made"
  python3 "$here/speech_endpoint.py" >"$root/endpoint.port" &
  endpoint_pid=$!
  for _ in $(seq 1 100); do [[ -s $root/endpoint.port ]] && break; sleep 0.05; done
  voice_dir=$root/data/voice
  [[ -d $root/data ]] || voice_dir=$root/xdg-data/wendro/voice
  mkdir -p "$voice_dir" && chmod 700 "$voice_dir"
  printf '{"stt_provider":"openai_compatible","endpoint":{"base_url":"http://127.0.0.1:%s/v1","stt_model":"whisper-1"}}' \
    "$(cat "$root/endpoint.port")" >"$voice_dir/config.json"
  ts=$(now_ms)
  NONCE=$(nonce)
  digest=$(sha256_hex <"$root/speech.ogg")
  SIG=$(printf '%s\n%s\n%s\n%s\n%s' POST /api/watch/v1/transcribe "$digest" "$ts" "$NONCE" | hmac_b64url "$KEYHEX")
  STATUS=$(curl -s -o "$root/out" -D "$root/headers" -w '%{http_code}' -X POST -H 'content-type: audio/ogg' \
    -H "x-wendro-watch-cap: $CAP" -H "x-wendro-watch-ts: $ts" -H "x-wendro-watch-nonce: $NONCE" \
    -H "x-wendro-watch-sig: $SIG" --data-binary "@$root/speech.ogg" "$base/transcribe")
  BODY=$(cat "$root/out")
  RESPSIG=$(grep -i '^x-wendro-watch-resp-sig:' "$root/headers" | sed 's/^[^:]*: *//' | tr -d '\r')
  expect 'transcribed recording' 200 '{"text":"heard '
  check_signed 'transcribed recording'
  heard=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["text"].split()[1])' "$BODY")
  (( heard > 32000 && heard % 2 == 0 )) || fail "the endpoint heard $heard bytes of audio"
  kill "$endpoint_pid" 2>/dev/null
  wait "$endpoint_pid" 2>/dev/null
  rm -f "$voice_dir/config.json"
else
  echo "note: espeak-ng or ffmpeg is missing; the recording transcription is not checked" >&2
fi

# ---- an agent waiting for a permission: listed, approved once, its conversation read ----------
mkdir -p "$root/agent-work"
agent=$(python3 "$here/ws_agent.py" "$port" "$token" "$root/agent-work" "perm") || fail "no agent created"
pending=
for _ in $(seq 1 300); do
  request GET "/api/watch/v1/agents/$agent/pending" ''
  [[ $BODY == *'"request_id"'* ]] && { pending=$BODY; break; }
  sleep 0.1
done
[[ -n $pending ]] || fail "the permission request was never listed: $BODY"
expect pending 200 '"tool_name":"Bash","summary":"Bash: ls","questions":[],"truncated":false,"complete":true'
check_signed pending
request_id=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["requests"][0]["request_id"])' "$pending")
digest=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["requests"][0]["digest"])' "$pending")
request GET /api/watch/v1/overview ''
expect 'waiting agent' 200 '"attention":{"reason":"permission","prompt":"Bash: ls"}'

approve() { printf '{"items":[{"request_id":"%s","digest":"%s"}]}' "$request_id" "$1"; }
stale=$(printf '%s' "$digest" | tr '0-9a-f' '1-9a-f0')
request POST "/api/watch/v1/agents/$agent/approve" "$(approve "$stale")" -H 'content-type: application/json'
expect 'stale digest' 409 '"error":"changed"'
request POST "/api/watch/v1/agents/$agent/approve" "$(approve "$digest")" -H 'content-type: text/plain'
expect 'approve as text' 415 'send application/json'
request POST "/api/watch/v1/agents/$agent/approve" "$(approve "$digest")" -H 'content-type: application/json'
expect approve 200 '{"ok":true}'
check_signed approve
request POST "/api/watch/v1/agents/$agent/approve" "$(approve "$digest")" -H 'content-type: application/json'
expect 'approved twice' 409 '"error":"not_pending"'

replied=
for _ in $(seq 1 300); do
  request GET "/api/watch/v1/agents/$agent/messages" ''
  [[ $BODY == *'"role":"assistant","text":"echo: '* ]] && { replied=1; break; }
  sleep 0.1
done
[[ -n $replied ]] || fail "the agent's reply after the approval was never shown: $BODY"
[[ $BODY == '{"messages":[{"role":"user","text":"perm"'* ]] || fail "messages: $BODY"
check_signed messages
request GET "/api/watch/v1/agents/$agent/pending" ''
expect 'nothing pending' 200 '{"requests":[]}'

# ---- scopes ----------------------------------------------------------------------------------
load_token "$readonly_token"
request GET /api/watch/v1/overview ''
expect 'read-only overview' 200 '"caps":["read"]'
request POST "/api/watch/v1/terminals/$session/input" "$input" -H 'content-type: application/json'
expect 'read-only typing' 401 '"error":"unauthorized"'
check_signed 'read-only typing'
request POST "/api/watch/v1/agents/$agent/approve" "$(approve "$digest")" -H 'content-type: application/json'
expect 'read-only approving' 401 '"error":"unauthorized"'
check_signed 'read-only approving'
request GET "/api/watch/v1/agents/$agent/messages" ''
expect 'read-only messages' 200 '"messages":['
load_token "$full"

# ---- refusals before the signature is proven: unsigned, audited as the table says ------------
audit_count() { grep -c "$1" "$root/audit.log" 2>/dev/null || true; }
refuse() {  # what status body [request args...]
  local what=$1 status=$2 body=$3
  shift 3
  request "$@"
  expect "$what" "$status" "$body"
  check_unsigned "$what"
}
refuse origin 403 forbidden_origin GET /api/watch/v1/health '' -H 'origin: null'
refuse host 421 misdirected GET /api/watch/v1/health '' -H 'host: example.com'
refuse 'trailing slash' 404 'no such route' GET /api/watch/v1/health/ ''
refuse 'percent escape' 404 'no such route' GET /api/watch/v1/%68ealth ''
refuse 'agent id' 400 'invalid agent id' GET /api/watch/v1/agents/nope/pending ''
refuse 'terminal id' 400 'invalid terminal id' GET /api/watch/v1/terminals/nope/screen ''
refuse 'POST overview' 405 method_not_allowed POST /api/watch/v1/overview ''
refuse 'json route as text' 415 'send application/json' POST "/api/watch/v1/agents/$agent/message" '{}' \
  -H 'content-type: text/plain'
refuse 'recording as json' 415 'send audio/ogg' POST /api/watch/v1/transcribe 'x' -H 'content-type: application/json'
big=$(head -c 65537 /dev/zero | tr '\0' 'a')
refuse 'body too large' 413 payload_too_large POST "/api/watch/v1/agents/$agent/message" "$big" \
  -H 'content-type: application/json'

before=$(audit_count 'watch_')
STATUS=$(curl -s -o "$root/out" -w '%{http_code}' "$base/health" -H "x-wendro-watch-cap: $CAP")
[[ $STATUS == 401 ]] || fail "missing headers: $STATUS"
[[ $(audit_count 'watch_') == "$before" ]] || fail "a request missing headers was audited"

# Each authentication failure is audited with its reason (the device only sees 401).
check_reason() {  # reason what
  local reason=$1
  shift
  local before
  before=$(audit_count "watch_$reason")
  refuse "$reason" 401 '"error":"unauthorized"' "$@"
  [[ $(audit_count "watch_$reason") -gt $before ]] || fail "no audit entry watch_$reason"
}
saved_cap=$CAP
CAP=${CAP:0:10}x${CAP:11}
check_reason capability GET /api/watch/v1/health ''
CAP=$saved_cap
PRESET_TS=$(( $(now_ms) - 60500 )) check_reason stale GET /api/watch/v1/health ''
PRESET_TS=0$(now_ms)0000 check_reason stale GET /api/watch/v1/health ''
PRESET_NONCE=$(head -c 15 /dev/urandom | b64url) check_reason malformed GET /api/watch/v1/health ''
SIGN=0 check_reason signature GET /api/watch/v1/health ''
request GET /api/watch/v1/health ''
expect 'fresh after failures' 200 '"ok":true'
replayed_nonce=$NONCE
PRESET_NONCE=$replayed_nonce check_reason replay GET /api/watch/v1/health ''

# Revoked: the next request is refused.
readonly_id=$("$wendro" watch-token list 2>/dev/null | awk '/watch/ {print $1; exit}')
if [[ -n $readonly_id ]]; then
  "$wendro" watch-token revoke "$readonly_id" >/dev/null 2>&1 || fail "revoke $readonly_id"
  load_token "$readonly_token"
  check_reason revoked GET /api/watch/v1/overview ''
  load_token "$full"
else
  fail "watch-token list shows no token: $("$wendro" watch-token list 2>&1)"
fi

# ---- a flood of badly signed requests from one address ---------------------------------------
# The address is blocked after ten failures; the node keeps serving others, and the log does not
# grow with the flood.
log_lines_before=$(wc -l <"$root/daemon.log")
python3 - "$port" "$CAP" <<'PY' || fail "flood: $(tail -5 "$root/daemon.log")"
import http.client, sys, threading, time
port, cap = int(sys.argv[1]), sys.argv[2]
done = threading.Event()
latencies = []

def health():
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    while not done.is_set():
        start = time.monotonic()
        conn.request("GET", "/health")
        conn.getresponse().read()
        latencies.append(time.monotonic() - start)
        time.sleep(0.01)

watcher = threading.Thread(target=health)
watcher.start()
statuses = {}
conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
for i in range(10000):
    conn.request("GET", "/api/watch/v1/health", headers={
        "x-wendro-watch-cap": cap, "x-wendro-watch-ts": str(int(time.time() * 1000)),
        "x-wendro-watch-nonce": "AAAAAAAAAAAAAAAAAAAAAA%04d" % (i % 10000), "x-wendro-watch-sig": "bad"})
    r = conn.getresponse()
    r.read()
    statuses[r.status] = statuses.get(r.status, 0) + 1
done.set()
watcher.join()
latencies.sort()
p99 = latencies[int(len(latencies) * 0.99) - 1] * 1000
print(f"flood: statuses {statuses}, /health samples {len(latencies)}, p99 {p99:.1f} ms")
ok = statuses.get(429, 0) >= 9980 and p99 < 50
sys.exit(0 if ok else 1)
PY
log_growth=$(( $(wc -l <"$root/daemon.log") - log_lines_before ))
(( log_growth < 100 )) || fail "the flood wrote $log_growth log lines"
[[ $(audit_count auth_rate_limited) -ge 1 ]] || fail "no auth_rate_limited audit entry"

if (( failures )); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all watch API checks passed"
