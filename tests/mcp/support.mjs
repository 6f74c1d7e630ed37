// What the tool server tests share: the built programs, the SDK client, a free loopback port,
// a raw line driver over a pipe, and a real daemon in a folder of its own.
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, closeSync, copyFileSync, symlinkSync, mkdtempSync, openSync, readFileSync, readdirSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const wendro = process.env.WENDRO_BIN;
export const wendrod = process.env.WENDROD_BIN;
if (!wendro) throw new Error('WENDRO_BIN must name the built wendro program');

let sdk;
try {
  sdk = {
    ...(await import('@modelcontextprotocol/sdk/client/index.js')),
    ...(await import('@modelcontextprotocol/sdk/client/stdio.js')),
  };
} catch (e) {
  throw new Error(`the MCP SDK is not installed in tests/mcp (run scripts/install-deps.sh): ${e.message}`);
}

export const SERVERS = {
  full: ['mcp'],
  agent: ['agent', 'mcp'],
  team: ['team', 'mcp'],
  report: ['report', 'mcp'],
};

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The homes made for clients, removed when the test process ends so no run leaves them behind.
const clientHomes = [];
process.on('exit', () => {
  for (const home of clientHomes) rmSync(home, { recursive: true, force: true });
});

// An environment of our own: the SDK would otherwise pass only its default variables.
export function clientEnv(extra) {
  const home = mkdtempSync(join(tmpdir(), 'wendro-mcp-home-'));
  clientHomes.push(home);
  return { PATH: process.env.PATH, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), WENDRO_LOG: 'warn', ...extra };
}

export async function connectClient(args, env) {
  const transport = new sdk.StdioClientTransport({ command: wendro, args, env, stderr: 'pipe' });
  const client = new sdk.Client({ name: 'wendro-tests', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

// Runs a server over raw lines: writes `input` (text or bytes), closes its input, and gives
// the response lines, the exit status and what it wrote on standard error.
export function rawLines(args, input, env) {
  const run = spawnSync(wendro, args, { input, env, maxBuffer: 1 << 30 });
  const out = run.stdout.toString('utf8');
  const lines = out.split('\n');
  if (lines.at(-1) === '') lines.pop();
  return { lines, status: run.status, stderr: run.stderr.toString('utf8'), out };
}

export function rssKib(pid, field = 'VmHWM') {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const match = status.match(new RegExp(`${field}:\\s+(\\d+) kB`));
  return match ? Number(match[1]) : 0;
}

function endProcessesNaming(text) {
  for (const pid of readdirSync('/proc')) {
    if (!/^\d+$/.test(pid) || Number(pid) === process.pid) continue;
    let cmdline;
    try { cmdline = readFileSync(`/proc/${pid}/cmdline`, 'utf8'); } catch { continue; }
    if (!cmdline.includes(text)) continue;
    try { process.kill(Number(pid), 'SIGKILL'); } catch { /* already gone */ }
  }
}

// The daemon finds its client beside its own program and checks it (its version, that it
// answers `team mcp --help`) before a team starts: a copy of the daemon goes into a folder
// with a link to the built client.
function daemonWithClientBeside(root) {
  const bin = join(root, 'bin');
  mkdirSync(bin);
  copyFileSync(wendrod, join(bin, 'wendrod'));
  chmodSync(join(bin, 'wendrod'), 0o755);
  symlinkSync(wendro, join(bin, 'wendro'));
  return join(bin, 'wendrod');
}

// A real daemon on a free loopback port, in a folder of its own; `clientBeside` lets it start
// agent teams. `logToFile` sends its log to a file in its folder rather than through a pipe
// to this process, which then spends nothing on it (benchmarks time this process). `config`
// (given the daemon's folder) gives TOML appended to its configuration, `env` variables added
// to its environment.
export async function startDaemon({ clientBeside = false, logToFile = false, config: extraConfig = () => '', env: extraEnv = {} } = {}) {
  if (!wendrod) throw new Error('WENDROD_BIN must name the built wendrod program');
  const root = mkdtempSync(join(tmpdir(), 'wendro-mcp-daemon-'));
  const program = clientBeside ? daemonWithClientBeside(root) : wendrod;
  const port = await freePort();
  const token = 'mcp-test-token-0123456789abcdef0123456789';
  mkdirSync(join(root, 'config'));
  const config = join(root, 'config', 'config.toml');
  writeFileSync(config, `bind = "127.0.0.1"\nport = ${port}\ntoken = "${token}"\n${extraConfig(root)}`, { mode: 0o600 });
  const env = { PATH: process.env.PATH, HOME: root, XDG_DATA_HOME: join(root, 'xdg-data'),
                XDG_CONFIG_HOME: join(root, 'xdg-config'), NO_COLOR: '1', WENDRO_LOG: 'info' };
  for (const name of ['ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS'])
    if (process.env[name]) env[name] = process.env[name];
  Object.assign(env, extraEnv);
  const logPath = join(root, 'daemon.log');
  const logFd = logToFile ? openSync(logPath, 'w') : null;
  const child = spawn(program, ['--config', config], { env, stdio: ['ignore', 'ignore', logToFile ? logFd : 'pipe'] });
  if (logFd !== null) closeSync(logFd);
  let piped = '';
  child.stderr?.on('data', (d) => { piped += d.toString(); });
  const log = () => (logToFile ? readFileSync(logPath, 'utf8') : piped);
  const deadline = Date.now() + 30000;
  while (!log().includes('listening: ')) {
    if (child.exitCode !== null) throw new Error(`wendrod ended: ${log()}`);
    if (Date.now() > deadline) throw new Error(`wendrod did not listen: ${log()}`);
    await new Promise((r) => setTimeout(r, 50));
  }
  const clientEnvironment = clientEnv({ WENDRO_HOST: '127.0.0.1', WENDRO_PORT: String(port), WENDRO_TOKEN: token });
  return {
    root, port, token, env: clientEnvironment, log, pid: child.pid,
    // `open` stays attached; the session lives on once its id is printed and the client ends.
    async openShell() {
      const child = spawn(wendro, ['open', '--shell', '/bin/sh', '--dir', root], { env: clientEnvironment });
      let out = '';
      const id = await new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`open printed no id: ${out}`)), 20000);
        const look = (d) => {
          out += d.toString();
          const found = out.match(/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/);
          if (found) { clearTimeout(timer); resolve(found[0]); }
        };
        child.stdout.on('data', look);
        child.stderr.on('data', look);
      });
      child.kill('SIGTERM');
      await new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.once('exit', r)));
      return id;
    },
    // One request over the daemon's WebSocket as an admin client: the first reply of `types`.
    async ask(request, types) {
      const ws = new WebSocket(`ws://127.0.0.1:${port}/ws`);
      const replies = [];
      let wake;
      ws.onmessage = (e) => { replies.push(JSON.parse(e.data)); wake?.(); };
      await new Promise((resolve, reject) => { ws.onopen = resolve; ws.onerror = () => reject(new Error('no WebSocket')); });
      const next = async (wanted) => {
        for (const deadline = Date.now() + 30000; Date.now() < deadline;) {
          const i = replies.findIndex((r) => wanted.includes(r.type));
          if (i >= 0) return replies.splice(i, 1)[0];
          await new Promise((r) => { wake = r; setTimeout(r, 200); });
        }
        throw new Error(`no ${wanted.join('/')} reply: ${JSON.stringify(replies)}`);
      };
      ws.send(JSON.stringify({ type: 'auth', token, client_name: 'mcp tests' }));
      await next(['auth_result']);
      ws.send(JSON.stringify(request));
      const reply = await next(types);
      ws.close();
      return reply;
    },
    // Terminal holders outlive their daemon by design: after the daemon, every process whose
    // command line names this daemon's folder (its holders, their shells) is ended too.
    async stop() {
      child.kill('SIGTERM');
      await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
      endProcessesNaming(root);
      rmSync(root, { recursive: true, force: true });
    },
  };
}
