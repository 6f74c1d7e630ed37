#pragma once
// The team requests of one node: each takes the services and the request (kept alive by the
// caller: the coroutines take no owning parameters) and returns the replies for the requester.
// Other clients learn of the changes through `announce_team_sessions` and
// `publish_team_mutation`, which the registration runs on the replies.

#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/dispatch/request_handlers.hpp"
#include "daemon/session_team/services.hpp"
#include "daemon/session_team/rules.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/server_message/agents/teams.hpp"

namespace wendro::daemon::session_team {

using Replies = std::vector<ServerMessage>;

void add_session_team_handlers(server::HandlerTable& table, ServicesHandle services);
// The part of the registration whose replies need no announcing (daemon/session_team/requests/direct_handlers.cpp).
void add_direct_team_handlers(server::HandlerTable& table, ServicesHandle services);

boost::asio::awaitable<Replies> handle_create_team(const SessionTeamServices& s, const client_message::CreateTeam& request);
boost::asio::awaitable<Replies> handle_spawn_worker(const SessionTeamServices& s, const client_message::SpawnWorker& request);
// `hop`: whether a message for a member on another node is carried there (ServeHere for a
// request a peer forwarded). The same holds for the other handlers that take one.
boost::asio::awaitable<Replies> deliver_team_message(const SessionTeamServices& s, const Uuid& team_id, const Uuid& from,
                                                     const std::optional<Uuid>& to, const std::string& payload,
                                                     Hop hop = Hop::MayForward);
boost::asio::awaitable<Replies> handle_get_team_inbox(const SessionTeamServices& s, const client_message::GetTeamInbox& request);
boost::asio::awaitable<Replies> handle_get_team_messages(const SessionTeamServices& s, const Uuid& team_id,
                                                         Hop hop = Hop::MayForward);
Replies handle_list_teams(const SessionTeamServices& s);
Replies handle_get_team(const SessionTeamServices& s, const Uuid& team_id);
Replies handle_get_team_roster(const SessionTeamServices& s, const Uuid& team_id);
boost::asio::awaitable<Replies> handle_report_worker_result(const SessionTeamServices& s,
                                                            const client_message::ReportWorkerResult& request);
boost::asio::awaitable<Replies> handle_assign(const SessionTeamServices& s, const client_message::Assign& request);
boost::asio::awaitable<Replies> start_queued_assignments(const SessionTeamServices& s, const Uuid& team_id);
boost::asio::awaitable<Replies> handle_handoff(const SessionTeamServices& s, const client_message::Handoff& request);
boost::asio::awaitable<Replies> handle_team_wait(const SessionTeamServices& s, const client_message::TeamWait& request);
boost::asio::awaitable<Replies> handle_update_team(const SessionTeamServices& s, const client_message::UpdateTeam& request);
boost::asio::awaitable<Replies> handle_delete_team(const SessionTeamServices& s, const Uuid& team_id);
boost::asio::awaitable<Replies> handle_refresh_team_leader(const SessionTeamServices& s,
                                                           const client_message::RefreshTeamLeader& request,
                                                           Hop hop = Hop::MayForward);
boost::asio::awaitable<Replies> handle_team_merge(const SessionTeamServices& s, const client_message::TeamMerge& request);

// Reads the team, applies `change` to a copy and stores it, under the team's lock; none when
// the team does not exist.
boost::asio::awaitable<std::optional<Team>> update_team_record(const SessionTeamServices& s, const Uuid& team_id,
                                                               const std::function<void(Team&)>& change);

// What the dispatcher runs on a team request's replies: the sessions they created or assigned
// go out as new sessions, then the team's record (or its removal) on the team channel.
void announce_team_sessions(const SessionTeamServices& s, const Replies& replies);

// A session credential acts only for its own session: the sender of a message or the worker of
// a report it names must be that session, else this refusal and nothing is recorded. Other
// connections (and credentials bound to no session) may name any member.
std::optional<std::string> foreign_member_refusal(const ConnectionIdentity* identity, const Uuid& named, std::string_view what);
void publish_team_mutation(const SessionTeamServices& s, const Replies& replies);

}  // namespace wendro::daemon::session_team
