/*
 * Declares the tools with which a leader and its workers cooperate, as one JSON text that is
 * converted to a json::Value on request. The descriptions lay out a cycle: the leader reads the
 * roster, assigns work, waits for results and merges branches, while a worker reports its result
 * once. Session ids tie the steps together, since those returned by an assignment are what waiting
 * and merging accept. Three macros hold value sets shared by the two tools that start a worker.
 */
#include "client/mcp/catalog/catalogs.hpp"

namespace wendro::client::mcp {

namespace {

// Unlike a macro that holds a whole schema, this is a bare member without braces or commas. It has
// to sit inside an object that is already open, with a comma before it and another before the next
// member, which lets each use keep its own description. The provider filter of team_models has a
// longer list of its own, so a change here does not reach it.
#define AGENT_SET R"j("enum": ["claude", "codex", "opencode", "openrouter"])j"
// Used by team_assign and team_handoff, whose tier argument names a class of model instead of an
// exact one. Both tools also offer model, and both arguments are optional, so a caller can be
// precise, give only a class, or leave the choice open.
#define TIER_SET R"j("enum": ["fast", "balanced", "deep"])j"
// Keeps the permission choices identical whether a worker is started with team_assign or
// team_handoff. The enum limits only the spelling of the value; the rule that a worker's mode may
// narrow but not widen the team's is stated in the descriptions, as it depends on the team and
// cannot be expressed as a fixed list.
#define PERMISSION_SET R"j("enum": ["bypass", "accept_edits", "plan"])j"

// Much of the protocol lives in the descriptions and not in the schemas: who may call a tool, the
// defaults, and the longest timeout are plain wording, so editing a sentence can change how a
// model behaves. Where a default applies, the argument is left out of required. An empty call to
// team_wait thus means every pending worker for 60 seconds, and an empty call to team_merge means
// a preview, because a real merge needs dry_run set to false. For team_report_result only success
// is required, so a worker can report failure without a text.
constexpr const char* kTeamTools = R"j([
{"name": "team_status",
 "description": "Show the team's roster: for every member its name, role, agent/model, live state (working = mid-turn, idle = waiting for a message, exited = process gone), git branch, worktree, last activity and reported result, plus the assignments queued behind the worker cap. Call it first to orient yourself, and again whenever you need to tell a thinking worker from a dead one.",
 "inputSchema": {"type": "object", "properties": {}}},
{"name": "team_send",
 "description": "Send a direct message to one teammate. It is delivered into their conversation as a user turn; a busy teammate sees it after finishing the current step.",
 "inputSchema": {"type": "object", "properties": {
   "to": {"type": "string", "description": "Recipient session id (UUID, from team_status)"},
   "message": {"type": "string", "description": "The message text"}},
   "required": ["to", "message"]}},
{"name": "team_broadcast",
 "description": "Broadcast a message to every other team member.",
 "inputSchema": {"type": "object", "properties": {
   "message": {"type": "string", "description": "The message text sent to all teammates"}},
   "required": ["message"]}},
{"name": "team_assign",
 "description": "Leader only: spawn a new headless worker in an isolated git worktree and hand it a task prompt. Returns at once with the worker's session id; collect the result later with team_wait. Past the 5-worker cap the assignment is QUEUED (the reply says so) and starts automatically when a slot frees, so hand over the whole backlog in one round instead of batching by hand. Pick the worker's CLI with `agent` and its capability class with `tier`: a team is expected to mix providers and model sizes by job.",
 "inputSchema": {"type": "object", "properties": {
   "prompt": {"type": "string", "description": "The worker's task brief. Tell it to write large outputs to files and report a short summary."},
   "name": {"type": "string", "description": "Optional worker name shown in listings"},
   "agent": {"type": "string", )j" AGENT_SET R"j(, "description": "Agent provider the worker uses. Default: claude."},
   "model": {"type": "string", "description": "Exact model id for the worker. Prefer `tier` unless you need a specific model; call team_models to see what this node offers."},
   "tier": {"type": "string", )j" TIER_SET R"j(, "description": "Capability class: fast for mechanical work, balanced for normal implementation, deep for planning/architecture/hard debugging. Resolved to a concrete model for the chosen agent."},
   "role": {"type": "string", "description": "Free-form role label recorded on the roster (e.g. reviewer, tester, explorer)"},
   "permission_mode": {"type": "string", )j" PERMISSION_SET R"j(, "description": "Permission posture for this worker alone. Can only narrow the team's mode, never widen it. Use plan for a reviewer that should not write, accept_edits for ordinary work."}},
   "required": ["prompt"]}},
{"name": "team_handoff",
 "description": "Leader only: spawn a headless worker with a task prompt and block until it reports its result (or the timeout elapses). Use for one synchronous delegation; use team_assign + team_wait for parallel fan-out. Same agent/model/tier/role selection as team_assign.",
 "inputSchema": {"type": "object", "properties": {
   "prompt": {"type": "string", "description": "The worker's task brief"},
   "name": {"type": "string", "description": "Optional worker name"},
   "agent": {"type": "string", )j" AGENT_SET R"j(, "description": "Agent provider the worker uses. Default: claude."},
   "model": {"type": "string", "description": "Exact model id for the worker"},
   "tier": {"type": "string", )j" TIER_SET R"j(, "description": "Capability class resolved to a model for the chosen agent"},
   "role": {"type": "string", "description": "Free-form role label recorded on the roster"},
   "permission_mode": {"type": "string", )j" PERMISSION_SET R"j(, "description": "Permission posture for this worker alone; can only narrow the team's mode"},
   "timeout_seconds": {"type": "number", "description": "Max seconds to block (default 60, max 3600)"}},
   "required": ["prompt"]}},
{"name": "team_wait",
 "description": "Leader only: block until pending workers report their results (or the timeout elapses). Returns the completed and the pending worker ids, each result and how it was reported. A result with reported_via='stop_hook_fallback' was not self-reported: the worker's process ended and the daemon salvaged its last message, so success is unknown; verify the branch before trusting it. On timeout, call again to keep waiting without losing completions.",
 "inputSchema": {"type": "object", "properties": {
   "worker_session_ids": {"type": "array", "items": {"type": "string"}, "description": "Worker session ids to wait for; omit for all pending workers"},
   "timeout_seconds": {"type": "number", "description": "Max seconds to block (default 60, max 3600). Worker tasks routinely run tens of minutes - use a real budget rather than polling."}}}},
{"name": "team_report_result",
 "description": "Worker only: report your task result to the team and mark yourself done. Keep the result short (under 4 KB); put large outputs in files and reference the paths.",
 "inputSchema": {"type": "object", "properties": {
   "success": {"type": "boolean", "description": "Whether the task succeeded"},
   "result": {"type": "string", "description": "Short result summary or failure reason"}},
   "required": ["success"]}},
{"name": "team_summary",
 "description": "Leader only: publish a short summary of where the team's work stands. A team is a persistent workspace - this records progress and does NOT end the team or its workers.",
 "inputSchema": {"type": "object", "properties": {
   "result": {"type": "string", "description": "Progress summary"}}}},
{"name": "team_models",
 "description": "List the models this node can give a worker, per agent CLI, with each model's capability tier and which one is recommended for that tier. Call before assigning work when you want to match model size to the job.",
 "inputSchema": {"type": "object", "properties": {
   "provider": {"type": "string", "enum": ["claude", "codex", "opencode", "openrouter", "copilot", "llama"], "description": "Limit to one agent provider; omit for all"},
   "refresh": {"type": "boolean", "description": "Re-probe the providers instead of serving the cached list"}}}},
{"name": "team_instructions",
 "description": "Leader only: set standing instructions injected into every worker (and optionally into yourself) on their next message. This is the team's preflight: environment quirks, build workarounds, house rules - discovered once by you instead of five times by five workers. Pass an empty string to clear.",
 "inputSchema": {"type": "object", "properties": {
   "worker_instructions": {"type": "string", "description": "Standing orders for every worker. Keep short; it rides on every message."},
   "leader_instructions": {"type": "string", "description": "Standing orders for the leader role"}}}},
{"name": "team_merge",
 "description": "Leader only: preview or perform merges of the workers' branches into the repository's current branch. The default is a dry run that reports, per worker, how many commits are ahead, which files change and exactly which paths conflict. Set dry_run=false to merge cleanly-applying branches in order (a conflicting merge is aborted, never left half-applied). Do not merge a worker whose result came from the Stop-hook fallback without checking it first.",
 "inputSchema": {"type": "object", "properties": {
   "worker_session_ids": {"type": "array", "items": {"type": "string"}, "description": "Workers to merge; omit for every worker that has reported"},
   "target_branch": {"type": "string", "description": "Branch to merge into; omit to use whatever the repo has checked out"},
   "dry_run": {"type": "boolean", "description": "Preview only (default true)"}}}},
{"name": "team_refresh_context",
 "description": "Leader only: discard your own conversation and start a fresh one, keeping the same session, team, workers, branches and standing orders. Use it when team_status shows your context_pct climbing past ~75%: everything read so far is re-sent on every turn. FIRST write the state that matters to disk (plan.md, notes) and publish team_summary; `carryover` is the only thing your fresh self remembers beyond the standing orders. The restart happens a few seconds after this returns, so end your turn at once and ask nothing you need an answer to.",
 "inputSchema": {"type": "object", "properties": {
   "carryover": {"type": "string", "description": "Short handoff note to your fresh self: where the work stands, which workers are running, what to do next, and the paths of the files holding the detail. Keep it under a page."}},
   "required": ["carryover"]}},
{"name": "team_inbox",
 "description": "Replay team messages persisted for this session (catch-up after a restart). Normally unnecessary: messages are delivered to you live as user turns.",
 "inputSchema": {"type": "object", "properties": {
   "since_seq": {"type": "number", "description": "Resume cursor from a previous call's next_seq"}}}}
])j";

#undef AGENT_SET
#undef TIER_SET
#undef PERMISSION_SET

}  // namespace

// Takes no role, so leader and worker tools come back together in one value and the wording of
// each entry tells them apart. As the text is joined from many literal pieces around the macros,
// check the commas on both sides of a macro after editing near one: a mistake there still compiles
// and matters only once the text is parsed.
json::Value team_tool_catalog() { return catalog_from_text(kTeamTools); }

}  // namespace wendro::client::mcp
