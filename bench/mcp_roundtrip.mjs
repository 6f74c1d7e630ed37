// `tools/call` round trips through the MCP SDK client: `wendro mcp` calling a cheap
// daemon-backed tool (`wendro_list_tasks` on a daemon with no tasks: one connection, sign-in
// and request per call) beside the SDK's own minimal stdio server answering a tool at once.
//
// usage: WENDRO_BIN=build/release/client/wendro WENDROD_BIN=build/release/daemon/wendrod \
//          node bench/mcp_roundtrip.mjs [calls]
// Needs the SDK installed in tests/mcp (scripts/install-deps.sh). Prints calls per second of
// each and their ratio (the goal is at least 0.5), and the processor time a call costs each
// process that serves it (user and system, from /proc): where the time of a call goes.
// With WENDRO_BASE_BIN naming another build's wendro, its `wendro mcp` is timed in the same
// run against the same daemon, in blocks alternating with the others: a change and what it
// started from, measured under one load.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { performance } from 'node:perf_hooks';
import { SERVERS, connectClient, startDaemon } from '../tests/mcp/support.mjs';
import { Client } from '../tests/mcp/node_modules/@modelcontextprotocol/sdk/dist/esm/client/index.js';
import { StdioClientTransport } from '../tests/mcp/node_modules/@modelcontextprotocol/sdk/dist/esm/client/stdio.js';

const calls = Number(process.argv[2] ?? 2000);
const warmup = 50;
const here = dirname(fileURLToPath(import.meta.url));

// The calls go in alternating blocks, each server's time summed over its blocks: both see the
// same load of the machine, which on a shared one changes faster than a run of 2,000 calls.
const blocks = 10;

// A process's user and system time so far, in microseconds (Linux only; 0 elsewhere).
const ticksPerSecond = 100;  // USER_HZ, fixed at 100 on Linux
function cpuMicros(pid) {
  try {
    const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return ((Number(fields[11]) + Number(fields[12])) * 1e6) / ticksPerSecond;
  } catch {
    return 0;
  }
}

async function rates(servers) {
  const once = async ({ client, name, args }) => {
    const result = await client.callTool({ name, arguments: args });
    if (result.isError) throw new Error(`${name} failed: ${result.content[0].text}`);
  };
  for (const s of servers) for (let i = 0; i < warmup; ++i) await once(s);
  const spent = servers.map(() => 0);
  // Per server, the processor time of each process that serves it, summed over its blocks.
  const used = servers.map((s) => s.pids.map(() => 0));
  for (let b = 0; b < blocks; ++b) {
    for (const [k, s] of servers.entries()) {
      const before = s.pids.map(cpuMicros);
      const started = performance.now();
      for (let i = 0; i < calls / blocks; ++i) await once(s);
      spent[k] += performance.now() - started;
      s.pids.forEach((pid, j) => { used[k][j] += cpuMicros(pid) - before[j]; });
    }
  }
  return servers.map((_, k) => ({ rate: calls / (spent[k] / 1000), perCall: used[k].map((us) => us / calls) }));
}

// The daemon logs to a file: read through a pipe, its lines would cost this process, which
// times both servers, during the daemon's blocks alone.
const daemon = await startDaemon({ logToFile: true });
let wendroClient, sdkClient, baseClient;
try {
  wendroClient = await connectClient(SERVERS.full, daemon.env);
  sdkClient = new Client({ name: 'wendro-bench', version: '1.0.0' });
  await sdkClient.connect(new StdioClientTransport({ command: process.execPath,
                                                     args: [join(here, '..', 'tests', 'mcp', 'sdk_minimal_server.mjs')] }));
  const servers = [{ client: sdkClient, name: 'echo', args: {}, pids: [sdkClient.transport.pid] },
                   { client: wendroClient, name: 'wendro_list_tasks', args: {},
                     pids: [wendroClient.transport.pid, daemon.pid] }];
  if (process.env.WENDRO_BASE_BIN) {
    baseClient = new Client({ name: 'wendro-bench-base', version: '1.0.0' });
    await baseClient.connect(new StdioClientTransport({ command: process.env.WENDRO_BASE_BIN, args: SERVERS.full,
                                                        env: daemon.env, stderr: 'pipe' }));
    servers.push({ client: baseClient, name: 'wendro_list_tasks', args: {}, pids: [baseClient.transport.pid, daemon.pid] });
  }
  const [sdk, ours, base] = await rates(servers);
  const f = (v) => v.toFixed(0);
  const line = (label, r) => `${label}: ${calls} calls, ${f(r.rate)}/s ` +
                             `(wendro mcp ${f(r.perCall[0])} us, wendrod ${f(r.perCall[1])} us CPU a call)`;
  console.log(`SDK minimal server: ${calls} calls, ${f(sdk.rate)}/s (server ${f(sdk.perCall[0])} us CPU a call)`);
  console.log(line('wendro mcp wendro_list_tasks', ours));
  console.log(`ratio: ${(ours.rate / sdk.rate).toFixed(2)}`);
  if (base) {
    console.log(line('base wendro mcp wendro_list_tasks', base));
    console.log(`base ratio: ${(base.rate / sdk.rate).toFixed(2)}`);
  }
} finally {
  await baseClient?.close();
  await sdkClient?.close();
  await wendroClient?.close();
  await daemon.stop();
}
