// The factory tools of `wendro mcp` against a real daemon, through the SDK client: a folder
// project created, a card filed, moved to Ready and read back from the board, and the
// refusals an agent gets for names the board does not hold.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { SERVERS, connectClient, startDaemon } from './support.mjs';

let daemon, client, folder;

function git(args, cwd) {
  const run = spawnSync('git', ['-c', 'user.email=t@example.invalid', '-c', 'user.name=t', ...args], { cwd });
  assert.equal(run.status, 0, run.stderr.toString());
}

before(async () => {
  daemon = await startDaemon();
  folder = join(daemon.root, 'checkout');
  mkdirSync(folder);
  git(['init', '-q', '-b', 'main'], folder);
  git(['commit', '-q', '--allow-empty', '-m', 'first'], folder);
  client = await connectClient(SERVERS.full, daemon.env);
});

after(async () => {
  await client?.close();
  await daemon?.stop();
});

async function call(name, args) {
  const result = await client.callTool({ name, arguments: args });
  return { isError: result.isError, text: result.content[0].text };
}

test('the factory tools are listed', async () => {
  const { tools } = await client.listTools();
  const names = tools.map((t) => t.name).filter((n) => n.startsWith('wendro_factory_'));
  for (const name of ['wendro_factory_projects', 'wendro_factory_project_create', 'wendro_factory_file_card',
    'wendro_factory_move_card', 'wendro_factory_cards', 'wendro_factory_goal', 'wendro_factory_card_history'])
    assert.ok(names.includes(name), name);
  assert.equal(names.length, 33);
});

test('a folder project, a card filed, moved to Ready and read from the board', async () => {
  assert.deepEqual(await call('wendro_factory_projects', {}),
    { isError: false, text: 'No factory projects. The owner adds them in the Factory view.' });
  const created = await call('wendro_factory_project_create', { folder, name: 'Demo' });
  assert.equal(created.isError, false, created.text);
  const project = created.text.match(/project ([0-9a-f-]{36}) "Demo" \((.*)\)$/);
  assert.ok(project, created.text);
  assert.equal(project[2], folder);
  const again = await call('wendro_factory_project_create', { folder });
  assert.deepEqual(again, { isError: true, text: `error: ${folder} already has a project: Demo (${project[1]})` });

  const filed = await call('wendro_factory_file_card', { project: 'demo', title: 'Write the README', body: '\nSay what it does.\n' });
  assert.equal(filed.isError, false, filed.text);
  const card = filed.text.match(/^Filed card ([0-9a-f-]{36}) "Write the README" in Demo's Backlog\./)?.[1];
  assert.ok(card, filed.text);

  const moved = await call('wendro_factory_move_card', { card: card.slice(0, 6).toUpperCase(), column: 'Ready' });
  assert.deepEqual(moved, { isError: false, text: `Moved card ${card} "Write the README" to Ready.` });

  const listed = await call('wendro_factory_cards', { project: project[1] });
  assert.equal(listed.isError, false, listed.text);
  const board = JSON.parse(listed.text);
  assert.equal(board.project, 'Demo');
  assert.deepEqual(board.cards.map((c) => [c.id, c.column, c.brief, c.labels, c.startable]),
    [[card, 'Ready', 'Say what it does.', ['proposed'], true]]);

  const projects = JSON.parse((await call('wendro_factory_projects', {})).text);
  assert.deepEqual(projects.map((p) => [p.name, p.autonomy, p.cards, p.source]), [['Demo', 'manual', { Ready: 1 }, folder]]);

  const goal = JSON.parse((await call('wendro_factory_goal', { card })).text);
  assert.equal(goal.goal.title, 'Write the README');
  assert.deepEqual(goal.parts, []);
  const history = JSON.parse((await call('wendro_factory_card_history', { card, limit: 5 })).text);
  assert.equal(history.card.id, card);
  assert.ok(Array.isArray(history.history));

  // A change of settings, a refusal of the daemon, and the rules overlay through the file tools.
  const updated = await call('wendro_factory_project_update', { project: 'Demo', wip_limit: 2, target: 'trunk' });
  assert.equal(updated.isError, false, updated.text);
  assert.match(updated.text, /: Demo$/);
  assert.equal(JSON.parse((await call('wendro_factory_projects', {})).text)[0].name, 'Demo');
  const refused = await call('wendro_factory_project_update', { project: 'Demo', autonomy: 'auto' });
  assert.equal(refused.isError, true);
  assert.match(refused.text, /^error: .*confirm that before choosing Auto or Full auto$/);
  const written = await call('wendro_factory_file_write', { project: 'Demo', overlay: 'rules', text: 'check = "true"\n' });
  assert.equal(written.isError, false, written.text);
  assert.match(written.text, /: rules overlay \(no revision given/);
  const read = JSON.parse((await call('wendro_factory_file_read', { project: 'Demo', overlay: 'rules' })).text);
  assert.deepEqual([read.exists, read.name, read.text], [true, 'rules overlay', 'check = "true"\n']);
  assert.equal((await call('wendro_factory_team', {})).text, 'No company or project team. The owner starts one in the Factory view.');
});

test('names the board does not hold and bad arguments are tool errors', async () => {
  const cases = [
    ['wendro_factory_cards', { project: 'nowhere' }, "error: no factory project named 'nowhere'; `wendro factory projects` lists them"],
    ['wendro_factory_cards', { project: '0badc0de-0000-4000-8000-000000000000' }, 'error: no factory project 0badc0de-0000-4000-8000-000000000000'],
    ['wendro_factory_move_card', { card: 'abc', column: 'ready' }, 'error: give at least 4 characters of the card id'],
    ['wendro_factory_move_card', { card: 'zzzz', column: 'ready' }, "error: no card id starts with 'zzzz'"],
    ['wendro_factory_move_card', { card: 'abcd', column: 'to-do' }, "error: 'to-do' is not a column: backlog, ready, in-progress, review, done or blocked"],
    ['wendro_factory_move_card', { column: 'ready' }, 'error: card is required'],
    ['wendro_factory_move_card', { card: 7, column: 'ready' }, 'error: card must be a string'],
    ['wendro_factory_file_card', { project: 'Demo', title: 'x'.repeat(201) }, 'error: the title is longer than 200 characters'],
    ['wendro_factory_project_create', {}, 'error: name repo (owner/name of a factory account\'s repository) or folder (a git checkout on a node)'],
    ['wendro_factory_project_create', { folder, fork: false }, 'error: account and fork are for forge projects'],
    ['wendro_factory_project_create', { repo: 'noslash' }, 'error: repo must be owner/name'],
    ['wendro_factory_project_create', { repo: 'o/n' }, 'error: no GitHub account is set up for the factory; add one in the app under Settings > GitHub'],
    ['wendro_factory_project_update', { project: 'Demo', fork: true }, 'error: fork is for forge projects'],
    ['wendro_factory_project_update', { project: 'Demo' }, 'error: name at least one setting to change'],
    ['wendro_factory_file_read', { overlay: 'Rules', project: 'Demo' }, "error: overlay must be rules or risk, not 'Rules'"],
    ['wendro_factory_team_action', { action: 'pause' }, 'error: no company or project team; the owner starts one in the Factory view'],
    ['wendro_factory_user_install_cli', { user: 'Ana', provider: 'openrouter' }, "error: OpenRouter has no CLI to install: its key is OpenCode's sign-in, so install opencode"],
    ['wendro_github_account_update', { account: 'work' }, "error: no GitHub account matches 'work' (see wendro github accounts)"],
  ];
  for (const [name, args, text] of cases) assert.deepEqual(await call(name, args), { isError: true, text }, JSON.stringify(args));
});
