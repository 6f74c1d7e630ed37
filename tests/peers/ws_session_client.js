// An outside WebSocket client for the connection tests: connects to the node's /ws, sends
// `auth` with the given token, then each further argument as one text message once the node
// has answered the one before; prints every ping ("ping <hex payload>"), text message and
// binary frame ("binary <first byte>") on its own line, and exits after 3 s of quiet.
// Exit 77 when the ws package is missing (the test reports itself skipped).
let WebSocket;
try {
  WebSocket = require('ws');
} catch (e) {
  console.error('the npm ws package is missing: run scripts/install-deps.sh');
  process.exit(77);
}
const [url, token, ...requests] = process.argv.slice(2);
const ws = new WebSocket(url);
let quiet;
const rearm = () => {
  clearTimeout(quiet);
  quiet = setTimeout(() => {
    ws.close();
    process.exit(0);
  }, 3000);
};
ws.on('open', () => {
  rearm();
  ws.send(JSON.stringify({ type: 'auth', token, client_name: 'node ws' }));
});
ws.on('ping', (data) => {
  rearm();
  process.stdout.write('ping ' + data.toString('hex') + '\n');
});
ws.on('message', (data, binary) => {
  rearm();
  if (binary) {
    process.stdout.write('binary ' + data[0] + '\n');
    return;
  }
  process.stdout.write(data.toString() + '\n');
  const next = requests.shift();
  if (next !== undefined) ws.send(next);
});
ws.on('error', (e) => {
  console.error('websocket error: ' + e.message);
  process.exit(3);
});
