// `tools/call` round trips through the MCP SDK client: `wendro mcp` calling a cheap
// daemon-backed tool (`wendro_list_tasks` on a daemon with no tasks: one connection, sign-in
// and request per call) beside the SDK's own minimal stdio server answering a tool at once.
//
// usage: WENDRO_BIN=build/release/client/wendro WENDROD_BIN=build/release/daemon/wendrod \
//          node bench/mcp_roundtrip.mjs [calls]
// Needs the SDK installed in tests/mcp (scripts/install-deps.sh). Prints calls per second of
// each and their ratio (the goal is at least 0.5).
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
async function rates(servers) {
  const once = async ({ client, name, args }) => {
    const result = await client.callTool({ name, arguments: args });
    if (result.isError) throw new Error(`${name} failed: ${result.content[0].text}`);
  };
  for (const s of servers) for (let i = 0; i < warmup; ++i) await once(s);
  const spent = servers.map(() => 0);
  for (let b = 0; b < blocks; ++b) {
    for (const [k, s] of servers.entries()) {
      const started = performance.now();
      for (let i = 0; i < calls / blocks; ++i) await once(s);
      spent[k] += performance.now() - started;
    }
  }
  return spent.map((ms) => calls / (ms / 1000));
}

// The daemon logs to a file: read through a pipe, its lines would cost this process, which
// times both servers, during the daemon's blocks alone.
const daemon = await startDaemon({ logToFile: true });
let wendroClient, sdkClient;
try {
  wendroClient = await connectClient(SERVERS.full, daemon.env);
  sdkClient = new Client({ name: 'wendro-bench', version: '1.0.0' });
  await sdkClient.connect(new StdioClientTransport({ command: process.execPath,
                                                     args: [join(here, '..', 'tests', 'mcp', 'sdk_minimal_server.mjs')] }));
  const [sdk, ours] = await rates([{ client: sdkClient, name: 'echo', args: {} },
                                   { client: wendroClient, name: 'wendro_list_tasks', args: {} }]);
  const f = (v) => v.toFixed(0);
  console.log(`SDK minimal server: ${calls} calls, ${f(sdk)}/s`);
  console.log(`wendro mcp wendro_list_tasks: ${calls} calls, ${f(ours)}/s`);
  console.log(`ratio: ${(ours / sdk).toFixed(2)}`);
} finally {
  await sdkClient?.close();
  await wendroClient?.close();
  await daemon.stop();
}
