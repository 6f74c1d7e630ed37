// The team tool server against a real daemon, through the SDK client, in the environment the
// daemon gives a team session: the roster, standing instructions, a merge preview, a message
// to a member no node runs, and a call made outside any team session.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { SERVERS, connectClient, startDaemon, wendro } from './support.mjs';

let daemon, team, client;
const self = randomUUID();

before(async () => {
  daemon = await startDaemon({ clientBeside: true });
  const repo = join(daemon.root, 'repo');
  mkdirSync(repo);
  for (const args of [['init', '-q', '-b', 'main'], ['-c', 'user.email=t@t', '-c', 'user.name=t', 'commit', '-q', '--allow-empty', '-m', 'first']])
    assert.equal(spawnSync('git', ['-C', repo, ...args]).status, 0);
  const created = await daemon.ask({ type: 'create_team', name: 'demo', working_dir: repo, headless: true }, ['team_created', 'error']);
  assert.equal(created.type, 'team_created', JSON.stringify(created));
  team = created.team.id;
  client = await connectClient(SERVERS.team,
    { ...daemon.env, WENDRO_TEAM_ID: team, WENDRO_SESSION_ID: self, WENDRO_TEAM_ROLE: 'leader' });
});

after(async () => {
  await client?.close();
  await daemon?.stop();
});

async function call(name, args) {
  const result = await client.callTool({ name, arguments: args });
  return { isError: result.isError, text: result.content[0].text };
}

test('team_status shows the roster as the calling member sees it', async () => {
  const status = await call('team_status', {});
  assert.equal(status.isError, false, status.text);
  const answer = JSON.parse(status.text);
  assert.deepEqual(answer.you, { context_advice: null, role: 'leader', session_id: self, usage: null });
  assert.ok(Array.isArray(answer.members));
  assert.deepEqual(answer.unverified_results, []);
  assert.match(answer.legend.state, /^working = agent process running/);
});

test('standing instructions are recorded on the team', async () => {
  const set = await call('team_instructions', { worker_instructions: 'write tests first' });
  assert.deepEqual(set, { isError: false, text: "instructions recorded; they ride on every member's next message" });
  const listed = await daemon.ask({ type: 'get_team', team_id: team }, ['team_list', 'error']);
  assert.equal(listed.type, 'team_list', JSON.stringify(listed));
  assert.ok(JSON.stringify(listed.teams[0]).includes('write tests first'), JSON.stringify(listed.teams[0]));
  const summary = await call('team_summary', {});
  assert.deepEqual(summary, { isError: false, text: 'summary recorded; the team stays active' });
});

test('a merge preview of a team without workers names no conflicts', async () => {
  const merge = await call('team_merge', {});
  assert.equal(merge.isError, false, merge.text);
  const answer = JSON.parse(merge.text);
  assert.equal(answer.dry_run, true);
  assert.deepEqual(answer.conflicting_branches, []);
});

test('a message to a member no node runs is reported undelivered; a bad id is a tool error', async () => {
  const to = randomUUID();
  const stranger = await call('team_send', { to, message: 'hi' });
  assert.equal(stranger.isError, false, stranger.text);
  assert.deepEqual(JSON.parse(stranger.text),
    { delivered: [], note: 'some members are not running on this node; they received nothing', undelivered: [to] });
  const bad = await call('team_send', { to: 'not-a-uuid', message: 'hi' });
  assert.equal(bad.isError, true);
  assert.match(bad.text, /^error: 'to' is not a valid UUID: /);
});

test('outside a team session every call names the missing team id', async () => {
  const outside = await connectClient(SERVERS.team, daemon.env);
  try {
    for (const name of ['team_status', 'no_such_tool']) {
      const result = await outside.callTool({ name, arguments: {} });
      assert.equal(result.isError, true);
      assert.equal(result.content[0].text,
        'error: WENDRO_TEAM_ID/ZAPH_TEAM_ID is not set - this tool only works inside a Wendro team session');
    }
  } finally {
    await outside.close();
  }
});

test("a worker's stop hook reports its exit and always succeeds; a leader's reports nothing", () => {
  const env = { ...daemon.env, WENDRO_TEAM_ID: team, WENDRO_SESSION_ID: self };
  for (const role of ['worker', 'leader']) {
    const run = spawnSync(wendro, ['internal', 'stop', '--failure'], { env: { ...env, WENDRO_TEAM_ROLE: role }, input: '{}' });
    assert.equal(run.status, 0, run.stderr.toString());
  }
  const noSession = spawnSync(wendro, ['internal', 'stop'], { env: { ...daemon.env, WENDRO_TEAM_ID: team }, input: '' });
  assert.equal(noSession.status, 1);
  assert.match(noSession.stderr.toString(), /missing --session-id and WENDRO_SESSION_ID\/ZAPH_SESSION_ID env/);
});
