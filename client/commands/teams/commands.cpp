/*
 * Turns a parsed `wendro team` command into one daemon request, waits for the reply that answers
 * it and prints that reply. run_team_command first hands member and work subcommands to their own
 * runners, then lets team_request build the message, so a bad command line fails before anything
 * is sent. The subcommand name picks the reply kind to wait for, while the type of the reply that
 * arrives picks how it is printed. A new subcommand therefore needs a branch in team_request, an
 * expected kind unless that is TeamList, and a print branch if its reply type is new.
 */
#include "client/commands/teams/commands.hpp"

#include <fmt/format.h>

#include "client/client_log.hpp"
#include "client/cli/output_forms.hpp"
#include "client/commands/teams/member_commands.hpp"
#include "client/commands/teams/work_commands.hpp"
#include "client/commands/teams/text.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/agents/teams.hpp"
#include "util/json/writer.hpp"

namespace wendro::client {

namespace sm = server_message;
namespace cm = client_message;

namespace {

// path[0] is the command itself, so `team ls` gives "ls" and a bare `team` gives "", which
// team_request turns into an error.
std::string sub_of(const cli::Matches& c) { return c.path.size() > 1 ? c.path[1] : ""; }

// A missing option and text that does not parse as a UUID both come back as nullopt, so callers
// cannot tell the two apart.
std::optional<Uuid> uuid_arg(const cli::Matches& c, std::string_view id) {
  auto text = c.one(id);
  if (!text) return std::nullopt;
  auto parsed = Uuid::parse(*text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

// Without the option the request carries no mode at all, which differs from carrying a default
// one. Text other than the two names compared here becomes Bypass, so a new mode needs its own
// comparison before the last line.
std::optional<TeamPermissionMode> permission_mode_of(const cli::Matches& c) {
  auto text = c.one("permission_mode");
  if (!text) return std::nullopt;
  if (*text == "plan") return TeamPermissionMode::Plan;
  if (*text == "accept_edits") return TeamPermissionMode::AcceptEdits;
  return TeamPermissionMode::Bypass;
}

// With no options given, the request has an empty name, the working directory "." exactly as
// written and the claude agent. The origin is read from the environment instead of the command
// line, so the same arguments can produce different requests in different sessions.
ClientMessage create_request(const cli::Matches& c) {
  cm::CreateTeam request;
  request.name = c.one("name").value_or("");
  request.working_dir = c.one("working_dir").value_or(".");
  request.project_id = uuid_arg(c, "project_id");
  request.agent = team_agent_from_args(c.one("agent").value_or("claude"), c.one("model"), c.one("custom_cmd"), c.many("args"));
  request.headless = c.flag("headless");
  request.permission_mode = permission_mode_of(c);
  request.node_id = uuid_arg(c, "node_id");
  request.origin = team_origin_from_env();
  return ClientMessage::make(std::move(request));
}

// The reply that ends the wait: an `error`, or the command's own kind, about the team asked
// for where pushes about other teams could arrive meanwhile.
DaemonConnection::Accepts accept_team(ServerMessageKind kind, std::optional<Uuid> team) {
  // Both values are captured by copy because the predicate is called after accept_team has
  // returned. With a team set, a TeamDeleted or TeamUpdated about another team is rejected and the
  // wait goes on; reply types without a check of their own here pass on kind alone.
  return [kind, team](const ServerMessage& m) {
    if (m.kind != kind) return false;
    if (!team) return true;
    if (const auto* deleted = m.get<sm::TeamDeleted>()) return deleted->team_id == *team;
    if (const auto* updated = m.get<sm::TeamUpdated>()) return updated->team.id == *team;
    return true;
  };
}

}  // namespace

bool is_team_command(const cli::Matches& c) { return c.is({"team"}) && !c.is({"team", "mcp"}); }

Result<ClientMessage> team_request(const cli::Matches& c) {
  const std::string sub = sub_of(c);
  if (sub.empty()) return fail("a subcommand is required but one was not provided");
  // `ls` and `create` are answered before team_id is looked at, since neither needs one.
  if (sub == "ls") return ClientMessage::of(ClientMessageKind::ListTeams);
  if (sub == "create") return create_request(c);
  // A missing id is reported only inside the branch below, so an unknown subcommand gets the "not
  // available" error and not a complaint about team_id.
  auto team = uuid_arg(c, "team_id");
  if (sub == "get" || sub == "workers" || sub == "roster" || sub == "delete" || sub == "summary" ||
      sub == "refresh-context") {
    if (!team) return fail("the following required argument was not provided: team_id");
    if (sub == "roster") return ClientMessage::make(cm::GetTeamRoster{*team});
    if (sub == "delete") return ClientMessage::make(cm::DeleteTeam{*team});
    if (sub == "summary") {
      // Only the id and the summary are filled in; the other fields of the update keep their
      // defaults. The summary text comes from the argument named "result" and stays unset when
      // that is absent.
      cm::UpdateTeam update;
      update.team_id = *team;
      update.summary = c.one("result");
      return ClientMessage::make(std::move(update));
    }
    if (sub == "refresh-context") return ClientMessage::make(cm::RefreshTeamLeader{*team, c.one("carryover")});
    // `get` and `workers` share this request and differ only in how run_team_command prints the
    // team that comes back.
    return ClientMessage::make(cm::GetTeam{*team});
  }
  return failf("`wendro team {}` is not available in this build yet", sub);
}

Task<Result<void>> run_team_command(const cli::Matches& c, DaemonConnection& conn, const Console& console) {
  // Both hand-offs must come before team_request, which knows nothing of subcommands such as
  // `send` or `inbox` and would refuse them as not available.
  if (is_team_member_command(c)) co_return co_await run_team_member_command(c, conn, console);
  if (is_team_work_command(c)) co_return co_await run_team_work_command(c, conn, console);
  auto request = team_request(c);
  if (!request) co_return std::unexpected(std::move(request.error()));
  // The name and the id are read again from the command line because the request is moved away
  // when it is sent, while logging and printing still need them afterwards.
  const std::string sub = sub_of(c);
  const std::optional<Uuid> team = uuid_arg(c, "team_id");
  const std::string team_text = team ? team->to_string() : "";

  // TeamList is the starting value because it answers `ls`, `get` and `workers`; the other
  // subcommands replace it below.
  ServerMessageKind expected = ServerMessageKind::TeamList;
  std::optional<Uuid> about;
  if (sub == "roster") expected = ServerMessageKind::TeamRoster;
  if (sub == "create") expected = ServerMessageKind::TeamCreated;
  if (sub == "refresh-context") expected = ServerMessageKind::TeamLeaderRefreshScheduled;
  // Only these two set `about`, since accept_team can compare a team id in just the TeamDeleted
  // and TeamUpdated replies.
  if (sub == "delete" || sub == "summary") {
    expected = sub == "delete" ? ServerMessageKind::TeamDeleted : ServerMessageKind::TeamUpdated;
    about = team;
  }
  if (sub == "ls") client_log().info("listing teams");
  if (sub == "get") client_log().info("getting team", {log::kv("team_id", team_text)});
  if (sub == "delete") client_log().info("deleting team", {log::kv("team_id", team_text)});

  if (auto sent = co_await conn.send(std::move(*request)); !sent) co_return sent;
  auto accepts = accept_team(expected, about);
  auto reply = co_await conn.recv_response(std::move(accepts), console);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // An error reply becomes the command's own failure with an "error: " prefix, and nothing is
  // printed here. The log lines above the return exist only for `ls`, `get` and `delete`.
  if (const auto* e = reply->get<sm::Error>()) {
    if (sub == "ls") client_log().error("server returned error listing teams", {log::kv("error", e->message)});
    if (sub == "get" || sub == "delete")
      client_log().error(sub == "get" ? "server returned error getting team" : "server returned error deleting team",
                         {log::kv("team_id", team_text), log::kv("error", e->message)});
    co_return fail("error: " + e->message);
  }

  const bool json = c.flag("json");
  std::string out;
  if (const auto* list = reply->get<sm::TeamList>()) {
    if (sub == "ls") {
      client_log().debug("received team list", {log::kv("count", list->teams.size())});
      out = json ? json_output(list->teams) : team_list_text(list->teams);
    } else {
      // An empty list is a normal answer for `ls`, which prints "No active teams.", but for `get`
      // and `workers` it means the team does not exist, so they fail.
      if (list->teams.empty())
        co_return sub == "get" ? failf("team {} not found", team_text) : fail("team not found");
      const Team& first = list->teams.front();
      if (sub == "get") client_log().debug("received team detail", {log::kv("team_id", team_text)});
      // With --json, `get` and `workers` print the same single team object, not a list of one. The
      // choice between detail and worker table applies to text output only.
      out = json ? json_output(first) : sub == "get" ? team_detail_text(first) : team_workers_text(first);
    }
  } else if (const auto* roster = reply->get<sm::TeamRoster>()) {
    if (json) {
      // The two lists are wrapped in one object so that the output stays a single JSON value.
      json::Object o;
      o.push_back(json::Member{"members", rec::to_value(roster->members)});
      o.push_back(json::Member{"queued_assignments", rec::to_value(roster->queued_assignments)});
      out = json_output(json::Value(std::move(o)));
    } else {
      out = team_roster_text(roster->members, roster->queued_assignments);
    }
  } else if (const auto* created = reply->get<sm::TeamCreated>()) {
    const std::string id = created->team.id.to_string();
    // A reply without a leader session means a headless team, so the second line tells the user
    // how to drive its workers instead of naming a leader.
    out = fmt::format("Team {} created.\n", id);
    out += created->leader_session
               ? fmt::format("Leader session: {} [{}]\n", created->leader_session->id.to_string(),
                             team_agent_name(created->team.leader_agent))
               : fmt::format("Headless team (no leader session). Drive workers with `wendro team assign {} ...`.\n", id);
  } else if (reply->get<sm::TeamDeleted>()) {
    client_log().debug("team deleted", {log::kv("team_id", team_text)});
    // The id typed by the user can be printed here because accept_team has already matched it
    // against the one in the reply.
    out = fmt::format("Team {} deleted.\n", team_text);
  } else if (const auto* updated = reply->get<sm::TeamUpdated>()) {
    out = fmt::format("Summary recorded for team {}.\n", updated->team.id.to_string());
  } else if (const auto* refresh = reply->get<sm::TeamLeaderRefreshScheduled>()) {
    out = fmt::format("Leader {} restarts with a fresh context in {}s.\n", refresh->leader_session_id.to_string(),
                      refresh->delay_ms / 1000);
  }
  // Each branch above only fills `out`, so there is a single print. --json is consulted for team
  // lists and rosters; the remaining replies print plain text either way.
  console.print(out);
  co_return Result<void>{};
}

}  // namespace wendro::client
