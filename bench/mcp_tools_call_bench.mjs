// Round trips of `tools/call` through the MCP SDK client: `wendro mcp` reading a shell session
// of a real daemon with `wendro_read_session` (the lookup's two lists, then the screen).
//
// usage: WENDRO_BIN=build/bench/client/wendro WENDROD_BIN=build/bench/daemon/wendrod \
//          node bench/mcp_tools_call_bench.mjs [calls]
// Needs the SDK installed in tests/mcp (scripts/install-deps.sh). Prints p50, p99 and max in ms.
import { performance } from 'node:perf_hooks';
import { SERVERS, connectClient, startDaemon } from '../tests/mcp/support.mjs';

const calls = Number(process.argv[2] ?? 1000);
const warmup = 50;

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

const daemon = await startDaemon();
let client;
try {
  const session = await daemon.openShell();
  client = await connectClient(SERVERS.full, daemon.env);
  const once = async (args) => {
    const started = performance.now();
    const result = await client.callTool({ name: 'wendro_read_session', arguments: args });
    const took = performance.now() - started;
    if (result.isError) throw new Error(`wendro_read_session failed: ${result.content[0].text}`);
    return took;
  };
  for (const [label, args] of [['by id, 30 rows', { session, rows: 30 }],
                               ['by id prefix, 200 rows', { session: session.slice(0, 8), rows: 200 }]]) {
    for (let i = 0; i < warmup; ++i) await once(args);
    const times = [];
    for (let i = 0; i < calls; ++i) times.push(await once(args));
    times.sort((a, b) => a - b);
    const f = (v) => v.toFixed(2);
    console.log(`wendro_read_session ${label}: ${calls} calls, p50 ${f(percentile(times, 50))} ms, ` +
                `p99 ${f(percentile(times, 99))} ms, max ${f(times.at(-1))} ms`);
  }
} finally {
  await client?.close();
  await daemon.stop();
}
