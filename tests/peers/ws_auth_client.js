// An outside WebSocket client: connects to the node's /ws, sends one `auth` with the given
// token, prints the node's first reply on standard output and exits. Exit 77 when the ws
// package is missing (the test reports itself skipped).
let WebSocket;
try {
  WebSocket = require('ws');
} catch (e) {
  console.error('the npm ws package is missing: run scripts/install-deps.sh');
  process.exit(77);
}
const [url, token] = process.argv.slice(2);
const ws = new WebSocket(url);
const timer = setTimeout(() => {
  console.error('no reply within 10 s');
  process.exit(2);
}, 10000);
ws.on('open', () => ws.send(JSON.stringify({ type: 'auth', token, client_name: 'node ws' })));
ws.on('message', (data) => {
  clearTimeout(timer);
  process.stdout.write(data.toString() + '\n');
  ws.close();
  process.exit(0);
});
ws.on('error', (e) => {
  console.error('websocket error: ' + e.message);
  process.exit(3);
});
