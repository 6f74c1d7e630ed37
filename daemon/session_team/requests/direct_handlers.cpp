// The team requests whose replies go out as they are: no sessions to announce, no team record
// to publish (daemon/session_team/requests/handlers.cpp registers the others). Kept apart from them because each
// handler's coroutine is compiled into the file that registers it.

#include "daemon/server/ws/send_to_client.hpp"
#include "daemon/session_team/requests/requests.hpp"

namespace wendro::daemon::session_team {

namespace asio = boost::asio;
using server::RequestContext;

namespace {

// A request a peer forwarded here is served here.
Hop hop_of(const RequestContext& ctx) { return ctx.forwarded_from ? Hop::ServeHere : Hop::MayForward; }

}  // namespace

void add_direct_team_handlers(server::HandlerTable& table, ServicesHandle services) {
  using namespace client_message;
  table.on<RelayTeamMessage>([services](RequestContext ctx, RelayTeamMessage& r) -> asio::awaitable<Replies> {
    if (auto refused = foreign_member_refusal(ctx.identity.get(), r.from_session_id, "sends"))
      co_return Replies{server::error_reply(std::move(*refused))};
    const Hop hop = hop_of(ctx);
    co_return co_await deliver_team_message(*services, r.team_id, r.from_session_id, r.to_session_id, r.payload, hop);
  });
  table.on<ClientMessageKind::ListTeams>([services](RequestContext) { return handle_list_teams(*services); });
  table.on<GetTeam>([services](RequestContext, GetTeam& r) { return handle_get_team(*services, r.team_id); });
  table.on<GetTeamRoster>([services](RequestContext, GetTeamRoster& r) { return handle_get_team_roster(*services, r.team_id); });
  table.on<GetTeamMessages>([services](RequestContext ctx, GetTeamMessages& r) -> asio::awaitable<Replies> {
    const Hop hop = hop_of(ctx);
    co_return co_await handle_get_team_messages(*services, r.team_id, hop);
  });
  table.on<GetTeamInbox>([services](RequestContext, GetTeamInbox& r) -> asio::awaitable<Replies> {
    co_return co_await handle_get_team_inbox(*services, r);
  });
  table.on<TeamWait>([services](RequestContext, TeamWait& r) -> asio::awaitable<Replies> {
    co_return co_await handle_team_wait(*services, r);
  });
  table.on<TeamMerge>([services](RequestContext, TeamMerge& r) -> asio::awaitable<Replies> {
    co_return co_await handle_team_merge(*services, r);
  });
  table.on<RefreshTeamLeader>([services](RequestContext ctx, RefreshTeamLeader& r) -> asio::awaitable<Replies> {
    const Hop hop = hop_of(ctx);
    co_return co_await handle_refresh_team_leader(*services, r, hop);
  });
}

}  // namespace wendro::daemon::session_team
