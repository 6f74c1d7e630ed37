// The factory tools of `wendro mcp` against a real daemon, through the SDK client: a folder
// project created, a card filed, moved to Ready and read back from the board, a card's own
// changes, the refusals an agent gets for names the board does not hold, and a project that
// runs by itself taking a Ready card to merged with the fake agent, an owner step on the way,
// and a folder team written through the file tools and driven through the team tools.
// Under a root test runner the runs work as a regular account the test makes (and leaves).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { SERVERS, connectClient, startDaemon } from './support.mjs';

let daemon, client, folder, agentScript, homeLock;
const account = process.getuid() === 0 ? 'wendro-factorymcp' : null;
const accountHome = '/var/tmp/wendro-factorymcp';

function git(args, cwd) {
  const run = spawnSync('git', ['-c', 'safe.directory=*', '-c', 'user.email=t@example.invalid', '-c', 'user.name=t', ...args], { cwd });
  assert.equal(run.status, 0, run.stderr.toString());
  return run.stdout.toString();
}

function sh(command) {
  const run = spawnSync('sh', ['-c', command]);
  assert.equal(run.status, 0, `${command}: ${run.stderr}`);
}

// The fake agent stands in for Claude Code; its turns come from a script file the test writes.
function agentConfig(root) {
  agentScript = join(root, 'agent-script');
  writeFileSync(agentScript, '');
  const agent = process.env.FAKE_AGENT_BIN;
  assert.ok(agent, 'FAKE_AGENT_BIN must name the built fake agent');
  return `\n[env]\nFAKE_AGENT_SCRIPT = "${agentScript}"\nWENDRORUNAS_FAKE_AGENT_SCRIPT = "${agentScript}"\n` +
    `\n[agents.claude]\nbin = "${agent}"\n` +
    // Owner steps become parts of the card that waits on them, and their scripts may run.
    '\n[cluster_features]\nearly_access = false\nupdated_at = 1\n\n[cluster_features.overrides]\n' +
    '"factory.card_journal" = true\n"factory.step_run" = true\n"factory.goals" = true\n"factory.share" = true\n';
}

// The account's home is one for the machine: a second run of this file (another checkout's, on
// the same machine) would clone into it and remove it under this one's runs. The lock is held by
// a child that lives as long as this process, so a run that dies lets the next one go.
async function lockAccountHome() {
  const holder = spawn('flock', ['-x', `${accountHome}.lock`, '-c', 'echo locked && exec cat'], { stdio: ['pipe', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    holder.stdout.once('data', resolve);
    holder.once('exit', (code) => reject(new Error(`flock ended (${code}) before it held ${accountHome}.lock`)));
  });
  holder.unref();
  return holder;
}

before(async () => {
  if (account) {
    homeLock = await lockAccountHome();
    if (spawnSync('id', ['-u', account]).status !== 0) sh(`useradd -M -N -s /bin/sh -d ${accountHome} ${account}`);
    sh(`mkdir -p ${accountHome} && chown ${account} ${accountHome}`);
  }
  // A root daemon's agents run through the run-as helper as the daemon's own account in tests.
  daemon = await startDaemon({ config: agentConfig, env: account ? { WENDRO_TEST_AGENTS_AS_DAEMON: '1' } : {} });
  folder = join(daemon.root, 'checkout');
  mkdirSync(folder);
  git(['init', '-q', '-b', 'main'], folder);
  git(['commit', '-q', '--allow-empty', '-m', 'first'], folder);
  client = await connectClient(SERVERS.full, daemon.env);
});

after(async () => {
  await client?.close();
  await daemon?.stop();
  // The agents ran as the daemon's account and left root's files in the runs' clones, which
  // the daemon's clean-up as the runs' account cannot remove.
  if (account) spawnSync('rm', ['-rf', join(accountHome, '.wendro-factory')]);
  homeLock?.stdin.end();
});

// The daemon's log without the connection lines of the tool calls, which poll the board a few
// times a second and would otherwise push the run's own lines out of a failure's message.
function runLog() {
  return daemon.log().split('\n').filter((l) => !l.includes('wendro_daemon::server:')).join('\n').slice(-6000);
}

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
  // The assistant's view of the node's factory users: one object for this lone node.
  const users = await call('wendro_factory_users', {});
  assert.equal(users.isError, false, users.text);
  const nodes = JSON.parse(users.text);
  assert.deepEqual(nodes.map((n) => [Object.keys(n).sort(), /^[0-9a-f-]{36}$/.test(n.node_id), Array.isArray(n.users)]),
    [[['node', 'node_id', 'users'], true, true]]);
});

test("a card's own changes: an edit, a verdict on its check, a comment, its checklist, a take and a release", async () => {
  const filed = await call('wendro_factory_file_card', { project: 'Demo', title: 'Tidy the docs' });
  const card = filed.text.match(/^Filed card ([0-9a-f-]{36}) /)?.[1];
  assert.ok(card, filed.text);
  const steps = [
    ['wendro_factory_edit_card', { card, title: 'Tidy the docs well', add_checks: [{ text: 'No dead links', verify: 'make linkcheck' }] }],
    ['wendro_factory_check_result', { card, check: '1', passed: false, note: 'two dead links' }],
    ['wendro_factory_comment', { card, text: 'Started on the links.' }],
    ['wendro_factory_checklist', { card, add: 'Fix the links' }],
    ['wendro_factory_checklist', { card, check: 'Fix the links' }],
    ['wendro_factory_take_card', { card }],
    ['wendro_factory_release_card', { card }],
  ];
  const answers = [];
  for (const [name, args] of steps) {
    const answer = await call(name, args);
    assert.equal(answer.isError, false, `${name}: ${answer.text}`);
    answers.push(answer.text);
  }
  const named = `card ${card} "Tidy the docs well".`;
  assert.deepEqual(answers, [`Saved: ${named}`, 'Check result recorded: "No dead links" failed.', `Comment added: ${named}`,
    `Added: Fix the links: ${named}`, `Done: Fix the links: ${named}`, `Held by the owner: ${named}`, `Released: ${named}`]);
  const goal = JSON.parse((await call('wendro_factory_goal', { card })).text);
  assert.deepEqual(goal.acceptance.map((c) => [c.n, c.text, c.verify, c.latest.result, c.latest.text]),
    [[1, 'No dead links', 'make linkcheck', 'failed', 'No dead links: fails (owner). two dead links']]);
  const history = JSON.parse((await call('wendro_factory_card_history', { card })).text);
  assert.deepEqual(history.checklist, [{ done: true, text: 'Fix the links' }]);
  const kinds = history.history.map((e) => [e.kind, e.text]);
  assert.deepEqual(kinds.slice(0, 5), [['created', ''], ['verified', 'No dead links: fails (owner). two dead links'],
    ['comment', 'Started on the links.'], ['checklist', 'Added: Fix the links'], ['checklist', 'Done: Fix the links']]);
  // A take and its move share one time, as do a release and its move: their order is open.
  assert.deepEqual(kinds.slice(5).map((k) => k[0]).sort(), ['moved', 'moved', 'released', 'taken']);
  assert.equal(history.card.column, 'Ready', 'a release without a column puts the card in Ready');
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
    // Names are matched exactly: near-misses of the file and share tools are no tools at all.
    ['wendro_factory_sharesx', {}, 'error: unknown tool: wendro_factory_sharesx'],
    ['Wendro_factory_files', {}, 'error: unknown tool: Wendro_factory_files'],
  ];
  for (const [name, args, text] of cases) assert.deepEqual(await call(name, args), { isError: true, text }, JSON.stringify(args));
});

test('a project that runs by itself takes a Ready card to merged', async () => {
  const repo = join(daemon.root, 'runs');
  mkdirSync(repo);
  git(['init', '-q', '-b', 'main'], repo);
  git(['commit', '-q', '--allow-empty', '-m', 'first'], repo);
  if (account) {
    chmodSync(daemon.root, 0o755);
    sh(`chown -R ${account} ${repo}`);
  }
  const created = await call('wendro_factory_project_create', {
    folder: repo, name: 'Runs', autonomy: 'auto', own_user_ack: true, ...(account ? { run_as: account } : {}),
  });
  assert.equal(created.isError, false, created.text);
  // The Files tab reads the folder's branch through the daemon's mirror.
  const files = JSON.parse((await call('wendro_factory_files', { project: 'Runs' })).text);
  assert.deepEqual([files.repo, files.branch, files.error], [repo, 'main', null]);
  assert.deepEqual(files.files.find((f) => f.name === 'AGENTS.md'),
    { bytes: 0, exists: false, kind: 'instructions', name: 'AGENTS.md', save: 'branch', target: { path: 'AGENTS.md', project: files.files[0].target.project } });
  const absent = JSON.parse((await call('wendro_factory_file_read', { project: 'Runs', path: 'AGENTS.md' })).text);
  assert.deepEqual([absent.exists, absent.text, absent.revision], [false, null, null]);
  const opsUser = account ?? spawnSync('id', ['-un']).stdout.toString().trim();
  const ops = await call('wendro_factory_project_update', { project: 'Runs', ops_user: opsUser });
  assert.equal(ops.isError, false, ops.text);
  const rules = await call('wendro_factory_file_write',
    { project: 'Runs', overlay: 'rules', text: 'setup = "true"\ncheck = "true"\ntriage = false\nauto_merge_t0 = true\n' });
  assert.equal(rules.isError, false, rules.text);
  writeFileSync(agentScript, "* sh printf hi > hello.txt && git add hello.txt && git commit -qm 'feat: hello'\n" +
    '* result Added hello.txt.\\nRisk: T0 one text file\n');

  const filed = await call('wendro_factory_file_card', { project: 'Runs', title: 'Add hello.txt', body: 'Say hi.' });
  const card = filed.text.match(/^Filed card ([0-9a-f-]{36}) /)?.[1];
  assert.ok(card, filed.text);
  assert.equal((await call('wendro_factory_move_card', { card, column: 'ready' })).isError, false);

  let row;
  for (const deadline = Date.now() + 90000; Date.now() < deadline; await new Promise((r) => setTimeout(r, 250))) {
    const listed = await call('wendro_factory_cards', { project: 'Runs' });
    row = JSON.parse(listed.text).cards.find((c) => c.id === card);
    if (row?.column === 'Done') break;
  }
  assert.equal(row?.column, 'Done', `${JSON.stringify(row)}\n${runLog()}`);
  assert.equal(git(['log', '--format=%s', 'main'], repo), 'feat: hello\nfirst\n');
  assert.equal(git(['show', 'main:hello.txt'], repo), 'hi');
  // The history names the run's stages as the board gave them.
  const history = JSON.parse((await call('wendro_factory_card_history', { card })).text);
  assert.equal(history.card.column, 'Done');
  assert.ok(history.card.run_stages.some((line) => line.startsWith('check ')), JSON.stringify(history.card.run_stages));

  // An owner step the agent asks for, approved through the tool with the digest it listed.
  writeFileSync(agentScript, '* result The table is missing.\\n```owner-step\\necho migrated\\n```\\nWaits on owner: run the migration\n');
  const second = (await call('wendro_factory_file_card', { project: 'Runs', title: 'Use the table', body: 'Use it.' })).text
    .match(/^Filed card ([0-9a-f-]{36}) /)?.[1];
  assert.ok(second);
  assert.equal((await call('wendro_factory_move_card', { card: second, column: 'ready' })).isError, false);
  const until = async (what, args, pick) => {
    let last;
    for (const deadline = Date.now() + 90000; Date.now() < deadline; await new Promise((r) => setTimeout(r, 250))) {
      last = (await call('wendro_factory_cards', { project: 'Runs', ...args })).text;
      const found = last.startsWith('{') && pick(JSON.parse(last).cards);
      if (found) return found;
    }
    assert.fail(`${what}: ${last}\n${runLog()}`);
  };
  // The step is a part of the card that waits on it: the goal's parts list it.
  const step = await until('the owner step with its script', { goal: second },
    (cards) => cards.find((c) => c.owner_step && c.step_script));
  assert.deepEqual([step.goal.id, step.owner_step], [second, true]);
  writeFileSync(agentScript, "* sh printf 'done\\n' > migrated.md && git add migrated.md && git commit -qm 'docs: migrated'\n" +
    '* result Done.\\nRisk: T0\n');
  assert.deepEqual(await call('wendro_factory_run_step', { card: step.id, script_sha256: 'b'.repeat(64) }), {
    isError: true,
    text: `error: script_sha256 does not match the card's step_script (sha256 ${step.step_script.sha256}); read the script again`,
  });
  const ran = await call('wendro_factory_run_step', { card: step.id.slice(0, 8), script_sha256: step.step_script.sha256.toUpperCase() });
  assert.equal(ran.isError, false, ran.text);
  assert.equal(ran.text, `Running the approved script as ${opsUser}`);
  await until('the card merged after its step', {}, (cards) => cards.find((c) => c.id === second && c.column === 'Done'));
  assert.equal(git(['log', '--format=%s', 'main'], repo), 'docs: migrated\nfeat: hello\nfirst\n');
});

test('a share given, changed and revoked, a dry run and a factory user through the tools', async () => {
  const repo = join(daemon.root, 'shared');
  mkdirSync(repo);
  git(['init', '-q', '-b', 'main'], repo);
  git(['commit', '-q', '--allow-empty', '-m', 'first'], repo);
  assert.equal((await call('wendro_factory_project_create', { folder: repo, name: 'Shared' })).isError, false);

  assert.deepEqual(await call('wendro_factory_shares', {}), { isError: false, text: '[]' });
  const created = await call('wendro_factory_share_create', { name: 'Joint', label: 'Us', projects: ['Shared'] });
  assert.equal(created.isError, false, created.text);
  const answer = JSON.parse(created.text);
  assert.match(answer.link, /^wendro:\/\/factory-share\?/);
  const id = answer.share.id;
  const listed = await call('wendro_factory_shares', {});
  assert.ok(listed.text.startsWith(`[\n  {\n    "id": "${id}",\n    "role": "home",\n    "name": "Joint",\n`), listed.text);
  assert.equal(listed.text.includes(answer.link), false, 'the invite is shown once');
  const steps = [
    ['wendro_factory_share_update', { share: id.slice(0, 8), projects: ['Shared'], partner_users: [] }, false, 'Share updated'],
    ['wendro_factory_share_accept', { link: 'https://example.invalid/x', label: 'Them' }, true,
     'error: not a factory share link (wendro://factory-share?...)'],
    ['wendro_factory_share_revoke', { share: 'ffffffff' }, true, "error: no factory share matches 'ffffffff'"],
    ['wendro_factory_share_revoke', { share: id }, false, 'Share stopped'],
  ];
  for (const [name, args, isError, text] of steps) assert.deepEqual(await call(name, args), { isError, text }, name);
  assert.notEqual(JSON.parse((await call('wendro_factory_shares', {})).text)[0].revoked_at, null);

  const dry = await call('wendro_factory_project_dry_run', { project: 'shared' });
  assert.equal(dry.isError, false, dry.text);
  assert.ok(dry.text.endsWith('. The result shows on Shared (wendro factory project show).'), dry.text);
  assert.equal((await call('wendro_factory_project_dry_run', { project: 'nowhere' })).text,
    "error: no factory project named 'nowhere'; `wendro factory projects` lists them");

  // A factory user is an OS account: made only by a root runner, under a name kept for tests.
  assert.equal((await call('wendro_factory_user_create', { name: 'Bad.Name' })).text,
    "error: 'Bad.Name' is not a valid name: use 1 to 16 lowercase letters, digits or dashes");
  if (process.getuid() !== 0) return;
  const user = 'wendro-factory-testi104mcp';
  spawnSync('userdel', ['-r', user]);
  try {
    const made = await call('wendro_factory_user_create', { name: 'testi104mcp' });
    assert.equal(made.isError, false, made.text);
    assert.ok(made.text.includes(`Sign it in as that user: sudo -iu ${user} claude auth login`), made.text);
    const nodes = JSON.parse((await call('wendro_factory_users', {})).text);
    assert.ok(nodes[0].users.some((u) => JSON.stringify(u).includes(user)), JSON.stringify(nodes));
    const again = await call('wendro_factory_user_create', { name: 'testi104mcp' });
    assert.equal(again.isError, true, again.text);
  } finally {
    spawnSync('userdel', ['-r', user]);
  }
});

// Last, since the folder team is shared by every folder project this daemon holds: the team the
// owner starts in the Factory view, its roster and a role prompt written with the file tools,
// then listed, messaged, paused, resumed, woken and given a backlog duty through the tools.
test('a folder team written through the file tools, then driven through the team tools', async () => {
  writeFileSync(agentScript, '');
  const project = JSON.parse((await call('wendro_factory_projects', {})).text).find((p) => p.name === 'Demo');
  assert.ok(project, 'the Demo project');
  const started = await daemon.ask({ type: 'company_owner_action', scope: { kind: 'project', project_id: project.id },
    action: { type: 'init_repo' }, request_id: 'start' }, ['factory_action_result', 'error']);
  assert.equal(started.message, 'Started a team with a lead', JSON.stringify(started));
  // The tools find the team on the published board, which shows a change a moment later: the
  // team just started is not on it yet when the reply comes.
  const demo = async (want) => {
    for (const deadline = Date.now() + 30000; ;) {
      const answer = await call('wendro_factory_team', {});
      const team = answer.text.startsWith('[') ? JSON.parse(answer.text).find((t) => t.team === 'Demo') : undefined;
      if (team && want(team)) return team;
      if (Date.now() > deadline) assert.fail(`the team never showed it: ${answer.text}`);
      await new Promise((r) => setTimeout(r, 200));
    }
  };
  await demo(() => true);
  const steps = [
    ['wendro_factory_team_action', { team: 'Demo', action: 'pause' }, 'Paused: Demo.'],
    ['wendro_factory_file_write', { folder_team: true, path: 'roles/dev.md', text: '# Role: Developer\n' }, null],
    ['wendro_factory_file_write', { folder_team: true, text: 'channel_hours = 24\n\n' +
      '[[employee]]\nid = "lead"\nname = "Lead"\nrole = "roles/lead.md"\nautonomy = "propose"\nwake = "every 15m"\n\n' +
      '[[employee]]\nid = "dev"\nname = "Developer"\nrole = "roles/dev.md"\nautonomy = "act"\n' }, null],
  ];
  for (const [name, args, text] of steps) {
    const done = await call(name, args);
    assert.equal(done.isError, false, `${name}: ${done.text}`);
    if (text) assert.equal(done.text, text);
  }
  const listed = await demo((t) => t.employees.length === 2);
  assert.deepEqual([listed.kind, listed.paused, listed.roster_missing, listed.config_error], ['project', true, false, null]);
  assert.deepEqual(listed.employees.map((e) => [e.id, e.name, e.autonomy, e.wake, e.backlog]),
    [['lead', 'Lead', 'propose', 'every 15m', null], ['dev', 'Developer', 'act', null, null]]);

  const duty = await call('wendro_factory_set_backlog_duty', { employee: 'dev', mode: 'refine', max_cards: 4, labels: ['docs'] });
  assert.equal(duty.isError, false, duty.text);
  const dev = (await demo((t) => t.employees[1].backlog !== null)).employees[1];
  assert.equal(JSON.stringify(dev.backlog).includes('"refine"'), true, JSON.stringify(dev.backlog));

  const actions = [
    ['wendro_factory_team_message', { team: 'Demo', to: 'lead', text: 'Ship the README first.' }, 'Sent: to lead on Demo.'],
    ['wendro_factory_team_message', { team: 'demo', to: '*', text: 'Stand-up at ten.' }, 'Sent: to everyone on Demo.'],
    ['wendro_factory_team_action', { team: 'Demo', action: 'resume' }, 'Resumed: Demo.'],
    ['wendro_factory_team_action', { team: 'Demo', action: 'wake', employee: 'dev' }, 'Waking: dev on Demo.'],
  ];
  for (const [name, args, text] of actions) assert.deepEqual(await call(name, args), { isError: false, text }, JSON.stringify(args));
  await demo((t) => t.paused === false);

  const refusals = [
    ['wendro_factory_team_action', { team: 'Demo', action: 'pause', employee: 'dev' }, 'error: employee is only for wake; pause acts on the whole team'],
    ['wendro_factory_team_action', { team: 'Demo', action: 'wake', employee: 'nobody' }, "error: Demo has no employee 'nobody'"],
    ['wendro_factory_team_message', { to: 'lead', text: 'hi' }, null],
    ['wendro_factory_set_backlog_duty', { employee: 'dev', mode: 'sometimes' }, "error: 'sometimes' is not a backlog mode: off, refine or promote"],
  ];
  for (const [name, args, text] of refusals) {
    const refused = await call(name, args);
    assert.equal(refused.isError, true, refused.text);
    if (text) assert.equal(refused.text, text);
    else assert.match(refused.text, /^error: several teams fit \(.*Demo.*\); name one with team$/);
  }
  // No turn of this team outlives the test in another folder project.
  assert.equal((await call('wendro_factory_team_action', { team: 'Demo', action: 'pause' })).text, 'Paused: Demo.');
});
