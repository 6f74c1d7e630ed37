// The team requests' registration: each kind's handler, the checks that tie a team tool
// server's requests to its own session, and what other clients are told afterwards.

#include "daemon/core/logging.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "daemon/session_team/members/status.hpp"
#include "daemon/session_team/requests/requests.hpp"

namespace wendro::daemon::session_team {

namespace asio = boost::asio;
using server::RequestContext;

namespace {

// Registers the requests that change a team and tells other clients about the result. A wrapped
// handler runs its body, announces new sessions where its flag asks for that, publishes the team's
// new state and then returns the replies. The announcing and publishing steps learn what happened
// only by looking at the reply types, so a new kind of reply must be added to those lookups to be
// noticed. Requests that need neither step are registered separately, with the same services.
const Log& server_log() {
  static const Log l("wendro_daemon::server");
  return l;
}

std::optional<std::string> foreign_member(const RequestContext& ctx, const Uuid& named, std::string_view what) {
  return foreign_member_refusal(ctx.identity.get(), named, what);
}

// The origin is settled by who asks: a session credential names its agent, else its session.
void settle_origin(const RequestContext& ctx, client_message::CreateTeam& request) {
  // Without a session credential the origin stays as the client sent it. With one, the client's
  // value is overwritten if the credential names a chat or a session, and the chat wins when it
  // names both.
  const auto* credential = ctx.identity ? ctx.identity->session_credential() : nullptr;
  if (!credential) return;
  if (credential->chat) request.origin = TeamOrigin{TeamOrigin::Agent{*credential->chat}};
  else if (credential->session_id) request.origin = TeamOrigin{TeamOrigin::Session{*credential->session_id}};
}

// The first reply that names a team decides, and the flag is true only for a deletion. Replies
// made up of errors give nothing, which is how a failed request ends up publishing nothing.
std::optional<std::pair<Uuid, bool>> team_id_in_replies(const Replies& replies) {
  for (const auto& r : replies) {
    if (const auto* p = r.get<server_message::TeamCreated>()) return std::pair{p->team.id, false};
    if (const auto* p = r.get<server_message::WorkerSpawned>()) return std::pair{p->team.id, false};
    if (const auto* p = r.get<server_message::TeamUpdated>()) return std::pair{p->team.id, false};
    if (const auto* p = r.get<server_message::TeamDeleted>()) return std::pair{p->team_id, true};
    if (const auto* p = r.get<server_message::WorkerResultReceived>()) return std::pair{p->team_id, false};
    if (const auto* p = r.get<server_message::HandoffResult>()) return std::pair{p->team_id, false};
    if (const auto* p = r.get<server_message::WorkerAssigned>()) return std::pair{p->team_id, false};
  }
  return std::nullopt;
}

// Only these three replies carry a whole team. The replies to a report, a handoff or an assignment
// hold just its id, so they cannot stand in for a team that is absent from this node's state.
std::optional<Team> team_in_replies(const Replies& replies) {
  for (const auto& r : replies) {
    if (const auto* p = r.get<server_message::TeamCreated>()) return p->team;
    if (const auto* p = r.get<server_message::WorkerSpawned>()) return p->team;
    if (const auto* p = r.get<server_message::TeamUpdated>()) return p->team;
  }
  return std::nullopt;
}

// For replies that name a worker by id only: its details are looked up among the held sessions,
// and a missing one is logged and passed over. The caller has already checked that
// `announce_session` is set.
void announce_session_id(const SessionTeamServices& s, const Uuid& id) {
  auto found = held_session_info(*s.sessions, id);
  if (!found) {
    server_log().warn("assigned team worker was missing from the session manager",
                      {kv("session_id", id.to_string()), kv("error", found.error().to_string())});
    return;
  }
  s.announce_session(*found);
}

// Registers a coroutine handler whose replies are announced and published before they go out.
template <class P, class F>
void on_team_change(server::HandlerTable& table, ServicesHandle services, F body, bool announce) {
  // The captures live in the handler object and not in the coroutine's frame, so that object has
  // to outlive each call still in progress.
  table.on<P>([services, body, announce](RequestContext ctx, P& request) -> asio::awaitable<Replies> {
    auto replies = co_await body(ctx, *services, request);
    // Sessions are announced before the team is published, so clients hear of a new worker before
    // the team update that lists it.
    if (announce) announce_team_sessions(*services, replies);
    publish_team_mutation(*services, replies);
    co_return replies;
  });
}

}  // namespace

// An empty result means the request may go on. That covers a connection without a session
// credential, a credential not tied to a session, and one tied to the named session. A credential
// for session A that names B with "sends" gets the text ending in "a team member sends only as
// itself".
std::optional<std::string> foreign_member_refusal(const ConnectionIdentity* identity, const Uuid& named, std::string_view what) {
  const auto* credential = identity ? identity->session_credential() : nullptr;
  if (!credential || !credential->session_id || *credential->session_id == named) return std::nullopt;
  return fmt::format("this connection's credential does not belong to session {}; a team member {} only as itself",
                     named.to_string(), what);
}

// Safe to call with mixed or failed replies, since kinds that start no session are passed over.
// Created and spawned replies bring the session's details along; handoffs and assignments need a
// lookup by id.
void announce_team_sessions(const SessionTeamServices& s, const Replies& replies) {
  if (!s.announce_session) return;
  for (const auto& r : replies) {
    if (const auto* p = r.get<server_message::TeamCreated>()) {
      if (p->leader_session) s.announce_session(*p->leader_session);
    } else if (const auto* p = r.get<server_message::WorkerSpawned>()) {
      s.announce_session(p->worker_session);
    } else if (const auto* p = r.get<server_message::HandoffResult>()) {
      announce_session_id(s, p->worker_session_id);
    } else if (const auto* p = r.get<server_message::WorkerAssigned>()) {
      if (p->worker_session_id) announce_session_id(s, *p->worker_session_id);
    }
  }
}

void publish_team_mutation(const SessionTeamServices& s, const Replies& replies) {
  if (!s.publish_team) return;
  auto found = team_id_in_replies(replies);
  if (!found) return;
  auto [id, removed] = *found;
  // A deletion is published from the id alone, because the team has already left the shared state
  // and a lookup would find nothing.
  if (removed) {
    s.publish_team(ServerMessage::make(server_message::TeamDeleted{id}));
    return;
  }
  // The team is read again instead of being taken from the reply, so clients get its state after
  // everything the handler did, including steps the reply does not describe.
  auto team = find_team(s, id);
  // A team another node made for this request reaches this node's state with its replication.
  if (!team && s.cluster) team = team_in_replies(replies);
  if (!team) {
    server_log().warn("successful team mutation response had no matching team in shared state", {kv("team_id", id.to_string())});
    return;
  }
  s.publish_team(ServerMessage::make(server_message::TeamUpdated{std::move(*team)}));
}

void add_session_team_handlers(server::HandlerTable& table, ServicesHandle services) {
  using namespace client_message;
  // The origin is settled before the team is created, so a value sent by a session's own tools
  // never reaches the stored team.
  on_team_change<CreateTeam>(
      table, services,
      [](const RequestContext& ctx, const SessionTeamServices& s, CreateTeam& r) -> asio::awaitable<Replies> {
        settle_origin(ctx, r);
        co_return co_await handle_create_team(s, r);
      },
      true);
  on_team_change<SpawnWorker>(
      table, services,
      [](const RequestContext&, const SessionTeamServices& s, SpawnWorker& r) { return handle_spawn_worker(s, r); }, true);
  on_team_change<Assign>(
      table, services, [](const RequestContext&, const SessionTeamServices& s, Assign& r) { return handle_assign(s, r); },
      true);
  on_team_change<Handoff>(
      table, services, [](const RequestContext&, const SessionTeamServices& s, Handoff& r) { return handle_handoff(s, r); },
      true);
  // Neither an edit nor a deletion starts a session, so the announce flag is false for both; the
  // team change itself is still published.
  on_team_change<UpdateTeam>(
      table, services,
      [](const RequestContext&, const SessionTeamServices& s, UpdateTeam& r) { return handle_update_team(s, r); }, false);
  on_team_change<DeleteTeam>(
      table, services,
      [](const RequestContext&, const SessionTeamServices& s, DeleteTeam& r) { return handle_delete_team(s, r.team_id); },
      false);
  // A report frees a place under the cap: the queue is drained right after, its starts told too.
  on_team_change<ReportWorkerResult>(
      table, services,
      [](const RequestContext& ctx, const SessionTeamServices& s, ReportWorkerResult& r) -> asio::awaitable<Replies> {
        // Checked before anything is recorded. A refusal also skips the queue, and as its reply
        // names no team, nothing is published.
        if (auto refused = foreign_member(ctx, r.worker_session_id, "reports"))
          co_return Replies{server::error_reply(std::move(*refused))};
        auto replies = co_await handle_report_worker_result(s, r);
        auto started = co_await start_queued_assignments(s, r.team_id);
        // The flag for this handler is false, so the started workers are announced here. It has to
        // come before the insert below, which moves the replies out of `started`.
        announce_team_sessions(s, started);
        // The report's own reply stays first and the starts follow it. The wrapper then publishes
        // the team once for the whole batch, not once per start.
        replies.insert(replies.end(), std::make_move_iterator(started.begin()), std::make_move_iterator(started.end()));
        co_return replies;
      },
      false);
  add_direct_team_handlers(table, services);
}

}  // namespace wendro::daemon::session_team
