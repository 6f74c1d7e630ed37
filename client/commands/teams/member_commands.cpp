/*
 * Runs the `wendro team` subcommands a member uses from inside its session: showing its identity,
 * sending messages, reading its inbox and reporting a result. run_team_member_command picks the
 * runner, and each runner builds a request and passes it to ask, which sends it, waits for the
 * accepted reply and turns an error reply into a failure. `status` takes its team from the
 * environment, while the others need a team_id argument and find the acting session from an option
 * or the environment. Only `inbox` may send more than one request, carrying a sequence number from
 * one poll to the next.
 */
#include "client/commands/teams/member_commands.hpp"

#include <chrono>

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "client/arg_helpers.hpp"
#include "client/connection/pin_registry.hpp"
#include "client/session_env.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/agents/teams.hpp"
#include "util/clock.hpp"
#include "util/json/writer.hpp"

namespace wendro::client {

namespace sm = server_message;
namespace cm = client_message;

namespace {

std::string sub_of(const cli::Matches& c) { return c.path.size() > 1 ? c.path[1] : ""; }

// Returns nullopt both for an option that was not given and for text that is not a UUID.
std::optional<Uuid> uuid_arg(const cli::Matches& c, std::string_view id) {
  auto text = c.one(id);
  if (!text) return std::nullopt;
  auto parsed = Uuid::parse(*text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

// The separator goes in front of each id once `out` has content, so one id prints alone and two
// print as "id1, id2" with no trailing comma.
std::string ids_text(const std::vector<Uuid>& ids) {
  std::string out;
  for (const auto& id : ids) out += (out.empty() ? "" : ", ") + id.to_string();
  return out;
}

// Error replies are filtered out here, so a runner may dereference reply->get<T>() without a null
// check. That holds only while the predicate it passes accepts no other kind than the T it then
// reads.
Task<Result<ServerMessage>> ask(DaemonConnection& conn, const Console& console, ClientMessage request,
                                DaemonConnection::Accepts accepts) {
  if (auto sent = co_await conn.send(std::move(request)); !sent) co_return std::unexpected(std::move(sent.error()));
  auto reply = co_await conn.recv_response(std::move(accepts), console);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (const auto* e = reply->get<sm::Error>()) co_return fail("error: " + e->message);
  co_return std::move(*reply);
}

Task<Result<void>> run_status(DaemonConnection& conn, const Console& console) {
  const auto session = uuid_from_env("SESSION_ID");
  const auto role = env_var_with_legacy("TEAM_ROLE");
  const auto team = uuid_from_env("TEAM_ID");
  // The team id is the one value that must be present; a missing session or role just drops its
  // line.
  if (!team) co_return fail("not running inside a Wendro team session");
  std::string out = fmt::format("team_id:    {}\n", team->to_string());
  if (session) out += fmt::format("session_id: {}\n", session->to_string());
  if (role) out += fmt::format("role:       {}\n", *role);
  // The identity from the environment is printed before the daemon is asked, so it still appears
  // when the request fails. The name, status and worker count follow in a second print.
  console.print(out);
  ClientMessage request = ClientMessage::make(cm::GetTeam{*team});
  DaemonConnection::Accepts accepts = accept_kind(ServerMessageKind::TeamList);
  auto reply = co_await ask(conn, console, std::move(request), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const auto& teams = reply->get<sm::TeamList>()->teams;
  // If the daemon returns no team, the command still succeeds with only the lines already printed.
  if (!teams.empty())
    console.print(fmt::format("name:       {}\nstatus:     {}\nworkers:    {}\n", teams.front().name,
                              teams.front().status == TeamStatus::Active ? "Active" : "Inactive",
                              teams.front().worker_session_ids.size()));
  co_return Result<void>{};
}

Task<Result<void>> run_send(const cli::Matches& c, const Uuid& team, DaemonConnection& conn, const Console& console) {
  // The sender is resolved first, so a message without a known sender stops before anything is
  // sent.
  auto from = session_id_or_env(uuid_arg(c, "from"), "--from");
  if (!from) co_return std::unexpected(std::move(from.error()));
  const auto to = uuid_arg(c, "to");
  ClientMessage request = ClientMessage::make(cm::RelayTeamMessage{team, *from, to, c.one("message").value_or("")});
  // Deliveries for another team can have the same type, so the team id is compared too. The team
  // is captured by copy because the predicate is moved into ask.
  DaemonConnection::Accepts accepts = [team](const ServerMessage& m) {
    const auto* d = m.get<sm::TeamMessageDelivery>();
    return d && d->team_id == team;
  };
  auto reply = co_await ask(conn, console, std::move(request), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const auto& undelivered = reply->get<sm::TeamMessageDelivery>()->undelivered;
  if (!undelivered.empty()) {
    // A message to one named member that did not arrive is a failure. Without `to` it is addressed
    // to the whole team, so members who missed it are only listed in a warning and the command
    // still ends with "ok".
    if (to) co_return failf("message was not delivered to {}", ids_text(undelivered));
    console.eprint(fmt::format("warning: not delivered to {} member(s): {}\n", undelivered.size(), ids_text(undelivered)));
  }
  console.print("ok\n");
  co_return Result<void>{};
}

// Each pass asks for messages using `since`, prints them one JSON object per line, then takes
// next_seq from the reply as the next `since`. That carried number is what moves the polling
// forward. With --watch the loop has no end of its own and leaves only when ask fails.
Task<Result<void>> run_inbox(const cli::Matches& c, const Uuid& team, DaemonConnection& conn, const Console& console) {
  auto session = session_id_or_env(uuid_arg(c, "session"), "--session");
  if (!session) co_return std::unexpected(std::move(session.error()));
  std::uint64_t since = c.one("since") ? std::stoull(*c.one("since")) : 0;
  for (;;) {
    // The request and the predicate are built anew on each pass because both are moved into ask.
    ClientMessage request = ClientMessage::make(cm::GetTeamInbox{team, *session, since});
    DaemonConnection::Accepts accepts = accept_kind(ServerMessageKind::TeamInbox);
    auto reply = co_await ask(conn, console, std::move(request), std::move(accepts));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    const auto& inbox = *reply->get<sm::TeamInbox>();
    std::string out;
    for (const auto& entry : inbox.messages) out += inbox_entry_line(entry) + "\n";
    console.print(out);
    since = inbox.next_seq;
    // Checked after printing, so a run without --watch still shows one full batch and does not
    // wait the extra second.
    if (!c.flag("watch")) co_return Result<void>{};
    co_await Clock::real().wait_for(std::chrono::seconds(1));
  }
}

Task<Result<void>> run_report(const cli::Matches& c, const Uuid& team, DaemonConnection& conn, const Console& console) {
  const bool success = c.flag("success"), failure = c.flag("failure");
  // Equal flags mean both or neither were given: false == false is refused just like true == true.
  // Past this line `success` alone carries the outcome, and `failure` is not needed again.
  if (success == failure) co_return fail("exactly one of --success or --failure is required");
  auto worker = session_id_or_env(uuid_arg(c, "session"), "--session");
  if (!worker) co_return std::unexpected(std::move(worker.error()));
  // The Explicit source marks a result the worker stated itself, as opposed to StopHookFallback,
  // which the team tables show as unverified.
  ClientMessage request = ClientMessage::make(
      cm::ReportWorkerResult{team, *worker, success, c.one("result"), WorkerReportSource::Explicit});
  DaemonConnection::Accepts accepts = accept_kind(ServerMessageKind::WorkerResultReceived);
  auto reply = co_await ask(conn, console, std::move(request), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const auto& received = *reply->get<sm::WorkerResultReceived>();
  // Shows the team's progress and not just this report: with two of five workers done it prints
  // "reported 2/5".
  console.print(fmt::format("reported {}/{}\n", received.reported_count.value, received.total_workers.value));
  co_return Result<void>{};
}

}  // namespace

// This list must match the dispatch in run_team_member_command, whose last branch takes whatever
// is left as `report`. A name added here without a branch there would run as a report.
bool is_team_member_command(const cli::Matches& c) {
  const auto sub = sub_of(c);
  return c.is({"team"}) && (sub == "status" || sub == "send" || sub == "inbox" || sub == "report");
}

// nullopt means go ahead, either because this is another command or because a team id is set. The
// text ends in a newline, ready to print, unlike the same message in run_status, which travels as
// an error.
std::optional<std::string> team_status_refusal(const cli::Matches& c) {
  if (!c.is({"team", "status"}) || uuid_from_env("TEAM_ID")) return std::nullopt;
  return "not running inside a Wendro team session\n";
}

// Returns the object without a newline; run_inbox adds one after each entry. Keys are written in
// the order of these calls, so moving a call changes the output format.
std::string inbox_entry_line(const InboxEntry& e) {
  json::Writer w;
  w.begin_object();
  w.key("delivered_at");
  w.string(e.delivered_at.to_rfc3339());
  w.key("from");
  w.string(e.from_session_id.to_string());
  w.key("payload");
  w.string(e.payload);
  w.key("seq");
  w.unsigned_int(e.seq);
  w.end_object();
  return w.take();
}

Task<Result<void>> run_team_member_command(const cli::Matches& c, DaemonConnection& conn, const Console& console) {
  const auto sub = sub_of(c);
  // `status` must be handled before the team_id check, because it takes no such argument and reads
  // its team from the environment.
  if (sub == "status") co_return co_await run_status(conn, console);
  auto team = uuid_arg(c, "team_id");
  if (!team) co_return fail("the following required argument was not provided: team_id");
  if (sub == "send") co_return co_await run_send(c, *team, conn, console);
  if (sub == "inbox") co_return co_await run_inbox(c, *team, conn, console);
  co_return co_await run_report(c, *team, conn, console);
}

}  // namespace wendro::client
