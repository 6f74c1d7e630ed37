/*
 * Stops or closes a lead's teammates and registers the team requests with the dispatcher. For a
 * stop or a close, the registered lambda checks the connection's credential, and the handler then
 * reads the agents on the blocking pool, checks the team links and acts through the general agent
 * requests. The credential check has to come first, because the handlers themselves are not given
 * the connection. No team state is kept in memory between requests: membership is worked out from
 * the stored links each time.
 */
#include "daemon/agent/teams/teams.hpp"

#include "daemon/agent/messaging/rules.hpp"
#include "daemon/agent/messaging/messages.hpp"
#include "daemon/agent/record.hpp"
#include "daemon/agent/manage/record_requests.hpp"
#include "daemon/agent/requests.hpp"
#include "daemon/agent/teams/serving.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "protocol/server_message/auth.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;
using server::RequestContext;

// Members are stopped one after another, and a refusal does not end the loop. The count covers
// only those that were not refused: three members with one refusal give 2. The lead keeps running,
// as it has no team link and so is not among the members.
asio::awaitable<Result<server_message::AgentTeamStopped>> handle_stop_agent_team(const ServicesHandle& services,
                                                                                 const Uuid& lead_id) {
  const auto& s = *services;
  if (auto r = team_storage(s); !r) co_return std::unexpected(std::move(r.error()));
  struct Loaded {
    db::AgentInfoRow lead;
    std::vector<db::AgentInfoRow> agents;
  };
  auto loaded = co_await run_blocking(*s.blocking, [&]() -> Result<Loaded> {
    auto lead = load_agent_record(*s.db, lead_id);
    if (!lead) return std::unexpected(std::move(lead.error()));
    auto agents = db::load_all_agents(*s.db);
    if (!agents) return std::unexpected(std::move(agents.error()));
    return Loaded{std::move(*lead), std::move(*agents)};
  });
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  // A member leads no team, so the refusal names the lead to turn to.
  if (auto link = team_of(loaded->lead))
    co_return failf("agent {} is a member of a team; stop the team from its lead (agent {})",
                    agent_name_in_text(loaded->lead.title, loaded->lead.id), link->lead_agent_id.to_string());
  std::uint32_t stopped = 0;
  for (const auto& member : team_members_of_lead(loaded->agents, loaded->lead.id)) {
    auto id = Uuid::parse(member.id);
    // A row whose id does not parse is passed over and not counted.
    if (!id) continue;
    // As a client's stop_agent would: its waiting messages and shell commands go with it.
    auto message2 = ClientMessage::make(client_message::StopAgent{.agent_id = *id});
    auto answers = co_await run_agent_request(services, std::move(message2));
    // A refusal arrives as an Error among the answers, not as a failed result, so the answers have
    // to be searched. Several errors for one member still make a single refusal.
    bool refused = false;
    for (const auto& answer : answers)
      if (const auto* error = answer.get<server_message::Error>()) {
        team_log().warn("could not stop an agent team member", {kv("agent_id", member.id), kv("error", error->message)});
        refused = true;
      }
    if (!refused) ++stopped;
  }
  co_return server_message::AgentTeamStopped{.lead_agent_id = lead_id, .stopped = stopped};
}

asio::awaitable<Result<server_message::AgentDeleted>> handle_close_teammate_agent(
    const ServicesHandle& services, const client_message::CloseTeammateAgent& request) {
  const auto& s = *services;
  if (auto r = team_storage(s); !r) co_return std::unexpected(std::move(r.error()));
  // Tested before any read, so this mistake costs no database work.
  if (request.agent_id == request.lead_agent_id) co_return fail("that is this agent; name a teammate to close");
  auto agents = co_await run_blocking(*s.blocking, [&]() -> Result<std::vector<db::AgentInfoRow>> {
    // The lead's row is loaded only to make sure that it exists; a request with an unknown lead
    // then fails for that reason and not over the teammate.
    if (auto lead = load_agent_record(*s.db, request.lead_agent_id); !lead) return std::unexpected(std::move(lead.error()));
    return db::load_all_agents(*s.db);
  });
  if (!agents) co_return std::unexpected(std::move(agents.error()));
  // This must pass before anything is ended, because the calls below get only the teammate's id
  // and cannot tell which lead is asking.
  if (auto r = check_teammate_to_close(request.lead_agent_id, request.agent_id, *agents); !r)
    co_return std::unexpected(std::move(r.error()));
  // Its shell commands end first; then it goes as any deleted agent does (its runtime, its
  // row with its waiting messages and watches, its context cache, and the tombstone).
  s.messages->end_agent_shells(request.agent_id);
  if (auto deleted = co_await handle_delete_agent(services, request.agent_id); !deleted)
    co_return std::unexpected(std::move(deleted.error()));
  co_return server_message::AgentDeleted{.agent_id = request.agent_id};
}

// Each lambda holds its own shared pointer to the services, which keeps them alive while the table
// holds the handlers. The lambdas are coroutines that read this pointer from their closure, so the
// closure must last until a running request is done.
void add_agent_team_handlers(server::HandlerTable& table, std::shared_ptr<const AgentServices> services) {
  // There is no credential check in this lambda because spawn_agent_teammate makes it.
  table.on<client_message::SpawnTeammateAgent>(
      [services](RequestContext ctx, client_message::SpawnTeammateAgent& request)
          -> asio::awaitable<Result<std::vector<ServerMessage>>> {
        auto created = co_await spawn_agent_teammate(services, ctx, request);
        if (!created) co_return std::unexpected(std::move(created.error()));
        co_return std::vector<ServerMessage>{ServerMessage::make(server_message::AgentCreated{std::move(*created)})};
      });
  table.on<client_message::StopAgentTeam>([services](RequestContext ctx, client_message::StopAgentTeam& request)
                                              -> asio::awaitable<Result<std::vector<ServerMessage>>> {
    if (auto r = check_credential_lead(ctx, request.lead_agent_id); !r) co_return std::unexpected(std::move(r.error()));
    auto stopped = co_await handle_stop_agent_team(services, request.lead_agent_id);
    if (!stopped) co_return std::unexpected(std::move(stopped.error()));
    co_return std::vector<ServerMessage>{ServerMessage::make(std::move(*stopped))};
  });
  // Two conditions guard a close: over a session credential the lead must be the credential's
  // agent, checked here, and the teammate's link must name that lead, checked in the handler.
  table.on<client_message::CloseTeammateAgent>([services](RequestContext ctx, client_message::CloseTeammateAgent& request)
                                                   -> asio::awaitable<Result<std::vector<ServerMessage>>> {
    if (auto r = check_credential_lead(ctx, request.lead_agent_id); !r) co_return std::unexpected(std::move(r.error()));
    auto closed = co_await handle_close_teammate_agent(services, request);
    if (!closed) co_return std::unexpected(std::move(closed.error()));
    co_return std::vector<ServerMessage>{ServerMessage::make(std::move(*closed))};
  });
}

}  // namespace wendro::daemon::agent
