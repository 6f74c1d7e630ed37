// Lessons end to end against a real daemon: an agent proposes one through the SDK client, the
// user reviews it with `wendro lessons` (pending, approve, list, drop), and the agent reads the
// repository's lessons back through its tool.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { SERVERS, connectClient, startDaemon, wendro } from './support.mjs';

let daemon, client, clone;

before(async () => {
  daemon = await startDaemon();
  client = await connectClient(SERVERS.full, daemon.env);
  clone = join(daemon.root, 'src', 'widgets');
  mkdirSync(clone, { recursive: true });
  for (const args of [['init', '-q'], ['remote', 'add', 'origin', 'https://github.com/acme/widgets.git']])
    assert.equal(spawnSync('git', ['-C', clone, ...args]).status, 0);
});

after(async () => {
  await client?.close();
  await daemon?.stop();
});

async function call(name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  return { isError: result.isError ?? false, text: result.content[0].text };
}

function shell(args) {
  const run = spawnSync(wendro, args, { env: daemon.env, encoding: 'utf8', cwd: daemon.root });
  return { status: run.status, out: run.stdout, err: run.stderr };
}

test('a proposed lesson is reviewed from the shell and read back by the agent', async () => {
  assert.deepEqual(shell(['lessons', 'pending']), { status: 0, out: 'No lessons waiting for review.\n', err: '' });
  assert.deepEqual(await call('wendro_propose_lesson', { title: 'Run the linter', body: ' before pushing ', repo_path: clone }),
    { isError: false, text: 'Proposed. The user will review it in Wendro before it applies.' });

  const pending = shell(['lessons', 'pending']);
  assert.equal(pending.status, 0, pending.err);
  const found = pending.out.match(/^([0-9a-f-]{36})  Run the linter\n    before pushing\n    repo: github\.com\/acme\/widgets  from: (.+)\n$/);
  assert.ok(found, pending.out);
  const id = found[1];

  assert.deepEqual(shell(['lessons', 'approve', id]),
    { status: 0, out: "Approved 'Run the linter' for github.com/acme/widgets.\n", err: '' });
  assert.equal(shell(['lessons', 'pending']).out, 'No lessons waiting for review.\n');
  assert.equal(shell(['lessons', 'list', '--repo', clone]).out, '- Run the linter (github.com/acme/widgets): before pushing\n');
  assert.deepEqual(await call('wendro_lessons', { repo_path: clone }),
    { isError: false, text: '- Run the linter (github.com/acme/widgets): before pushing' });

  assert.deepEqual(shell(['lessons', 'approve', id, '--global']),
    { status: 0, out: "Approved 'Run the linter' for every repository.\n", err: '' });
  assert.equal((await call('wendro_lessons', { repo_path: clone })).text,
    'No lessons for this repository beyond the global ones already in your instructions.');

  assert.deepEqual(shell(['lessons', 'drop', id]), { status: 0, out: "Dropped 'Run the linter'.\n", err: '' });
  assert.deepEqual(shell(['lessons', 'drop', id]), { status: 1, out: '', err: `Error: no lesson ${id}\n` });
  assert.equal(shell(['lessons', 'list', '--repo', clone]).out, 'No lessons recorded for this repository yet.\n');
});

test('a proposal that looks like a secret is refused in both forms', async () => {
  const refusal = 'this looks like it contains a secret; Wendro will not replicate it';
  assert.deepEqual(await call('wendro_propose_lesson', { title: 'Key', body: 'use ghp_0123456789abcdef' }),
    { isError: true, text: `error: ${refusal}` });
  assert.deepEqual(shell(['lessons', 'propose', 'Key', 'use ghp_0123456789abcdef']),
    { status: 1, out: '', err: `Error: ${refusal}\n` });
});
