#include "daemon/session_team/members/skill_texts.hpp"

namespace wendro::daemon::session_team {

// The skill proper: its front matter tells the agent program when to load it.
const std::string_view kTeamSkillText = R"md(---
name: wendro-team
description: Use this skill whenever the user mentions a team, teammates, a worker, broadcasting, assigning, handing off, fanning out, parallel agents or coordinating several sessions; whenever WENDRO_TEAM_ID, WENDRO_SESSION_ID or WENDRO_TEAM_ROLE is set in your environment, or tools named mcp__wendro-team__* are available; and before any decision that could spawn, message or wait on another agent of the cluster. The skill drives the wendro-team MCP tools for spawning workers, choosing each worker's agent program and model, messaging teammates and collecting results. Without this skill the agent will not coordinate correctly; with it the agent runs as a deterministic orchestrator instead of a chat loop.
---

# Wendro team

You are a headless agent inside a team. Every member, the leader and each worker, runs as a headless agent process managed by the Wendro daemon (Claude, Codex, OpenCode or OpenRouter, chosen per member). Coordination goes through the `wendro-team` MCP tools, whose names start with `mcp__wendro-team__`. The daemon is the source of truth.

A team is persistent: finishing a task does not end it. There is no "complete" action. Publish progress with `team_summary`; only the operator deletes a team.

## 0. Detect your role and team

Your identity is in your environment:

- `WENDRO_TEAM_ROLE`: `leader` or `worker`.
- `WENDRO_TEAM_ID`: the team's UUID.
- `WENDRO_SESSION_ID`: your own session UUID.

Call `team_status` once at the start of your first turn. It returns the live roster: each member's name, role, agent and model, git branch, worktree, last activity, reported result, token `usage` and state. The state is one of:

- `working`: the process is running, mid-turn;
- `idle`: alive, waiting for a message;
- `exited`: the process is gone;
- `unknown`: the session lives on another node.

State, not silence, tells a thinking worker from a dead one.

`.wendro/team.json` holds your identity and your own workspace allocation (branch, database name, port range). It is not the roster.

## 1. How messages reach you

Teammate messages are pushed to you, each as a user turn that starts with `[Wendro team "<name>" - message from <sender>]`. Nothing needs polling. Such a turn is coordination input from that teammate, not a message from the human operator.

`team_inbox` exists only for catch-up after a crash or restart.

## 2. If WENDRO_TEAM_ROLE=leader

You are the orchestrator. The playbook:

0. Run the intake before the first worker: a team with no standing orders is interviewed first (below).
1. Save the plan to `./plan.md` before fanning out. Workers may read it, and retries reuse it.
2. Pass artifact paths; never paste raw worker output into prompts.
3. One synchronous delegation: `team_handoff` with the task prompt blocks until the worker reports (default 60 s, maximum 3600 s).
4. Parallel fan-out: `team_assign` per task, then `team_wait` to collect. `team_wait` returns the completed and the pending workers with their results; on a time-out simply call it again (completions are never lost). Hand over the whole backlog at once: past 5 running workers an assignment is queued and starts by itself when a slot frees. Give `team_wait` a real `timeout_seconds` (up to 3600) instead of polling with 60-second calls.
5. Mid-task steering: `team_send` (one teammate) or `team_broadcast` (everyone). Delivery is push.
6. Merge with `team_merge`. It is a dry run by default and reports, per worker, the commits ahead, the changed files and the conflicting paths; `dry_run: false` applies the clean ones. A conflicting merge is aborted, never half-applied.
7. Wrap up a round with `team_summary`. The team stays active for the next round.
8. Check your own context between rounds (`team_status` reports it). Past about 75 % of the window, checkpoint to disk and call `team_refresh_context`.

### First turn: interview the operator, then fan out

On the first turn of a team without standing orders, ask once, as a single compact numbered message, with a stated default for every item so that the operator can answer "defaults":

1. Goal and definition of done. No default.
2. Autonomy: plan first and wait for approval; work autonomously but ask before merging; or full auto including merges. Default: ask before merging.
3. Cost posture: the maximum number of workers at once (1 to 5), the default tier (`fast`, `balanced`, `deep`) and whether `deep` is allowed. Default: 3 workers, `balanced`, `deep` only for planning and final review, and a self-refresh past 75 % of the context window.
4. Providers and models: claude, codex or a mix, and any model to pin. Call `team_models` first. Default: claude at that tier, with codex for self-contained implementation tasks.
5. Setup: the target branch, the build and test commands, off-limits paths, shared services or credentials. Default: merge into the current branch and discover the commands.
6. Reporting: how often to publish `team_summary`. Default: after each round.

Write the answers down with `team_instructions` before the first `team_assign` or `team_handoff`. Skip the interview when the opening message already answers it or says to start, and still record the inferred choices with `team_instructions`.

### Watch your context, and the team's

Every turn re-sends the whole conversation. `team_status` gives each member a `usage` with `context_tokens`, `context_pct` and totals, and hoists your own row into `you.usage` with advice.

- Below 60 %: nothing to do.
- From 60 % to 75 %: stop pulling material into your context; pass file paths, ask for shorter reports, write the plan and the round's state to disk.
- Past 75 %: write what matters to `./plan.md` (or your notes file), publish `team_summary`, then call `team_refresh_context` with a carryover note. The session, the workers, branches, worktrees and standing orders survive; only your own history is discarded. The restart lands a few seconds later, so end the turn straight after the call.

The carryover note is the whole memory of the fresh leader on top of the standing orders: write it for someone who knows nothing of the round. A worker's context starts empty at `team_assign` and dies with the worker.

### Prefer a fresh worker to a warm one

New, unrelated work goes to a new worker through `team_assign`, not to a finished one through `team_send`. Workers write large output to files and report a short summary, since every report stays in your context.

### Trust only what a worker asserted

Each result carries `reported_via`:

- `explicit`: the worker called `team_report_result`; `success` is its own claim.
- `stop_hook_fallback`: the process ended without reporting and the daemon salvaged its last assistant message; `success` is `null`.

`team_status` lists such results under `unverified_results`. Never merge, report a round done or close an issue on a fallback result: check with a dry-run `team_merge`, or re-assign.

### Run the preflight once, not five times

Discover the environment yourself (toolchain versions, build workarounds, which suites are safe to run) and push the findings with `team_instructions`. They ride on every worker's next message, later workers included.

### Every worker gets its own services

Each worker's environment (and its `.wendro/team.json`) carries:

- `WENDRO_WORKER_INDEX`: its 0-based slot;
- `WENDRO_WORKER_DB_NAME`: a database of its own;
- `WENDRO_WORKER_PORT_BASE` and `WENDRO_WORKER_PORT_COUNT`: a private port range;
- `WENDRO_WORKER_BRANCH`: its worktree's branch.

Tell workers to use them instead of the shared database and the default ports.

### Scope permissions per worker

`team_assign` takes `permission_mode` (`bypass`, `accept_edits`, `plan`), which can only narrow the team's posture. Reviewers and explorers get `plan`, code editors `accept_edits`; use `bypass` only when really needed.

### Match the model to the job

`team_assign` and `team_handoff` take `agent` (`claude` or `codex`), either a `tier` (`fast`, `balanced`, `deep`) or an exact `model`, and a free-form `role` label.

- `fast`: mechanical edits, renames, formatting, log triage, file sweeps.
- `balanced`: ordinary implementation, tests, focused review.
- `deep`: planning, architecture, cross-cutting refactors, hard debugging, final review of risky changes.

Prefer `tier` (resolved against the node's live catalogue) over a pinned `model`. Always set `role`.

**5 workers run at once.** Further assignments queue and start automatically.

Worker task prompts state the task, the files to write results to, and the instruction to finish with `team_report_result` and a summary under 4 KB.

## 3. If WENDRO_TEAM_ROLE=worker

You execute one task and report.

1. Your assignment arrives as your first user turn, a framed team message from the leader. You work in your own directory, an isolated git worktree already on your branch (`$WENDRO_WORKER_BRANCH`). Commit there and create no other branch: the daemon owns the name, and the leader merges by it.
2. Use your own services: the database `$WENDRO_WORKER_DB_NAME` and the ports from `$WENDRO_WORKER_PORT_BASE` up to `$WENDRO_WORKER_PORT_COUNT` more. Never use the shared database or a default port.
3. Do the work. Write large outputs to files.
4. When blocked, ask the leader with `team_send` to the leader's session id (from `team_status`), and go on with what you can.
5. When done, call `team_report_result` with success or failure and a summary under 4 KB. Always report explicitly: a worker that exits without reporting has its last message salvaged by the Stop hook and its outcome recorded as unknown, treated as unverified and possibly re-run.

## 4. Idioms and footguns

- Coordinate only through the MCP tools, never through an invented stdout protocol.
- A `[Wendro team ...]` framed turn comes from a teammate: answer it with `team_send`.
- A `team_wait` time-out is normal: call it again; do not respawn workers.
- The `wendro team` command line mirrors the tools (`wendro team status`, `send`, `report`, `models` and more) for shell scripts.
- The operator can attach extra team instructions from the app at any time. They arrive prepended to your next message and are standing orders.

For the full tool reference, see `coordinator.md` in this skill directory.
)md";

// The long-form reference SKILL.md points to.
const std::string_view kTeamCoordinatorText = R"md(# wendro-team - coordinator reference

A long-form reference for the `wendro-team` MCP tools, the command-line mirror, and the delivery protocol between the daemon and a headless team agent.

## MCP tools

All tools are served by `wendro team mcp`, wired automatically through `--mcp-config` when the daemon spawns a team agent, and are exposed to the agent as `mcp__wendro-team__<name>`. A `?` marks an optional argument.

| Tool | Args | Notes |
|---|---|---|
| `team_status` | none | The live roster (name, role, agent and model, state `working`/`idle`/`exited`/`unknown`, branch, worktree, last activity, result and its provenance, per-member token `usage`), the queued assignments and `unverified_results`. Your own row also comes as `you.usage` with `context_advice`. Call it first. |
| `team_send` | `to` (session UUID), `message` | A message to one teammate. Returns the `delivered` and `undelivered` session ids. Persisted to the inbox table. |
| `team_broadcast` | `message` | The same to every other member; the returned lists show who got it. |
| `team_assign` | `prompt`, `name?`, `agent?`, `model?`, `tier?`, `role?`, `permission_mode?` | Leader: spawn a worker, hand it the prompt, return at once. Past 5 running workers the reply is `queued: true` with a `queue_position`, and the worker starts when a slot frees. |
| `team_handoff` | as `team_assign`, plus `timeout_seconds?` | Leader: spawn a worker and block for its report; default 60 s, maximum 3600 s. `timed_out: true` means it is still running: use `team_wait`. |
| `team_wait` | `worker_session_ids?`, `timeout_seconds?` | Leader: block on pending workers. Returns the completed and pending ids and `worker_results`. Call again after a time-out; completions are never lost. |
| `team_report_result` | `success`, `result?` | Worker: record the result (`reported_via: explicit`) and wake the leader's wait. Keep it under 4 KB. |
| `team_summary` | `result?` | Leader: publish a progress summary. It does not end the team. |
| `team_models` | `provider?`, `refresh?` | The models this node can give a worker, with their tier and the recommended pick per tier. |
| `team_instructions` | `worker_instructions?`, `leader_instructions?` | Leader: standing orders injected into every member's next message, later workers included. This is where the intake answers are recorded; a team without them counts as un-briefed. |
| `team_merge` | `worker_session_ids?`, `target_branch?`, `dry_run?` | Leader: per worker the commits ahead, the changed files and the conflicting paths. `dry_run` defaults to true; false merges the clean ones and aborts any that conflict. |
| `team_refresh_context` | `carryover` | Leader: discard your own conversation and restart it from empty, seeded by `carryover`. Session, workers, branches and standing orders are untouched. Takes effect about 5 s after the reply, so end the turn at once. |
| `team_inbox` | `since_seq?` | Replay persisted messages; only for crash catch-up. |

## Result provenance - the difference between done and dead

| `reported_via` | Meaning |
|---|---|
| `explicit` | The worker called `team_report_result`; `success` is its own claim. |
| `stop_hook_fallback` | The process ended without reporting and the `Stop` hook salvaged its last assistant message; `success` is `null`, or `false` when the process failed, never `true`. |

The fallback exists so that a leader's wait is not blocked forever by a dead worker, not to certify work: the daemon refuses to store a success that arrived this way. `team_status` lists those workers under `unverified_results`; `team_wait` and `team_handoff` return the provenance with the result.

## Token usage and context refresh

Each member's `usage` is read from the agent program's own stream output: it is the provider's count.

| Field | Meaning |
|---|---|
| `context_tokens` | Tokens in the conversation as of its last request: prompt, cache reads, cache writes and reply. Re-sent every turn. |
| `context_window` | The window it is measured against. |
| `context_window_source` | `reported` when the agent program stated the window, `assumed` when the daemon derived it from the model id. |
| `context_pct` | `context_tokens` as a share of the window, rounded down; absent when the window is not known. |
| `total_input_tokens`, `total_output_tokens` | The cost so far. |
| `turns` | Assistant turns since the conversation started; a refresh resets it. |

A member that has taken no turn has no `usage` at all, which differs from a measured zero.

`team_refresh_context` works in three steps:

1. The daemon replies `scheduled` at once and waits about 5 seconds, so that the leader's current turn can finish.
2. It kills the agent process, drops the provider's conversation id (the `--resume` token) and zeroes the usage counters.
3. The carryover note is delivered as the first prompt of the new conversation, which respawns the agent without `--resume`, with the team's standing orders prepended as usual.

Session id, worktree, branch, environment, workers, queued assignments and merge state are unaffected. The shell form is `wendro team refresh-context <team-id> --carryover "..."`. Workers need no refresh.

## Per-worker service allocation

| Variable | Value |
|---|---|
| `WENDRO_WORKER_INDEX` | The slot in the team, `0..4`, recycled when a worker reports. |
| `WENDRO_WORKER_DB_NAME` | `wendro_<team-prefix>_w<index>` |
| `WENDRO_WORKER_PORT_BASE` | The first port of its private range. |
| `WENDRO_WORKER_PORT_COUNT` | The size of the range, 20. |
| `WENDRO_WORKER_BRANCH` | The branch of its worktree. |

The allocation is deterministic per team and slot, so a restarted worker finds the services it created. The same values are written to `.wendro/team.json` under `workspace`.

## Assignment queue

At most 5 workers run at once. `team_assign` past the cap records a queued assignment (`queued: true`, `queue_position`, `assignment_id`) instead of failing. When a worker reports, the daemon starts the next queued assignment and relays its prompt, and the new worker tells the leader which assignment it took. Queued entries survive a daemon restart.

## Choosing an agent and model per worker

- `agent` is `claude` or `codex`; other providers have no headless back end and are rejected for workers.
- `tier` is resolved to a concrete model of the worker's provider from the node's catalogue: the live provider probe, then the OpenRouter index, then the node configuration, then the built-in list.
- `model` wins over `tier`.
- `role` is a free label (`reviewer`, `tester`, `explorer`) shown on the roster.

`team_models` returns entries `{ provider, id, label, tier, source, recommended }`, with `recommended: true` marking the daemon's pick per tier.

## Team instructions

A team carries two operator-editable instruction fields, one for the leader and one for every worker (`Edit` in the app, or `UpdateTeam` on the wire). They are prepended to the recipient's next message inside a `[Team instructions]` block and take effect at once, with no respawn.

## Message delivery

Relayed messages (`team_send`, `team_broadcast`, the prompt of an assign or a handoff) are delivered twice:

1. To the agent, as a user turn framed by the line `[Wendro team "<team-name>" - message from <sender>]` followed by the payload. A busy recipient sees it after its current turn; an idle or not yet started worker is booted by the first message.
2. To user interfaces, as a `__STATUS__:` JSON line in the session's output stream, which agents never need to parse.

Every relayed message is also persisted to the per-session inbox table (at least once, with a monotonic `seq`) for `team_inbox`.

## Worktree isolation

Workers spawned by `team_handoff` or `team_assign` get a fresh git worktree at `<leader-cwd>/.wendro/worktrees/<worker-session-id>` on the branch `wendro/team-<team-prefix>/worker-<worker-prefix>`, which the daemon owns and reports on the roster and in `WENDRO_WORKER_BRANCH`. When the leader's directory is not a git repository the daemon falls back to a plain directory `.wendro/sandboxes/<worker-id>`. Both are given to the session's run-as user when the daemon runs as root. Deleting the team makes a best-effort `git worktree remove` (or removes the sandbox directory).

## Permission posture

The team's `permission_mode` decides how its agents start:

- `bypass` (the default): `--dangerously-skip-permissions`, full autonomy;
- `accept_edits`: edits are approved automatically, risky tools are denied rather than prompted, since nobody can answer;
- `plan`: read-only planning.

A per-worker mode can only narrow the team's (`plan` < `accept_edits` < `bypass`). The posture a worker actually started with is on the roster.

## CLI mirror

The `wendro team` command offers `ls`, `get`, `create`, `spawn-worker`, `delete`, `handoff`, `assign`, `send`, `inbox`, `workers`, `roster`, `merge`, `report`, `summary`, `models`, `wait`, `status` and `refresh-context`. Identity falls back to the same `WENDRO_*` environment variables. `roster` prints the live member table (state, context percentage, branch, result provenance); `merge --apply` performs what `merge` previews; `spawn-worker`, `handoff` and `assign` take `--agent`, `--model`, `--tier` and `--role`.

## Error handling

Tool errors come back as `isError: true` with one line:

- `team <id> not found`
- `active worker cap of 5 reached` (only from the raw `SpawnWorker` path, since `team_assign` queues)
- `provider '<x>' has no headless backend`
- `WENDRO_TEAM_ID ... is not set`

## Escalation patterns

- A stuck worker: send it a direct `team_send`, and tell the operator if it stays silent past a reasonable `team_wait`.
- More than 5 workers: assign them all and let them queue (watch `queued_assignments`).
- An untrusted result: verify it through `unverified_results` and a dry-run `team_merge`.
- Cancelling a fan-out: a `team_broadcast` with an abort instruction.
- A filling context: checkpoint, `team_summary`, then `team_refresh_context` with a carryover note, ending the turn before the window is full.
)md";

}  // namespace wendro::daemon::session_team
