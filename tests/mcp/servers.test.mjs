// The four stdio tool servers with no daemon: the SDK client's handshake, lists and pings,
// tool calls that fail on the connection, and the raw lines the SDK never sends.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { SERVERS, clientEnv, connectClient, freePort, rawLines, rssKib, wendro } from './support.mjs';

const AGENT_ID = '00000000-0000-4000-8000-0000000000a0';
const LISTS = [
  { server: 'full', name: 'wendro', first: 'wendro_lessons', last: 'wendro_app_perf', count: 99 },
  { server: 'team', env: { WENDRO_TEAM_ID: AGENT_ID, WENDRO_SESSION_ID: AGENT_ID }, name: 'wendro-team', first: 'team_status', last: 'team_inbox', count: 13 },
  { server: 'report', name: 'wendro-report', first: 'report_post', last: 'report_list', count: 4 },
  { server: 'agent', env: { WENDRO_AGENT_ID: AGENT_ID }, name: 'wendro-agent-context', first: 'wendro_set_agent_title',
    last: 'wendro_close_teammate', count: 13 },
  { server: 'agent', label: 'agent (assistant)', env: { WENDRO_AGENT_ID: AGENT_ID, WENDRO_AGENT_KIND: 'assistant' }, name: 'wendro-agent-context',
    first: 'wendro_set_agent_title', last: 'wendro_propose_action', count: 33 },
];

async function noDaemonEnv(extra) {
  return clientEnv({ WENDRO_HOST: '127.0.0.1', WENDRO_PORT: String(await freePort()), WENDRO_TOKEN: 'no-daemon-token-123', ...extra });
}

test('every server answers the SDK client with no daemon running', async (t) => {
  for (const c of LISTS) {
    await t.test(c.label ?? c.server, async () => {
      const client = await connectClient(SERVERS[c.server], await noDaemonEnv(c.env));
      try {
        assert.equal(client.getServerVersion().name, c.name);
        await client.ping();
        const { tools } = await client.listTools();
        assert.equal(tools.length, c.count);
        if (c.first) assert.equal(tools[0].name, c.first);
        if (c.last) assert.equal(tools.at(-1).name, c.last);
        for (const tool of tools) assert.equal(tool.inputSchema.type, 'object');
        const name = c.first;
        const result = await client.callTool({ name, arguments: c.args ?? {} });
        assert.equal(result.isError, true);
        assert.equal(result.content.length, 1);
        assert.match(result.content[0].text, /^error: connecting to Wendro daemon/);
      } finally {
        await client.close();
      }
    });
  }
});

test('team tool list: required members only where arguments are mandatory', async () => {
  const client = await connectClient(SERVERS.team, await noDaemonEnv());
  try {
    const { tools } = await client.listTools();
    const required = Object.fromEntries(tools.filter((t) => t.inputSchema.required).map((t) => [t.name, t.inputSchema.required]));
    assert.deepEqual(required, {
      team_send: ['to', 'message'], team_broadcast: ['message'], team_assign: ['prompt'], team_handoff: ['prompt'],
      team_report_result: ['success'], team_refresh_context: ['carryover'],
    });
    const status = tools.find((t) => t.name === 'team_status');
    assert.deepEqual(status.inputSchema, { type: 'object', properties: {} });
  } finally {
    await client.close();
  }
});

test('a tool server without a token does not start', () => {
  // The agents' own servers take only the session token; the report server would take the
  // local daemon's, and there is none here.
  const expected = {
    team: /^error: team mcp needs WENDRO_TOKEN/,
    agent: /^error: agent mcp needs WENDRO_TOKEN/,
    report: /^error: a daemon token is required for report: /,
  };
  for (const [server, message] of Object.entries(expected)) {
    const run = rawLines(SERVERS[server], '', clientEnv({ WENDRO_PORT: '1' }));
    assert.equal(run.status, 1, server);
    assert.match(run.stderr, message, server);
  }
});

const RAW_CASES = [
  { what: 'blank lines and spaces', input: '\n   \n\t\n', out: [] },
  { what: 'initialize without params', input: '{"id":1,"method":"initialize"}\n',
    out: ['{"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"wendro","version":"VERSION"}}}'] },
  { what: 'initialize echoes a text version, not a number', input: '{"id":1,"method":"initialize","params":{"protocolVersion":"1999-01-01"}}\n{"id":2,"method":"initialize","params":{"protocolVersion":7}}\n',
    match: [/"protocolVersion":"1999-01-01"/, /"protocolVersion":"2024-11-05"/] },
  { what: 'null id, string id, blanks around', input: '  {"id":null,"method":"ping"}  \n{"method":"ping","id":"a"}\n',
    out: ['{"id":null,"jsonrpc":"2.0","result":{}}', '{"id":"a","jsonrpc":"2.0","result":{}}'] },
  { what: 'an object id is answered, its keys in order like every object', input: '{"id":{"z":1,"a":[2]},"method":"ping"}\n',
    out: ['{"id":{"a":[2],"z":1},"jsonrpc":"2.0","result":{}}'] },
  { what: 'notifications get no answer', input: '{"method":"notifications/initialized"}\n{"method":"ping"}\n[1,2]\n', out: [] },
  { what: 'the initialized notification sent with an id', input: '{"id":5,"method":"notifications/initialized"}\n',
    out: ['{"error":{"code":-32601,"message":"method not found: notifications/initialized"},"id":5,"jsonrpc":"2.0"}'] },
  { what: 'a numeric method', input: '{"id":6,"method":12}\n',
    out: ['{"error":{"code":-32601,"message":"method not found: "},"id":6,"jsonrpc":"2.0"}'] },
  { what: 'malformed JSON is skipped and the next line served', input: '{"id":1,\nnot json\n{"id":7,"method":"ping"}\n',
    out: ['{"id":7,"jsonrpc":"2.0","result":{}}'], stderr: /wendro mcp: dropping unparseable line/ },
  { what: 'CRLF endings and a last line without one', input: '{"id":1,"method":"ping"}\r\n{"id":2,"method":"ping"}',
    out: ['{"id":1,"jsonrpc":"2.0","result":{}}', '{"id":2,"jsonrpc":"2.0","result":{}}'] },
  { what: 'a tool call with null arguments still answers a tool result', input: '{"id":8,"method":"tools/call","params":{"name":"nope","arguments":null}}\n',
    match: [/^\{"id":8,"jsonrpc":"2.0","result":\{"content":\[\{"text":"error: unknown tool: nope","type":"text"\}\],"isError":true\}\}$/] },
];

test('raw lines over a pipe', async (t) => {
  const version = rawLines(['version'], '', clientEnv({})).out.match(/\d+\.\d+\.\d+/)?.[0];
  for (const c of RAW_CASES) {
    await t.test(c.what, () => {
      const run = rawLines(SERVERS.full, c.input, clientEnv({ WENDRO_PORT: '1' }));
      assert.equal(run.status, 0, run.stderr);
      if (c.out) assert.deepEqual(run.lines, c.out.map((l) => l.replace('VERSION', version)));
      if (c.match) c.match.forEach((re, i) => assert.match(run.lines[i], re));
      if (c.stderr) assert.match(run.stderr, c.stderr);
    });
  }
});

test('input that is not UTF-8 ends the server with an error', () => {
  const input = Buffer.concat([Buffer.from('{"id":1,"method":"ping"}\n{"id":2,"method":"p\xff'), Buffer.from([0xff]), Buffer.from('"}\n')]);
  const run = rawLines(SERVERS.team, input, clientEnv({ WENDRO_TOKEN: 'x', WENDRO_PORT: '1' }));
  assert.deepEqual(run.lines, ['{"id":1,"jsonrpc":"2.0","result":{}}']);
  assert.equal(run.status, 1);
  assert.match(run.stderr, /UTF-8/);
});

test('a 64 MiB line is skipped and the next request served', () => {
  const big = Buffer.alloc(64 << 20, 'x');
  const input = Buffer.concat([Buffer.from('{"id":1,"method":"ping","pad":"'), big, Buffer.from('\n{"id":2,"method":"ping"}\n')]);
  const run = rawLines(SERVERS.full, input, clientEnv({ WENDRO_PORT: '1' }));
  assert.equal(run.status, 0, run.stderr);
  assert.deepEqual(run.lines, ['{"id":2,"jsonrpc":"2.0","result":{}}']);
});

test('10,000 requests written while no reply is read leave memory bounded', async () => {
  // The sanitizer's quarantine would hold every freed reply; memory of our own is what counts.
  const asan = [process.env.ASAN_OPTIONS, 'quarantine_size_mb=1'].filter(Boolean).join(':');
  const env = clientEnv({ WENDRO_PORT: '1', ASAN_OPTIONS: asan });
  const child = spawn(wendro, SERVERS.full, { env, stdio: ['pipe', 'pipe', 'ignore'] });
  // The resident size once the server runs (a sanitizer build starts large), then with the
  // replies backed up in the pipe.
  await new Promise((r) => setTimeout(r, 700));
  const start = rssKib(child.pid, 'VmRSS');
  child.stdout.pause();
  const request = '{"id":1,"method":"tools/list"}\n';
  let written = 0;
  // The server stops reading once its replies fill the pipe; the writes back up here, not there.
  const writer = (async () => {
    while (written < 10000) {
      if (!child.stdin.write(request)) await new Promise((r) => setTimeout(r, 5));
      written++;
    }
    child.stdin.end();
  })();
  await new Promise((r) => setTimeout(r, 1500));
  const held = rssKib(child.pid, 'VmRSS');
  let lines = 0, tail = '';
  child.stdout.on('data', (d) => {
    const text = tail + d.toString();
    const parts = text.split('\n');
    tail = parts.pop();
    lines += parts.length;
  });
  child.stdout.resume();
  await writer;
  const status = await new Promise((r) => child.once('exit', r));
  assert.equal(status, 0);
  assert.equal(lines, 10000);
  assert.ok(held - start < 32 * 1024, `resident ${start} KiB at start, ${held} KiB while replies were not read`);
});

test('the guide and the manual answer without a daemon', async () => {
  const client = await connectClient(SERVERS.full, await noDaemonEnv());
  try {
    const call = async (name, args) => {
      const r = await client.callTool({ name, arguments: args });
      return { isError: r.isError, text: r.content[0].text };
    };
    const guide = await call('wendro_guide', { topic: ' MCP ' });
    assert.equal(guide.isError, false, guide.text);
    assert.match(guide.text, /^# Wendro MCP servers\n/);
    assert.deepEqual(await call('wendro_guide', { topic: 'setups' }), { isError: true, text: "error: unknown guide topic 'setups'" });
    const found = await call('wendro_docs_search', { query: 'pairing code', limit: 2 });
    assert.equal(found.isError, false, found.text);
    assert.equal(found.text.match(/\n  https:\/\/wendro\.dev\/docs\//g).length, 2, found.text);
    const page = await call('wendro_docs_read', { page: '/tasks.md' });
    assert.match(page.text, /^Source: https:\/\/wendro\.dev\/docs\/tasks\n\n# Tasks\n/);
    assert.deepEqual(await call('wendro_docs_read', { section: 'x' }), { isError: true, text: 'error: page is required' });
    const help = await call('wendro_cli_help', { command: 'agents vars' });
    assert.match(help.text, /^Show or change template variables/);
  } finally {
    await client.close();
  }
});

test('an action proposal is checked before the daemon is reached', async () => {
  const cases = [
    { env: {}, args: { action: { type: 'run_task', task_id: AGENT_ID }, summary: 's' }, text: 'error: WENDRO_AGENT_ID is not set' },
    { args: { summary: 's' }, text: 'error: action is required' },
    { args: { action: null, summary: 's' }, text: /^error: action does not match any action type; see this tool's description: / },
    { args: { action: { type: 'run_task', task_id: AGENT_ID }, summary: '  ' }, text: 'error: summary is required' },
    { args: { action: { type: 'run_task', task_id: AGENT_ID }, summary: 'run it' }, text: /^error: connecting to Wendro daemon/ },
  ];
  for (const c of cases) {
    const env = await noDaemonEnv({ WENDRO_AGENT_KIND: 'assistant', ...(c.env ?? { WENDRO_AGENT_ID: AGENT_ID }) });
    const client = await connectClient(SERVERS.agent, env);
    try {
      const result = await client.callTool({ name: 'wendro_propose_action', arguments: c.args });
      assert.equal(result.isError, true);
      if (typeof c.text === 'string') assert.equal(result.content[0].text, c.text);
      else assert.match(result.content[0].text, c.text);
    } finally {
      await client.close();
    }
  }
});

test('the agent program tools check their arguments before the daemon is reached', async () => {
  const cases = [
    { name: 'wendro_agent_clis', args: { node: 7 }, text: 'error: node must be a node name or id' },
    { name: 'wendro_agent_clis_auto_update', args: { enabled: 'yes' }, text: 'error: enabled is required: true or false' },
    { name: 'wendro_agent_clis_update', args: { node: '  ' }, text: /^error: connecting to Wendro daemon/ },
  ];
  const client = await connectClient(SERVERS.full, await noDaemonEnv({}));
  try {
    for (const c of cases) {
      const result = await client.callTool({ name: c.name, arguments: c.args });
      assert.equal(result.isError, true, c.name);
      if (typeof c.text === 'string') assert.equal(result.content[0].text, c.text);
      else assert.match(result.content[0].text, c.text);
    }
  } finally {
    await client.close();
  }
});

test('the factory file and share tools reach the daemon before they read their arguments', async () => {
  const client = await connectClient(SERVERS.full, await noDaemonEnv({}));
  try {
    for (const [name, args] of [['wendro_factory_file_read', { overlay: 'Rules' }], ['wendro_factory_share_revoke', {}]]) {
      const result = await client.callTool({ name, arguments: args });
      assert.equal(result.isError, true, name);
      assert.match(result.content[0].text, /^error: connecting to Wendro daemon/, name);
    }
  } finally {
    await client.close();
  }
});

test('team mcp --help answers the probe the daemon runs before starting a team', () => {
  const run = rawLines(SERVERS.team.concat('--help'), '', clientEnv({}));
  assert.equal(run.status, 0, run.stderr);
  assert.match(run.out, /^Serve team coordination tools over MCP \(stdio\)/);
});
