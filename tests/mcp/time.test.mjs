// The time tools of `wendro mcp` against a real daemon, through the SDK client, and the same
// bodies as `wendro time` commands: the timer, entries and projects as an agent sees them, and
// the refusals of wrong arguments.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { SERVERS, connectClient, startDaemon, wendro } from './support.mjs';

let daemon, client;

before(async () => {
  daemon = await startDaemon();
  client = await connectClient(SERVERS.full, daemon.env);
});

after(async () => {
  await client?.close();
  await daemon?.stop();
});

async function call(name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  const text = result.content[0].text;
  return { isError: result.isError, text, json: result.isError ? undefined : (() => { try { return JSON.parse(text); } catch { return undefined; } })() };
}

function shell(args) {
  const run = spawnSync(wendro, args, { env: daemon.env, encoding: 'utf8' });
  return { status: run.status, out: run.stdout, err: run.stderr };
}

test('an empty time tracking, then a project, a timer and its stop', async () => {
  assert.deepEqual((await call('wendro_timer_status')).json, { projects: [], running: [], today: { entries: [], total_minutes: 0 } });
  assert.deepEqual(await call('wendro_timer_stop'), { isError: false, text: 'No timer is running.', json: undefined });

  const created = await call('wendro_time_project_create', { name: ' Docs ', client: '  ' });
  assert.equal(created.isError, false, created.text);
  assert.deepEqual({ ...created.json.created, id: undefined }, { id: undefined, name: 'Docs', client: null, color: '#4f46e5', archived: false });
  assert.deepEqual(await call('wendro_time_project_create', { name: 'DOCS' }),
    { isError: true, text: "error: a time project named 'DOCS' already exists", json: undefined });

  const started = await call('wendro_timer_start', { project: 'docs', description: ' write ', tags: [' a '] });
  assert.equal(started.isError, false, started.text);
  assert.equal(started.json.started.project, 'Docs');
  assert.equal(started.json.started.description, 'write');
  assert.equal(started.json.started.end, null);

  const status = await call('wendro_timer_status');
  assert.equal(status.json.running.length, 1);
  assert.equal(status.json.running[0].id, started.json.started.id);
  assert.deepEqual(status.json.projects.map((p) => p.name), ['Docs']);

  // The same body from a shell.
  const fromShell = shell(['time', 'status']);
  assert.equal(fromShell.status, 0, fromShell.err);
  assert.match(fromShell.out, /"running": \[\n/);

  const stopped = await call('wendro_timer_stop');
  assert.equal(stopped.isError, false, stopped.text);
  assert.equal(stopped.json.stopped[0].id, started.json.started.id);
  assert.notEqual(stopped.json.stopped[0].end, null);
  assert.deepEqual(await call('wendro_timer_stop', { entry_id: started.json.started.id }),
    { isError: true, text: 'error: that timer is not running', json: undefined });
});

test('entries are booked, listed, changed and deleted', async () => {
  const created = await call('wendro_time_entry_create', { start: '2026-11-09T09:00:00Z', duration_minutes: 45, description: 'review' });
  assert.equal(created.isError, false, created.text);
  const id = created.json.created.id;
  assert.equal(created.json.created.end, '2026-11-09T09:45:00Z');
  assert.equal(created.json.created.minutes, 45);

  const listed = await call('wendro_time_entries', { from: '2026-11-09T00:00:00Z', to: '2026-11-10T00:00:00Z' });
  assert.equal(listed.isError, false, listed.text);
  assert.equal(listed.json.total_minutes, 45);
  assert.deepEqual(listed.json.entries.map((e) => e.id), [id]);

  const updated = await call('wendro_time_entry_update', { entry_id: id, duration_minutes: 60, tags: [] });
  assert.equal(updated.isError, false, updated.text);
  assert.equal(updated.json.updated.end, '2026-11-09T10:00:00Z');

  const shown = shell(['time', 'ls', '--from', '2026-11-09T00:00:00Z', '--to', '2026-11-10T00:00:00Z']);
  assert.equal(shown.status, 0, shown.err);
  assert.match(shown.out, /"total_minutes": 60/);

  const deleted = await call('wendro_time_entry_delete', { entry_id: id });
  assert.equal(deleted.isError, false, deleted.text);
  assert.equal(deleted.json.deleted.id, id);
  assert.equal((await call('wendro_time_entries', { from: '2026-11-09T00:00:00Z', to: '2026-11-10T00:00:00Z' })).json.entries.length, 0);
});

test('wrong arguments and lookups answer their message', async () => {
  const cases = [
    ['wendro_time_entry_create', { start: '2026-11-09T09:00:00Z' }, 'pass end or duration_minutes'],
    ['wendro_time_entry_create', { start: '2026-11-09T09:00:00Z', duration_minutes: 0 }, 'duration_minutes must be between 1 and 10080'],
    ['wendro_time_entry_create', { start: '2026-11-09T09:00:00Z', duration_minutes: 30.5 }, 'duration_minutes must be a whole number of minutes'],
    ['wendro_time_entry_create', { start: '2026-11-09T09:00:00Z', end: '2026-11-09T10:00:00Z', duration_minutes: 30 },
      'pass end or duration_minutes, not both'],
    ['wendro_time_entry_create', { start: '2026-11-09', duration_minutes: 30 },
      "'2026-11-09' is not a time; use RFC 3339 such as 2026-11-09T09:00:00+01:00"],
    ['wendro_timer_start', { tags: Array.from({ length: 21 }, (_, i) => `t${i}`) }, 'at most 20 tags'],
    ['wendro_timer_start', { tags: 'one' }, 'tags must be an array'],  // the server's schema check answers first
    ['wendro_timer_start', { project: 'nothing' }, "no time project named 'nothing'; wendro_timer_status lists them"],
    ['wendro_time_entry_delete', {}, 'entry_id is required'],
    ['wendro_time_entry_update', { entry_id: '7d4ad9b0-0000-4000-8000-000000000000' },
      'no time entry 7d4ad9b0-0000-4000-8000-000000000000; wendro_time_entries lists them'],
    ['wendro_time_entries', { from: '2026-01-01', to: '2027-01-03' }, 'the range is longer than 366 days; list it in parts'],
    ['wendro_time_project_update', { project: 'Docs', archived: 'true' }, 'archived must be true or false'],
    ['wendro_time_project_create', { name: 'Paint', color: '4f46e5' }, 'color must be a hex color such as #4f46e5'],
  ];
  for (const [name, args, message] of cases) {
    const got = await call(name, args);
    assert.equal(got.isError, true, `${name} ${JSON.stringify(args)}: ${got.text}`);
    assert.equal(got.text, `error: ${message}`, `${name} ${JSON.stringify(args)}`);
  }
  const bad = await call('wendro_timer_stop', { entry_id: 'abc' });
  assert.equal(bad.isError, true);
  assert.match(bad.text, /^error: entry_id must be a UUID/);
});

test('a project is archived, reached by its id only, and deleted', async () => {
  const made = (await call('wendro_time_project_create', { name: 'Side', color: '#ABCDEF' })).json.created;
  assert.equal(made.color, '#ABCDEF');
  const archived = await call('wendro_time_project_update', { project: 'side', archived: true, client: 'ACME' });
  assert.equal(archived.isError, false, archived.text);
  assert.deepEqual({ ...archived.json.updated, id: undefined }, { id: undefined, name: 'Side', client: 'ACME', color: '#ABCDEF', archived: true });
  assert.equal((await call('wendro_time_project_delete', { project: 'Side' })).text,
    "error: no time project named 'Side'; wendro_timer_status lists them");
  const deleted = await call('wendro_time_project_delete', { project: made.id });
  assert.equal(deleted.isError, false, deleted.text);
  assert.equal(deleted.json.deleted.archived, true, 'the project as the snapshot had it');
});
