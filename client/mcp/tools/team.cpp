#include "client/mcp/tools/team.hpp"

#include "client/mcp/catalog/catalogs.hpp"
#include "client/mcp/jsonrpc/stdio.hpp"
#include "client/mcp/tools/team_args.hpp"
#include "client/mcp/tool_args.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/agents/teams.hpp"
#include "util/json/writer.hpp"

#include <fmt/format.h>

namespace wendro::client::mcp {

namespace cm = client_message;
namespace sm = server_message;
using Kind = ServerMessageKind;

namespace {

json::Value object(std::initializer_list<std::pair<std::string_view, json::Value>> members) {
  json::Object out;
  for (const auto& [key, value] : members) out.push_back(json::Member{std::string(key), value});
  return json::Value(std::move(out));
}

json::Value text_or_null(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }
json::Value id_or_null(const std::optional<Uuid>& id) { return id ? json::Value(id->to_string()) : json::Value(); }

json::Value id_list(const std::vector<Uuid>& ids) {
  json::Array out;
  for (const auto& id : ids) out.push_back(json::Value(id.to_string()));
  return json::Value(std::move(out));
}

template <class T>
json::Value record_list(const std::vector<T>& records) {
  json::Array out;
  for (const auto& r : records) out.push_back(rec::to_value(r));
  return json::Value(std::move(out));
}

std::string compact(json::Value v) {
  json::normalise(v);
  return json::to_compact(v);
}
std::string indented(json::Value v) {
  json::normalise(v);
  return json::to_pretty(v);
}

// One request of a team tool, awaiting one reply kind; an `error` reply fails with its message.
// A request that waits on the daemon (a hand-off, a team wait) carries its own limit.
template <class Reply, class Request>
Task<Result<Reply>> ask(DaemonConnection& connection, Request request, Kind reply_kind, std::string_view request_name,
                        std::chrono::milliseconds limit = kToolReplyLimit) {
  ClientMessage message = ClientMessage::make(std::move(request));
  const auto accepts = accept_kind(reply_kind);
  auto reply = co_await tool_roundtrip(connection, std::move(message), accepts, limit);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const auto* payload = reply->template get<Reply>();
  if (!payload) co_return std::unexpected(unexpected_response(request_name));
  co_return *payload;
}

Result<std::string> message_arg(const json::Value& args) {
  auto message = string_arg(args, "message");
  if (!message) return fail("missing 'message'");
  return *message;
}

json::Value delivery_answer(const sm::TeamMessageDelivery& d) {
  json::Value note = d.undelivered.empty()
                         ? json::Value()
                         : json::Value("some members are not running on this node; they received nothing");
  return object({{"delivered", id_list(d.delivered)}, {"undelivered", id_list(d.undelivered)}, {"note", std::move(note)}});
}

constexpr std::string_view kStateLegend =
    "working = agent process running (mid-turn); idle = alive, waiting for a message; exited = process gone; "
    "unknown = session lives on another node";
constexpr std::string_view kReportedViaLegend =
    "explicit = the worker asserted this outcome; stop_hook_fallback = the worker exited without reporting and this "
    "is its salvaged last message - success is unknown";
constexpr std::string_view kUsageLegend =
    "context_tokens = tokens in that member's conversation right now, re-sent on every turn it takes; context_pct = "
    "share of its window; context_window_source = reported (the CLI said so) or assumed (derived from the model). "
    "totals are what the conversation has cost so far";

Task<Result<std::string>> team_status(DaemonConnection& c, const TeamContext& team) {
  auto record = cm::GetTeamRoster{.team_id = team.team_id};
  auto roster = co_await ask<sm::TeamRoster>(c, std::move(record), Kind::TeamRoster, "GetTeamRoster");
  if (!roster) co_return std::unexpected(std::move(roster.error()));
  const TeamMember* own = nullptr;
  for (const auto& m : roster->members)
    if (m.session_id == team.session_id) own = &m;
  const std::optional<MemberUsage> usage = own ? own->usage : std::nullopt;
  auto advice = context_advice(usage ? usage->context_pct : std::nullopt);
  json::Value you = object({{"session_id", json::Value(team.session_id.to_string())},
                            {"role", json::Value(team.role)},
                            {"usage", usage ? rec::to_value(*usage) : json::Value()},
                            {"context_advice", text_or_null(advice)}});
  json::Value legend = object({{"state", json::Value(kStateLegend)},
                               {"reported_via", json::Value(kReportedViaLegend)},
                               {"usage", json::Value(kUsageLegend)}});
  co_return indented(object({{"you", std::move(you)},
                             {"members", record_list(roster->members)},
                             {"queued_assignments", record_list(roster->queued_assignments)},
                             {"unverified_results", id_list(unverified_result_ids(roster->members))},
                             {"legend", std::move(legend)}}));
}

Task<Result<std::string>> team_send(DaemonConnection& c, const TeamContext& team, const json::Value& args, bool to_one) {
  auto message = message_arg(args);
  if (!message) co_return std::unexpected(std::move(message.error()));
  std::optional<Uuid> to;
  if (to_one) {
    auto text = string_arg(args, "to");
    if (!text) co_return fail("missing 'to'");
    auto id = Uuid::parse(*text);
    if (!id) co_return std::unexpected(std::move(id.error()).context("'to' is not a valid UUID"));
    to = *id;
  }
  cm::RelayTeamMessage request{
      .team_id = team.team_id, .from_session_id = team.session_id, .to_session_id = to, .payload = std::move(*message)};
  auto delivery = co_await ask<sm::TeamMessageDelivery>(c, std::move(request), Kind::TeamMessageDelivery, "RelayTeamMessage");
  if (!delivery) co_return std::unexpected(std::move(delivery.error()));
  co_return compact(delivery_answer(*delivery));
}

Task<Result<std::string>> team_inbox(DaemonConnection& c, const TeamContext& team, const json::Value& args) {
  const json::Value* since = arg_member(args, "since_seq");
  cm::GetTeamInbox request{.team_id = team.team_id,
                           .session_id = team.session_id,
                           .since_seq = since && since->is_unsigned() ? std::optional(since->as_unsigned()) : std::nullopt};
  auto inbox = co_await ask<sm::TeamInbox>(c, std::move(request), Kind::TeamInbox, "GetTeamInbox");
  if (!inbox) co_return std::unexpected(std::move(inbox.error()));
  co_return compact(object({{"messages", record_list(inbox->messages)}, {"next_seq", json::Value(inbox->next_seq)}}));
}

Task<Result<std::string>> update_team(DaemonConnection& c, cm::UpdateTeam request, std::string answer) {
  auto updated = co_await ask<sm::TeamUpdated>(c, std::move(request), Kind::TeamUpdated, "UpdateTeam");
  if (!updated) co_return std::unexpected(std::move(updated.error()));
  co_return answer;
}

Task<Result<std::string>> team_instructions(DaemonConnection& c, const TeamContext& team, const json::Value& args) {
  auto worker = string_arg(args, "worker_instructions");
  auto leader = string_arg(args, "leader_instructions");
  if (!worker && !leader) co_return fail("pass worker_instructions and/or leader_instructions");
  cm::UpdateTeam request{.team_id = team.team_id, .leader_instructions = std::move(leader), .worker_instructions = std::move(worker)};
  co_return co_await update_team(c, std::move(request), "instructions recorded; they ride on every member's next message");
}

Task<Result<std::string>> team_summary(DaemonConnection& c, const TeamContext& team, const json::Value& args) {
  cm::UpdateTeam request{.team_id = team.team_id, .summary = string_arg(args, "result")};
  co_return co_await update_team(c, std::move(request), "summary recorded; the team stays active");
}

Task<Result<std::string>> team_models(DaemonConnection& c, const json::Value& args) {
  const json::Value* refresh = arg_member(args, "refresh");
  cm::ListAgentModels request{.provider = string_arg(args, "provider"),
                              .refresh = refresh && refresh->is_bool() && refresh->as_bool()};
  auto list = co_await ask<sm::AgentModelList>(c, std::move(request), Kind::AgentModelList, "ListAgentModels");
  if (!list) co_return std::unexpected(std::move(list.error()));
  if (list->error) co_return fail(*list->error);
  co_return compact(record_list(list->models));
}

Task<Result<std::string>> team_refresh_context(DaemonConnection& c, const TeamContext& team, const json::Value& args) {
  auto carryover = string_arg(args, "carryover");
  if (!carryover) co_return fail("missing 'carryover'");
  cm::RefreshTeamLeader request{.team_id = team.team_id, .carryover = std::move(carryover)};
  auto scheduled =
      co_await ask<sm::TeamLeaderRefreshScheduled>(c, std::move(request), Kind::TeamLeaderRefreshScheduled, "RefreshTeamLeader");
  if (!scheduled) co_return std::unexpected(std::move(scheduled.error()));
  co_return compact(object(
      {{"scheduled", json::Value(true)},
       {"leader_session_id", json::Value(scheduled->leader_session_id.to_string())},
       {"restarts_in_ms", json::Value(scheduled->delay_ms)},
       {"note", json::Value("End your turn now. Your conversation is discarded when the timer fires; you will wake up "
                            "with your carryover note and the team's standing orders, and nothing else.")}}));
}

// The options a worker is started with, read in the order their faults are reported.
struct WorkerOptions {
  std::string prompt;
  std::optional<std::string> name;
  std::optional<TeamAgent> agent;
  std::optional<std::string> role;
  std::optional<ModelTier> tier;
  std::optional<TeamPermissionMode> permission_mode;
};

Result<WorkerOptions> worker_options(const json::Value& args) {
  WorkerOptions out;
  auto prompt = string_arg(args, "prompt");
  if (!prompt) return fail("missing 'prompt'");
  out.prompt = std::move(*prompt);
  out.name = string_arg(args, "name");
  auto agent = agent_choice_arg(args);
  if (!agent) return std::unexpected(std::move(agent.error()));
  out.agent = std::move(*agent);
  out.role = string_arg(args, "role");
  auto tier = tier_arg(args);
  if (!tier) return std::unexpected(std::move(tier.error()));
  out.tier = *tier;
  auto mode = permission_mode_arg(args);
  if (!mode) return std::unexpected(std::move(mode.error()));
  out.permission_mode = *mode;
  return out;
}

Task<Result<std::string>> team_assign(DaemonConnection& c, const TeamContext& team, const json::Value& args) {
  auto options = worker_options(args);
  if (!options) co_return std::unexpected(std::move(options.error()));
  cm::Assign request{.team_id = team.team_id,
                     .worker_name = std::move(options->name),
                     .working_dir = std::nullopt,
                     .prompt = std::move(options->prompt),
                     .agent = std::move(options->agent),
                     .role = std::move(options->role),
                     .tier = options->tier,
                     .permission_mode = options->permission_mode};
  auto assigned = co_await ask<sm::WorkerAssigned>(c, std::move(request), Kind::WorkerAssigned, "Assign");
  if (!assigned) co_return std::unexpected(std::move(assigned.error()));
  json::Value note = assigned->queued
                         ? json::Value("team is at its worker cap; this assignment starts automatically when a worker reports")
                         : json::Value();
  co_return compact(object(
      {{"worker_session_id", id_or_null(assigned->worker_session_id)},
       {"queued", json::Value(assigned->queued)},
       {"queue_position", assigned->queue_position ? json::Value(std::uint64_t{*assigned->queue_position}) : json::Value()},
       {"assignment_id", id_or_null(assigned->assignment_id)},
       {"note", std::move(note)}}));
}

Task<Result<std::string>> team_handoff(DaemonConnection& c, const TeamContext& team, const json::Value& args) {
  auto options = worker_options(args);
  if (!options) co_return std::unexpected(std::move(options.error()));
  cm::Handoff request{.team_id = team.team_id,
                      .worker_name = std::move(options->name),
                      .working_dir = std::nullopt,
                      .prompt = std::move(options->prompt),
                      .agent = std::move(options->agent),
                      .role = std::move(options->role),
                      .tier = options->tier,
                      .permission_mode = options->permission_mode,
                      .timeout_ms = timeout_millis_arg(args)};
  const auto limit = reply_limit_for(request.timeout_ms);
  auto r = co_await ask<sm::HandoffResult>(c, std::move(request), Kind::HandoffResult, "Handoff", limit);
  if (!r) co_return std::unexpected(std::move(r.error()));
  const bool verified = r->success == true && r->reported_via == WorkerReportSource::Explicit;
  json::Value via = r->reported_via ? rec::to_value(*r->reported_via) : json::Value();
  co_return compact(object({{"worker_session_id", json::Value(r->worker_session_id.to_string())},
                            {"completed", json::Value(r->completed)},
                            {"success", r->success ? json::Value(*r->success) : json::Value()},
                            {"reported_via", std::move(via)},
                            {"verified", json::Value(verified)},
                            {"result", text_or_null(r->result)},
                            {"timed_out", json::Value(!r->completed)},
                            {"hint", r->completed ? json::Value() : json::Value("worker still running; use team_wait to keep waiting")},
                            {"wait_id", id_or_null(r->wait_id)}}));
}

Task<Result<std::string>> team_wait(DaemonConnection& c, const TeamContext& team, const json::Value& args) {
  auto ids = session_ids_arg(args, "worker_session_ids");
  if (!ids) co_return std::unexpected(std::move(ids.error()));
  cm::TeamWait request{.team_id = team.team_id, .for_session_ids = std::move(*ids), .timeout_ms = timeout_millis_arg(args)};
  const auto limit = reply_limit_for(request.timeout_ms);
  auto waited = co_await ask<sm::TeamWaitResult>(c, std::move(request), Kind::TeamWaitResult, "TeamWait", limit);
  if (!waited) co_return std::unexpected(std::move(waited.error()));
  // The results are a courtesy: only a failed send fails the call; any other outcome shows null.
  ClientMessage get = ClientMessage::make(cm::GetTeam{.team_id = team.team_id});
  if (auto sent = co_await c.send(std::move(get)); !sent) co_return std::unexpected(std::move(sent.error()));
  json::Value results;
  const auto accepts = accept_kind(Kind::TeamList);
  if (auto reply = co_await wait_for_reply(c, accepts); reply)
    if (const auto* list = reply->get<sm::TeamList>(); list && !list->teams.empty())
      results = team_worker_results_json(list->teams.front());
  co_return compact(object({{"completed_workers", id_list(waited->completed_workers)},
                            {"pending_workers", id_list(waited->pending_workers)},
                            {"timed_out", json::Value(waited->timed_out)},
                            {"worker_results", std::move(results)}}));
}

Task<Result<std::string>> team_report_result(DaemonConnection& c, const TeamContext& team, const json::Value& args) {
  const json::Value* success = arg_member(args, "success");
  if (!success || !success->is_bool()) co_return fail("missing 'success'");
  cm::ReportWorkerResult request{.team_id = team.team_id,
                                 .worker_session_id = team.session_id,
                                 .success = success->as_bool(),
                                 .result = string_arg(args, "result"),
                                 .reported_via = WorkerReportSource::Explicit};
  auto received = co_await ask<sm::WorkerResultReceived>(c, std::move(request), Kind::WorkerResultReceived, "ReportWorkerResult");
  if (!received) co_return std::unexpected(std::move(received.error()));
  co_return fmt::format("result recorded ({}/{} workers reported)", std::uint64_t{received->reported_count},
                        std::uint64_t{received->total_workers});
}

Task<Result<std::string>> team_merge(DaemonConnection& c, const TeamContext& team, const json::Value& args) {
  auto ids = session_ids_arg(args, "worker_session_ids");
  if (!ids) co_return std::unexpected(std::move(ids.error()));
  const json::Value* dry = arg_member(args, "dry_run");
  cm::TeamMerge request{.team_id = team.team_id,
                        .worker_session_ids = std::move(*ids),
                        .target_branch = string_arg(args, "target_branch"),
                        .dry_run = !(dry && dry->is_bool() && !dry->as_bool())};
  auto merged = co_await ask<sm::TeamMergeResult>(c, std::move(request), Kind::TeamMergeResult, "TeamMerge");
  if (!merged) co_return std::unexpected(std::move(merged.error()));
  json::Array conflicting;
  for (const auto& e : merged->entries)
    if (!e.conflicts.empty()) conflicting.push_back(json::Value(e.branch));
  co_return indented(object({{"target_branch", json::Value(merged->target_branch)},
                             {"dry_run", json::Value(merged->dry_run)},
                             {"entries", record_list(merged->entries)},
                             {"conflicting_branches", json::Value(std::move(conflicting))}}));
}

}  // namespace

Task<Result<std::string>> run_team_tool(const std::string& name, const json::Value& args, DaemonConnection& c,
                                        const TeamContext& team) {
  if (name == "team_status") co_return co_await team_status(c, team);
  if (name == "team_send") co_return co_await team_send(c, team, args, true);
  if (name == "team_broadcast") co_return co_await team_send(c, team, args, false);
  if (name == "team_inbox") co_return co_await team_inbox(c, team, args);
  if (name == "team_instructions") co_return co_await team_instructions(c, team, args);
  if (name == "team_summary") co_return co_await team_summary(c, team, args);
  if (name == "team_models") co_return co_await team_models(c, args);
  if (name == "team_refresh_context") co_return co_await team_refresh_context(c, team, args);
  if (name == "team_assign") co_return co_await team_assign(c, team, args);
  if (name == "team_handoff") co_return co_await team_handoff(c, team, args);
  if (name == "team_wait") co_return co_await team_wait(c, team, args);
  if (name == "team_report_result") co_return co_await team_report_result(c, team, args);
  if (name == "team_merge") co_return co_await team_merge(c, team, args);
  co_return failf("unknown tool: {}", name);
}

std::optional<std::string> context_advice(const std::optional<std::uint8_t>& pct) {
  if (!pct || *pct > 100 || *pct < 60) return std::nullopt;
  if (*pct >= 75)
    return "Your context is nearly full. Write state to disk, publish team_summary, then call team_refresh_context with "
           "a carryover note.";
  return "Your context is filling up. Stop reading new material into it: pass file paths to workers, keep results "
         "short, and checkpoint your plan to disk now so a refresh stays cheap.";
}

std::vector<Uuid> unverified_result_ids(const std::vector<TeamMember>& members) {
  std::vector<Uuid> out;
  for (const auto& m : members)
    if (m.result && m.result->reported_via == WorkerReportSource::StopHookFallback) out.push_back(m.session_id);
  return out;
}

json::Value team_worker_results_json(const Team& team) {
  json::Object out;
  for (const auto& [session, result] : team.worker_results) out.push_back(json::Member{session, rec::to_value(result)});
  return json::Value(std::move(out));
}

Task<Result<std::string>> call_team_tool(const std::string& name, const json::Value& arguments,
                                         const ToolConnectSettings& settings) {
  auto team = team_context_from_env();
  if (!team) co_return std::unexpected(std::move(team.error()));
  auto connection = co_await connect_for_tools(settings);
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  auto answer = co_await run_team_tool(name, arguments, *connection, *team);
  co_await connection->close();
  co_return answer;
}

Task<Result<void>> run_team_mcp_server(const ToolConnectSettings& settings) {
  ToolServer server;
  server.name = "wendro-team";
  server.unparseable_warn = "mcp: dropping unparseable line";
  server.tools = [] { return team_tool_catalog(); };
  server.call = [&settings](std::string name, json::Value args) -> Task<Result<std::string>> {
    co_return co_await call_team_tool(name, args, settings);
  };
  co_return co_await run_stdio_server(server);
}

}  // namespace wendro::client::mcp
