// The npm `ws` client as a terminal output reader for bench/terminal_output.py: connects to the
// node's /ws, authenticates with the given token, attaches to the session and writes the
// output bytes of every binary output frame (joined output parts included) to standard output,
// once per sequence number, until it is killed. A `resync_required` is reported on standard
// error: the bytes it stands for never reach standard output, so the round is not byte-exact.
// Run with NODE_PATH naming a folder that holds the `ws` package (tests/peers/node_modules).
const WebSocket = require('ws');

const [url, token, session] = process.argv.slice(2);
const ws = new WebSocket(url, { perMessageDeflate: false });
let lastSeq = -1n;
let parts = [];

ws.on('open', () => {
  ws.send(JSON.stringify({ type: 'auth', token, client_name: 'bench ws' }));
});
ws.on('message', (data, binary) => {
  if (!binary) {
    const text = data.toString();
    if (text.includes('"auth_result"')) ws.send(JSON.stringify({ type: 'attach', session_id: session }));
    if (text.includes('"resync_required"')) process.stderr.write('resync_required\n');
    return;
  }
  const kind = data[0];
  if ((kind !== 1 && kind !== 5) || data.length < 25) return;
  const seq = data.readBigUInt64BE(17);
  const payload = data.subarray(25);
  if (kind === 5) {
    parts.push(Buffer.from(payload));
    return;
  }
  const whole = parts.length ? Buffer.concat([...parts, payload]) : payload;
  parts = [];
  if (seq <= lastSeq) return;
  lastSeq = seq;
  process.stdout.write(whole);
});
ws.on('close', () => process.exit(0));
ws.on('error', (e) => {
  process.stderr.write('ws error: ' + e.message + '\n');
  process.exit(1);
});
