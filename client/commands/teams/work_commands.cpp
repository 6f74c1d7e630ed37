/*
 * Turns one parsed `wendro team` work command into a request to the daemon, waits for the reply
 * that ends it and prints the outcome. run_team_work_command is the entry: models leaves early on
 * a path of its own, while the others have their team id and, where used, their tier checked
 * before anything is sent. Request and awaited reply kind are then chosen together, and the
 * reply's content decides what is printed. Results go through print, progress and queue notes
 * through eprint.
 */
#include "client/commands/teams/work_commands.hpp"

#include <fmt/format.h>

#include "client/client_log.hpp"
#include "client/cli/output_forms.hpp"
#include "client/commands/teams/text.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/agents/teams.hpp"
#include "util/text/ascii.hpp"

namespace wendro::client {

namespace sm = server_message;
namespace cm = client_message;

namespace {

std::string sub_of(const cli::Matches& c) { return c.path.size() > 1 ? c.path[1] : ""; }

// None stands for an absent option as well as for text that does not parse as a UUID. For team_id
// the caller turns either into the missing-argument error.
std::optional<Uuid> uuid_arg(const cli::Matches& c, std::string_view id) {
  auto text = c.one(id);
  if (!text) return std::nullopt;
  auto parsed = Uuid::parse(*text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

// An option that was not given yields none rather than an empty list, so the request field stays
// unset.
std::optional<std::vector<Uuid>> uuid_list(const cli::Matches& c, std::string_view id) {
  auto texts = c.many(id);
  if (texts.empty()) return std::nullopt;
  std::vector<Uuid> out;
  for (const auto& t : texts)
    if (auto u = Uuid::parse(t)) out.push_back(*u);
  return out;
}

// The option counts seconds and the request milliseconds, so 90 becomes 90000. The text must
// already be known to be a number, because stoull throws on text it cannot read.
std::optional<std::uint64_t> timeout_ms(const cli::Matches& c) {
  auto text = c.one("timeout");
  if (!text) return std::nullopt;
  return std::stoull(*text) * 1000;
}

// Shared by spawn-worker, handoff and assign, so that the three read the agent options alike;
// without --agent the kind is claude.
TeamAgent worker_agent(const cli::Matches& c) {
  return team_agent_from_args(c.one("agent").value_or("claude"), c.one("model"), c.one("custom_cmd"), c.many("args"));
}

// The question mark keeps the resume and queue messages printable when the reply carries no id.
std::string opt_uuid(const std::optional<Uuid>& id) { return id ? id->to_string() : "?"; }

// The replies of handoff and assign, after progress messages: the final kind or `error`.
// Worker spawns are told on the error stream as they come.
Task<Result<ServerMessage>> await_work(DaemonConnection& conn, const Console& console, ServerMessageKind final_kind) {
  // The console is captured by reference, which holds because this coroutine stays suspended on
  // the receive until it ends; the kind is a plain value and is copied.
  DaemonConnection::Accepts accepts = [&console, final_kind](const ServerMessage& m) {
    if (const auto* spawned = m.get<sm::WorkerSpawned>()) {
      console.eprint(fmt::format("Worker spawned: {}\n", spawned->worker_session.id.to_string()));
      // A spawn is only progress here, so it is reported and then turned down, and the wait goes
      // on for the final kind. The test comes before the kind comparison, so this filter can never
      // end on WorkerSpawned.
      return false;
    }
    return m.kind == final_kind;
  };
  auto reply = co_await conn.recv_response(std::move(accepts), console);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (const auto* e = reply->get<sm::Error>()) co_return fail("error: " + e->message);
  co_return std::move(*reply);
}

}  // namespace

// A subcommand added to this list also needs a branch in run_team_work_command, where the last
// else would otherwise send it as a merge.
bool is_team_work_command(const cli::Matches& c) {
  const auto sub = sub_of(c);
  return c.is({"team"}) && (sub == "spawn-worker" || sub == "handoff" || sub == "assign" || sub == "wait" ||
                            sub == "merge" || sub == "models");
}

// Success with no tier means the option was absent; an unknown word is an error instead. For
// example \" Max \" is trimmed and lowered to \"max\" and gives Deep, while \"huge\" fails with
// the text quoted as it was typed.
Result<std::optional<ModelTier>> parse_tier_arg(const std::optional<std::string>& text) {
  if (!text) return std::optional<ModelTier>{};
  const std::string word = text::ascii_lower(text::trim_space(*text));
  if (word == "fast" || word == "cheap" || word == "small") return std::optional<ModelTier>(ModelTier::Fast);
  if (word == "balanced" || word == "medium" || word == "default") return std::optional<ModelTier>(ModelTier::Balanced);
  if (word == "deep" || word == "max" || word == "large" || word == "smart") return std::optional<ModelTier>(ModelTier::Deep);
  return failf("unknown tier '{}' (expected fast, balanced, or deep)", *text);
}

// Each branch gets one outcome, and the order of the tests ranks them: an error hides conflicts,
// and conflicts hide the merged state. An entry with conflicts in a.txt and b.txt reads
// \"conflicts: a.txt, b.txt\"; one with neither reads \"merged\" or, when nothing was merged,
// \"clean\".
std::string merge_result_text(bool dry_run, const std::string& target_branch, const std::vector<MergePreview>& entries) {
  std::string out = fmt::format("{} into {}\n", dry_run ? "Preview" : "Merged", target_branch);
  for (const auto& e : entries) {
    std::string outcome;
    if (e.error) {
      outcome = "error: " + *e.error;
    } else if (!e.conflicts.empty()) {
      outcome = "conflicts: ";
      for (std::size_t i = 0; i < e.conflicts.size(); ++i) outcome += (i ? ", " : "") + e.conflicts[i];
    } else {
      outcome = e.merged ? "merged" : "clean";
    }
    out += fmt::format("  {:<34} +{:<4} {:<3} files  {}\n", e.branch, e.ahead_commits.value, e.changed_files.size(), outcome);
  }
  return out;
}

std::string model_list_text(const std::vector<ModelInfo>& models) {
  // Both tables are indexed by the numeric value of an enum, so their order must follow ModelTier
  // and the model source enum. A new enumerator needs an entry here, or the lookup below reads
  // past the end.
  static constexpr const char* kTiers[] = {"fast", "balanced", "deep"};
  static constexpr const char* kSources[] = {"provider", "openrouter", "config", "curated"};
  if (models.empty()) return "no models available\n";
  std::string out;
  for (const auto& m : models)
    out += fmt::format("{} {:<10} {:<28} {:<9} {}\n", m.recommended ? "*" : " ", m.provider, m.id,
                       kTiers[static_cast<std::size_t>(m.tier)], kSources[static_cast<std::size_t>(m.source)]);
  return out;
}

namespace {

Task<Result<void>> run_models(const cli::Matches& c, DaemonConnection& conn, const Console& console) {
  std::optional<std::string> node;
  // The id is parsed and written out again, so only text that is a UUID reaches the request.
  if (auto id = uuid_arg(c, "node")) node = id->to_string();
  ClientMessage request = ClientMessage::make(cm::ListAgentModels{c.one("provider"), c.flag("refresh"), node});
  if (auto sent = co_await conn.send(std::move(request)); !sent) co_return sent;
  DaemonConnection::Accepts accepts = accept_kind(ServerMessageKind::AgentModelList);
  auto reply = co_await conn.recv_response(std::move(accepts), console);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (const auto* e = reply->get<sm::Error>()) co_return fail("error: " + e->message);
  const auto& list = *reply->get<sm::AgentModelList>();
  // The list reply can carry an error of its own. It is tested before printing, since an empty
  // list would otherwise read as \"no models available\".
  if (list.error) co_return fail("error: " + *list.error);
  console.print(c.flag("json") ? json_output(list.models) : model_list_text(list.models));
  co_return Result<void>{};
}

}  // namespace

Task<Result<void>> run_team_work_command(const cli::Matches& c, DaemonConnection& conn, const Console& console) {
  const auto sub = sub_of(c);
  // Handled before the team id is looked at, because listing models needs no team.
  if (sub == "models") co_return co_await run_models(c, conn, console);
  auto team_id = uuid_arg(c, "team_id");
  if (!team_id) co_return fail("the following required argument was not provided: team_id");
  const Uuid team = *team_id;

  std::optional<ModelTier> tier;
  // Only these three pass a tier on. It is parsed before the request is built, so a mistyped word
  // fails without the daemon being asked for anything.
  if (sub == "spawn-worker" || sub == "handoff" || sub == "assign") {
    auto parsed = parse_tier_arg(c.one("tier"));
    if (!parsed) co_return std::unexpected(std::move(parsed.error()));
    tier = *parsed;
  }

  // Each branch must set both: the request that is sent and the reply kind that ends the wait for
  // it.
  ClientMessage request;
  ServerMessageKind final_kind{};
  if (sub == "spawn-worker") {
    TeamAgent agent = worker_agent(c);
    // Logged before the request is built, because the agent is moved into it.
    client_log().info("spawning worker", {log::kv("team_id", team.to_string()), log::kv("agent", team_agent_name(agent))});
    // The working directory falls back to \".\" here, whereas handoff and assign leave it unset
    // when the option is absent.
    request = ClientMessage::make(cm::SpawnWorker{team, c.one("working_dir").value_or("."), std::nullopt, c.one("name"),
                                                  std::move(agent), c.one("role"), tier, std::nullopt});
    final_kind = ServerMessageKind::WorkerSpawned;
  } else if (sub == "handoff") {
    request = ClientMessage::make(cm::Handoff{team, c.one("name"), c.one("working_dir"), c.one("prompt").value_or(""),
                                              worker_agent(c), c.one("role"), tier, std::nullopt, timeout_ms(c)});
    final_kind = ServerMessageKind::HandoffResult;
  } else if (sub == "assign") {
    request = ClientMessage::make(cm::Assign{team, c.one("name"), c.one("working_dir"), c.one("prompt").value_or(""),
                                             worker_agent(c), c.one("role"), tier, std::nullopt});
    final_kind = ServerMessageKind::WorkerAssigned;
  } else if (sub == "wait") {
    // --wait-id takes the id that a timed-out handoff or wait printed, which is how a script picks
    // the wait up again.
    request = ClientMessage::make(cm::TeamWait{team, uuid_list(c, "for_workers"), timeout_ms(c), uuid_arg(c, "wait_id")});
    final_kind = ServerMessageKind::TeamWaitResult;
  } else {
    // The last field is the dry-run switch and is the opposite of --apply: without that flag the
    // merge is only previewed.
    request = ClientMessage::make(cm::TeamMerge{team, uuid_list(c, "workers"), c.one("target_branch"), !c.flag("apply")});
    final_kind = ServerMessageKind::TeamMergeResult;
  }
  if (auto sent = co_await conn.send(std::move(request)); !sent) co_return sent;

  Result<ServerMessage> reply;
  // spawn-worker cannot go through await_work, whose filter treats WorkerSpawned as progress and
  // would never accept the very reply this command ends on.
  if (sub == "spawn-worker") {
    DaemonConnection::Accepts accepts = accept_kind(final_kind);
    reply = co_await conn.recv_response(std::move(accepts), console);
    if (reply)
      if (const auto* e = reply->get<sm::Error>()) reply = fail("error: " + e->message);
  } else {
    reply = co_await await_work(conn, console, final_kind);
  }
  if (!reply) co_return std::unexpected(std::move(reply.error()));

  std::string out;
  // A wait that ran out prints how to resume it and ends the command failed, so that a script
  // does not take it for the workers' answer.
  std::optional<std::string> timed_out;
  if (const auto* spawned = reply->get<sm::WorkerSpawned>()) {
    const std::string worker = spawned->worker_session.id.to_string();
    // The map is keyed by the text of the worker id. A worker without an entry is shown as claude,
    // the same default worker_agent uses.
    auto it = spawned->team.worker_agents.find(worker);
    out = fmt::format("Worker {} spawned [{}] under team {}.\n", worker,
                      it == spawned->team.worker_agents.end() ? "claude" : team_agent_name(it->second),
                      spawned->team.id.to_string());
  } else if (const auto* handoff = reply->get<sm::HandoffResult>()) {
    // A completed handoff may still lack a verdict: success is printed as \"?\" when unset, else
    // as true or false.
    if (handoff->completed)
      out = fmt::format("Worker {} reported success={} result={}\n", handoff->worker_session_id.to_string(),
                        !handoff->success ? "?" : *handoff->success ? "true" : "false", handoff->result.value_or(""));
    else {
      out = fmt::format("Handoff timed out for worker {}; resume with --wait-id {}\n",
                        handoff->worker_session_id.to_string(), opt_uuid(handoff->wait_id));
      timed_out = "the handoff timed out before the worker reported";
    }
  } else if (const auto* assigned = reply->get<sm::WorkerAssigned>()) {
    // The worker id is printed alone on its line so that a script can capture it. The other two
    // outcomes leave `out` empty and speak through eprint, so no note can be mistaken for an id.
    if (assigned->worker_session_id)
      out = assigned->worker_session_id->to_string() + "\n";
    else if (assigned->queued)
      console.eprint(fmt::format("Queued at position {} (assignment {}); starts when a worker slot frees.\n",
                                 assigned->queue_position ? assigned->queue_position->value : 0,
                                 opt_uuid(assigned->assignment_id)));
    else
      console.eprint("Assignment accepted but no worker id returned.\n");
  } else if (const auto* waited = reply->get<sm::TeamWaitResult>()) {
    // Both lists are printed even when the wait ran out, so the workers that did finish are still
    // named ahead of the resume line.
    for (const auto& id : waited->completed_workers) out += "completed " + id.to_string() + "\n";
    for (const auto& id : waited->pending_workers) out += "pending " + id.to_string() + "\n";
    if (waited->timed_out) {
      out += "timed out; resume with --wait-id " + opt_uuid(waited->wait_id) + "\n";
      timed_out = "the team wait timed out";
    }
  } else if (const auto* merged = reply->get<sm::TeamMergeResult>()) {
    out = merge_result_text(merged->dry_run, merged->target_branch, merged->entries);
  }
  // Printing comes before the timeout failure; the other order would lose the id needed to resume.
  console.print(out);
  if (timed_out) co_return fail(*timed_out);
  co_return Result<void>{};
}

}  // namespace wendro::client
