/*
 * Decides which node of the cluster serves a request about an agent, sends it there when that is
 * not this node, and brings the replies back. On a client connection route_agent_request tries the
 * stored pin first; only for an unpinned agent does resolve_agent_node look at the node the agent
 * last ran on, waiting a bounded time tracked in the shared LinkWaitTable. Callers that need the
 * replies as values use the functions ending in for_replies, which follow similar steps without a
 * client to send to. On the receiving side serve_agent_request_for_replies does not forward again:
 * it answers with an error when the pin names another node. The last functions wrap the entries of
 * a handler table so that they take one of these paths.
 */
#include "daemon/agent/routing.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "daemon/db/agents/updates.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/server/dispatch/forward/forwarded_service.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/client_message/named_ids.hpp"
#include "protocol/client_message/routing.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "util/log/log.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::agent {
namespace {

namespace asio = boost::asio;
using K = ClientMessageKind;
namespace cm = client_message;

const log::Log& server_log() {
  static const log::Log log("wendro_daemon::server");
  return log;
}

// The kinds that name no agent: the route comes from the node they name, or there is none.
bool names_no_agent(K kind) {
  switch (kind) {
    case K::ListAgents:
    case K::CreateAgent:
    case K::ListMcpServers:
    case K::ListAgentStartConversations:
    case K::ReadAgentWorkspaceFile:
      return true;
    default:
      return false;
  }
}

// Message and turn kinds: worth a short wait for a runtime node that lost its link.
bool waits_for_link(K kind) {
  return kind == K::SendAgentMessage || kind == K::RetryAgentTurn || kind == K::SendAgentFromAgent ||
         kind == K::DeliverReportToAgent;
}

// The node a node-addressed kind names.
std::optional<Uuid> requested_node(const ClientMessage& request) {
  // An absent pin on a CreateAgent gives none, the same as a kind not listed here, so the request
  // is then served on this node.
  if (const auto* create = request.get<cm::CreateAgent>()) return create->pinned_node_id;
  if (const auto* list = request.get<cm::ListMcpServers>()) return list->node_id;
  if (const auto* starts = request.get<cm::ListAgentStartConversations>()) return starts->node_id;
  return std::nullopt;
}

// Missing text and text that is not a UUID both give none, so callers cannot tell a malformed
// stored id from an absent one.
std::optional<Uuid> stored_node(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = Uuid::parse(*text);
  return parsed ? std::optional<Uuid>(*parsed) : std::nullopt;
}

// The stored agent, read where the store is read; none when it is not stored.
asio::awaitable<Result<std::optional<db::AgentInfoRow>>> load_stored_agent(const AgentRouting& routing,
                                                                           const Uuid& agent_id) {
  // The callback refers to locals of this coroutine, which is sound because the frame stays alive
  // until the awaited read has finished. The database pointer is not tested here: each caller
  // checks routing.db first.
  const std::string id = agent_id.to_string();
  db::Database& store = *routing.db;
  if (!routing.blocking) co_return db::load_agent(store, id);
  co_return co_await run_blocking(*routing.blocking, [&] { return db::load_agent(store, id); });
}

// The name shown to the user for a node that cannot be reached. An empty name counts as blank,
// since all_of is true for an empty range, and falls through to "node" plus the id. The unsigned
// char parameter matters: isspace is undefined for negative char values, which UTF-8 names can
// contain.
std::string offline_label(const AgentRouting& routing, const Uuid& node) {
  if (routing.member_name) {
    if (auto name = routing.member_name(node)) {
      const bool blank = std::all_of(name->begin(), name->end(), [](unsigned char c) { return std::isspace(c); });
      if (!blank) return *name;
    }
  }
  return "node " + node.to_string();
}

// Replies to clients carry just the first entry of the error chain, while the log lines in this
// code write the error through to_string().
std::string top_text(const Error& error) { return error.chain().front(); }

// Why a node other than this one serves an agent request, named in the forwarder's log line.
constexpr std::string_view kPinnedNodeLabel = "pinned agent node";
constexpr std::string_view kRuntimeNodeLabel = "agent runtime node";

// Forwards to `node`; the node's replies, or one `error` when it could not answer.

asio::awaitable<std::vector<ServerMessage>> forward_to(const AgentRouting& routing, ClientMessage request,
                                                       std::string_view label, const Uuid& node) {
  // The node arrives by reference, so it is copied into the coroutine frame before the first
  // suspension. The cluster must be set: callers get here only with a remote route or a resolved
  // runtime node, and neither exists without a cluster.
  const Uuid target = node;
  co_return co_await server::forward_and_parse_reply(routing.cluster.get(), std::move(request), label, target);
}

asio::awaitable<Result<void>> relay_all(const AgentRouting& routing, const std::vector<ServerMessage>& replies,
                                        const server::ClientOutbound& out) {
  // Replies go out one at a time in the order the node gave them. The first failed send ends the
  // loop, and the replies after it are not sent.
  for (const auto& reply : replies) {
    auto relayed = co_await relay_forwarded_agent_reply(routing, reply, out);
    if (!relayed) co_return relayed;
  }
  co_return Result<void>{};
}

// Step 2 of the connection path: an unpinning update whose pin names a node that is gone is
// served here, so that the pin can be removed from any node. True: serve it here now.
asio::awaitable<bool> unpin_served_here(const AgentRouting& routing, const ClientMessage& request) {
  // Only a settings update that carries no pin can qualify; one that sets a pin takes the normal
  // route. A failed load, an unknown agent or an agent without a readable pin also gives false,
  // which leaves the answer to the normal route.
  const auto* update = request.get<cm::UpdateAgentSettings>();
  if (!update || update->settings.pinned_node_id || !routing.db) co_return false;
  auto stored = co_await load_stored_agent(routing, update->agent_id);
  if (!stored || !*stored) co_return false;
  const auto pin = stored_node((*stored)->pinned_node_id);
  if (!pin) co_return false;
  // Without a cluster agent_route_for_request refuses every pinned agent, so the update that
  // removes the pin has to be let through before that check.
  if (!routing.cluster) co_return true;
  // A pin on this node needs no exception, because the normal route already ends here. A pin on a
  // linked node gives false on the next line, so the update is forwarded to that node.
  if (pin == routing.cluster->local_node()) co_return false;
  co_return !is_node_linked(routing, *pin);
}

ServerMessage deleted_reply(const Uuid& agent_id) {
  return ServerMessage::make(server_message::AgentDeleted{agent_id});
}

}  // namespace

// How much longer requests may wait for this node. try_emplace keeps the time of the first call,
// so all requests for one node share a single window: a request that comes 2 seconds after the
// first gets the window less 2 seconds. Once the window has passed, the entry stays and the answer
// is zero until linked() removes it, so a node that stays away does not delay each new request
// again.
std::chrono::steady_clock::duration LinkWaitTable::remaining(const Uuid& node,
                                                             std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto [it, fresh] = first_unlinked_.try_emplace(node, now);
  const auto waited = now - it->second;
  if (waited >= kLinkWaitWindow) return std::chrono::steady_clock::duration::zero();
  return kLinkWaitWindow - waited;
}

// Called when the node is seen linked, so that its next outage starts with a full window. Removing
// a node that has no entry does nothing.
void LinkWaitTable::linked(const Uuid& node) {
  std::lock_guard lock(mutex_);
  first_unlinked_.erase(node);
}

namespace {

bool runs_in_a_session_too(ClientMessageKind kind) {
  return kind == ClientMessageKind::RunAgentShell || kind == ClientMessageKind::AgentShellInput ||
         kind == ClientMessageKind::CancelAgentShell;
}

}  // namespace

// The kind table's serve column says which kinds the agent router serves.
bool is_routed_agent_kind(ClientMessageKind kind) { return serve_place(kind) == ServeRule::agent; }

// The agent whose stored row decides the route. None means that the kind is not routed, names no
// agent, or holds no id that parses. A message from one agent to another follows the recipient,
// and the team kinds follow the lead agent.
std::optional<Uuid> agent_id_of_request(const ClientMessage& request) {
  if (!is_routed_agent_kind(request.kind) || names_no_agent(request.kind)) return std::nullopt;
  if (const auto* send = request.get<cm::SendAgentFromAgent>()) return send->to_agent_id;
  if (const auto* spawn = request.get<cm::SpawnTeammateAgent>()) return spawn->lead_agent_id;
  if (const auto* stop = request.get<cm::StopAgentTeam>()) return stop->lead_agent_id;
  if (const auto* close = request.get<cm::CloseTeammateAgent>()) return close->lead_agent_id;
  std::optional<Uuid> found;
  for_each_named_id(
      request,
      [&](NamedIdKind kind, std::string_view id) {
        // The first agent id that parses wins. One that does not parse is passed over, and a later
        // one can still be taken.
        if (kind != NamedIdKind::agent || found) return;
        if (auto parsed = Uuid::parse(id)) found = *parsed;
      },
      true);
  return found;
}

// There are three results: an error to show to the user, a route without a node when nothing is
// pinned, or a node with a flag that tells whether it is another one. It does not check that the
// node is linked, which is left to the callers.
asio::awaitable<Result<AgentRoute>> agent_route_for_request(const AgentRouting& routing, const ClientMessage& request) {
  std::optional<Uuid> target = requested_node(request);
  if (auto agent_id = agent_id_of_request(request)) {
    if (!routing.db) co_return fail("agent storage is unavailable");
    auto stored = co_await load_stored_agent(routing, *agent_id);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    if (!*stored) {
      // A shell command may run in a session of this node that stands for an agent: its
      // handler looks for one before it answers that no such agent exists.
      if (runs_in_a_session_too(request.kind)) co_return AgentRoute{};
      co_return fail(fmt::format("agent {} not found", agent_id->to_string()));
    }
    // This overwrites nothing useful: the kinds requested_node answers are kinds that name no
    // agent, so a request takes its target from one source or the other.
    target = stored_node((*stored)->pinned_node_id);
  }
  // No target means no pin. The caller may still find a runtime node through resolve_agent_node
  // before it serves the request here.
  if (!target) co_return AgentRoute{};
  // The cluster supplies the local node's id, so without it the target cannot be compared with
  // this node and any target is refused.
  if (!routing.cluster) {
    co_return fail(fmt::format("This agent is pinned to node {}, which is unavailable. Remove the pin to use this node.",
                               target->to_string()));
  }
  co_return AgentRoute{.remote = *target != routing.cluster->local_node(), .node = target};
}

// The answer holds for this moment only. A link can drop between this check and the forward, in
// which case forward_to yields an error reply.
bool is_node_linked(const AgentRouting& routing, const Uuid& node) {
  if (!routing.cluster) return false;
  const auto peers = routing.cluster->linked_peers();
  return std::find(peers.begin(), peers.end(), node) != peers.end();
}

// The other node that should serve an unpinned agent because its runtime is there. None means the
// caller goes on and serves the request here; a store error or an unknown agent is not reported
// from this function. It must run after the pin has been ruled out as remote, and
// routing.link_waits must be set whenever there is a cluster.
asio::awaitable<std::optional<Uuid>> resolve_agent_node(const AgentRouting& routing, const ClientMessage& request) {
  const auto agent_id = agent_id_of_request(request);
  if (!agent_id || !routing.cluster || !routing.db) co_return std::nullopt;
  auto stored = co_await load_stored_agent(routing, *agent_id);
  if (!stored || !*stored) co_return std::nullopt;
  // The raw column is tested, not the parsed id, so pin text that does not parse also ends the
  // search and the agent is served on this node.
  if ((*stored)->pinned_node_id) co_return std::nullopt;
  const auto runtime = stored_node((*stored)->runtime_node_id);
  if (!runtime || runtime == routing.cluster->local_node()) co_return std::nullopt;
  Clock& clock = routing.cluster->clock();
  for (;;) {
    // The link is tested before the time left, so a node that is back is used even when its window
    // has run out.
    if (is_node_linked(routing, *runtime)) {
      routing.link_waits->linked(*runtime);
      co_return runtime;
    }
    // The call comes before the test of the kind, so even a request that does not wait starts the
    // window for this node, and a later message gets only what is left of it.
    const auto left = routing.link_waits->remaining(*runtime, clock.now_steady());
    if (!waits_for_link(request.kind) || left <= Clock::Duration::zero()) co_return std::nullopt;
    // The wait is cut into steps so that a returning link is noticed early, and the last step is
    // shortened to fit. With 30 ms left and a longer step it waits 30 ms, and the next pass finds
    // nothing left and gives up.
    const Clock::Duration step = std::min<Clock::Duration>(left, kLinkWaitStep);
    co_await clock.wait_for(step);
  }
}

// Passes one reply of another node to the client. An AgentDeleted reply first removes this node's
// own row for that agent. Trouble with the store is only logged, so the client receives the reply
// in any case.
asio::awaitable<Result<void>> relay_forwarded_agent_reply(const AgentRouting& routing, const ServerMessage& reply,
                                                          const server::ClientOutbound& out) {
  const auto* deleted = reply.get<server_message::AgentDeleted>();
  if (deleted && routing.db) {
    const std::string id = deleted->agent_id.to_string();
    auto stored = co_await load_stored_agent(routing, deleted->agent_id);
    if (!stored) {
      server_log().warn("could not load an agent its node reported deleted",
                        {log::kv("agent_id", id), log::kv("error", stored.error().to_string())});
    } else if (*stored) {
      server_log().warn("dropping an agent its node reports deleted", {log::kv("agent_id", id)});
      db::Database& store = *routing.db;
      Result<void> dropped;
      // When forget_agent is set it replaces the plain row deletion, so the two are not both run
      // for one reply.
      if (routing.forget_agent) {
        dropped = co_await routing.forget_agent(deleted->agent_id);
      } else {
        // Two steps: GCC 12 may destroy what a conditional with co_await yields before its use.
        Result<bool> row = false;
        if (routing.blocking) row = co_await run_blocking(*routing.blocking, [&] { return db::delete_agent(store, id); });
        else row = db::delete_agent(store, id);
        // Only an error counts as failure; the bool in a successful result is not looked at.
        if (!row) dropped = std::unexpected(std::move(row.error()));
      }
      if (!dropped) {
        server_log().warn("could not drop an agent its node reported deleted",
                          {log::kv("agent_id", id), log::kv("error", dropped.error().to_string())});
      }
    }
  }
  co_return server::send_to_client(out, reply);
}

// Answers AgentDeleted for an agent that has no row but does have a tombstone, so that the sender
// can tell a deleted agent from an unknown one. A row that exists takes precedence over a
// tombstone. Store errors are logged and give none, which lets the request go on to the normal
// route check. It reads the store synchronously, so callers hand it to the blocking runner when
// there is one.
std::optional<ServerMessage> deleted_agent_reply(db::Database& store, const ClientMessage& request) {
  const auto agent_id = agent_id_of_request(request);
  if (!agent_id) return std::nullopt;
  const std::string id = agent_id->to_string();
  auto held = db::load_agent(store, id);
  if (!held) {
    server_log().warn("could not load a forwarded agent", {log::kv("agent_id", id), log::kv("error", held.error().to_string())});
    return std::nullopt;
  }
  if (*held) return std::nullopt;
  auto gone = db::is_agent_deleted(store, id);
  if (!gone) {
    server_log().warn("could not read the agent tombstone", {log::kv("agent_id", id), log::kv("error", gone.error().to_string())});
    return std::nullopt;
  }
  if (!*gone) return std::nullopt;
  return deleted_reply(*agent_id);
}

asio::awaitable<Result<void>> dispatch_agent_request(const server::RequestHandler& local, server::RequestContext ctx,
                                                     ClientMessage request) {
  // A kind outside the agent router gives an error result, not an error reply to the client.
  if (!is_routed_agent_kind(request.kind)) co_return fail("not an agent request");
  co_return co_await local(ctx, std::move(request));
}

// The order of the steps matters: deletion, then removal of a dead pin, then the pin, then the
// runtime node, then local service. Refusals are sent to the client as replies, so the returned
// result then tells only whether the sending worked.
asio::awaitable<Result<void>> route_agent_request(const AgentRouting& routing, server::RequestContext ctx,
                                                  ClientMessage request, const server::RequestHandler& local) {
  if (request.kind == K::DeleteAgent) co_return co_await dispatch_agent_request(local, ctx, std::move(request));
  // This has to precede the route check, which would answer the same update with the offline or
  // unavailable message and leave the pin in place.
  const bool unpin_here = co_await unpin_served_here(routing, request);
  if (unpin_here) co_return co_await dispatch_agent_request(local, ctx, std::move(request));

  auto route = co_await agent_route_for_request(routing, request);
  if (!route) {
    const ServerMessage refusal = server::error_reply(top_text(route.error()));
    co_return server::send_to_client(ctx.out, refusal);
  }
  if (route->remote) {
    const Uuid node = *route->node;
    if (is_node_linked(routing, node)) {
      auto replies = co_await forward_to(routing, std::move(request), kPinnedNodeLabel, node);
      co_return co_await relay_all(routing, replies, ctx.out);
    }
    // An agent pinned to an offline node can still be opened when the local hook is set. Other
    // kinds get the offline message, as continuing here would go against the pin.
    if (request.kind == K::OpenAgent && routing.db && routing.serve_agent_request_locally) {
      auto replies = co_await routing.serve_agent_request_locally(request);
      co_return server::send_all_to_client(ctx.out, replies);
    }
    const ServerMessage offline = server::error_reply(fmt::format(
        "This agent is pinned to {}, which is offline. Remove the pin in Chat settings to continue on this node.",
        offline_label(routing, node)));
    co_return server::send_to_client(ctx.out, offline);
  }
  // For an agent pinned to this node this gives none at once, so a pin here wins over a runtime
  // node elsewhere.
  if (auto runtime = co_await resolve_agent_node(routing, request)) {
    const Uuid node = *runtime;
    auto replies = co_await forward_to(routing, std::move(request), kRuntimeNodeLabel, node);
    co_return co_await relay_all(routing, replies, ctx.out);
  }
  co_return co_await dispatch_agent_request(local, ctx, std::move(request));
}

std::vector<ServerMessage> collect_internal_replies(const std::vector<std::string>& texts) {
  std::vector<ServerMessage> replies;
  replies.reserve(texts.size());
  for (const auto& text : texts) {
    // A text that does not parse is logged and skipped, so the result can be shorter than the
    // input while the order of the rest is kept.
    auto reply = read_server_message(text);
    if (!reply) {
      server_log().warn("invalid internal agent response", {log::kv("error", reply.error().to_string())});
      continue;
    }
    replies.push_back(std::move(*reply));
  }
  return replies;
}

asio::awaitable<std::vector<ServerMessage>> internal_agent_request(const AgentRouting& routing, ClientMessage request,
                                                                 const server::RequestHandler& local) {
  // The router runs as the handler of a private connection; what it sends is collected.
  const server::RequestHandler routed = [&routing, &local](server::RequestContext ctx,
                                                           ClientMessage inner) -> asio::awaitable<Result<void>> {
    co_return co_await route_agent_request(routing, ctx, std::move(inner), local);
  };
  // The handler holds routing and local by reference, so both must live until this await has
  // finished.
  auto texts = co_await server::collect_handler_replies(routed, std::move(request));
  co_return collect_internal_replies(texts);
}

// Serves a request on this node and returns the replies. Apart from the two workspace kinds it
// checks, in order, for a deleted agent, for a route that fails, and for a pin on another node,
// before the local handler runs.
asio::awaitable<std::vector<ServerMessage>> serve_agent_request_for_replies(const AgentRouting& routing,
                                                                           ClientMessage request,
                                                                           const server::RequestHandler& local) {
  // The workspace kinds make what they name here, before any agent check.
  if (request.kind != K::CreateAgentWorkspace && request.kind != K::CreateWorkspaceProject) {
    bool pin_guard = true;
    // The exception lifts only the refusal for a remote pin. The agent must still be stored, since
    // a failed route is answered with its error before pin_guard is looked at.
    if (const auto* read = request.get<cm::ReadAgentContextFile>(); read && routing.cluster && read->node_id &&
                                                                    read->node_id == routing.cluster->local_node()) {
      pin_guard = false;  // the request names this node: the file is read here
    }
    if (routing.db) {
      db::Database& store = *routing.db;
      // Not a conditional around the co_await: the reply it gives is no plain value.
      std::optional<ServerMessage> gone;
      // This runs before the route check because that check would report a deleted agent merely as
      // not found.
      if (routing.blocking) gone = co_await run_blocking(*routing.blocking, [&] { return deleted_agent_reply(store, request); });
      else gone = deleted_agent_reply(store, request);
      if (gone) {
        std::vector<ServerMessage> replies;
        replies.push_back(std::move(*gone));
        co_return replies;
      }
    }
    auto route = co_await agent_route_for_request(routing, request);
    if (!route) co_return std::vector<ServerMessage>{server::error_reply(top_text(route.error()))};
    // The pin is read afresh here, so a change made after the sender chose this node is caught.
    // The request is refused and not sent on, which keeps two nodes with different views of the
    // pin from passing it back and forth.
    if (route->remote && pin_guard) {
      co_return std::vector<ServerMessage>{server::error_reply(
          fmt::format("Chat pin changed to node {}; reopen the agent and retry.", route->node->to_string()))};
    }
    const server::RequestHandler dispatched = [&local](server::RequestContext ctx,
                                                       ClientMessage inner) -> asio::awaitable<Result<void>> {
      co_return co_await dispatch_agent_request(local, ctx, std::move(inner));
    };
    auto texts = co_await server::collect_handler_replies(dispatched, std::move(request));
    co_return collect_internal_replies(texts);
  }
  // The workspace kinds are answered by their own handlers, not the agent dispatcher.
  auto texts = co_await server::collect_handler_replies(local, std::move(request));
  co_return collect_internal_replies(texts);
}

// None means that the caller should serve the request itself; a list means it has been answered,
// even if it holds just an error. The shared pointer is taken by value so that the routing data
// lives as long as this coroutine. Without a cluster it gives none before any pin is read.
asio::awaitable<std::optional<std::vector<ServerMessage>>> forward_when_served_elsewhere(
    std::shared_ptr<const AgentRouting> routing, ClientMessage request) {
  if (!routing || !routing->cluster) co_return std::nullopt;
  auto route = co_await agent_route_for_request(*routing, request);
  if (!route) co_return std::vector<ServerMessage>{server::error_reply(top_text(route.error()))};
  if (route->remote) {
    const Uuid node = *route->node;
    if (!is_node_linked(*routing, node)) {
      co_return std::vector<ServerMessage>{
          server::error_reply(fmt::format("the agent is pinned to node {}, which is offline", node.to_string()))};
    }
    co_return co_await forward_to(*routing, std::move(request), kPinnedNodeLabel, node);
  }
  auto runtime = co_await resolve_agent_node(*routing, request);
  if (!runtime) co_return std::nullopt;
  const Uuid node = *runtime;
  co_return co_await forward_to(*routing, std::move(request), kRuntimeNodeLabel, node);
}

// Like route_agent_request, but with the replies returned and without its special cases for
// deletion, unpinning and opening an agent with an offline pin. Forwarded replies are returned as
// they came, without the step that drops a deleted agent's row.
asio::awaitable<std::vector<ServerMessage>> route_agent_request_for_replies(const AgentRouting& routing,
                                                                           ClientMessage request,
                                                                           const server::RequestHandler& local) {
  auto route = co_await agent_route_for_request(routing, request);
  if (!route) co_return std::vector<ServerMessage>{server::error_reply(top_text(route.error()))};
  if (route->remote) {
    const Uuid node = *route->node;
    if (!is_node_linked(routing, node)) {
      co_return std::vector<ServerMessage>{
          server::error_reply(fmt::format("the agent is pinned to node {}, which is offline", node.to_string()))};
    }
    co_return co_await forward_to(routing, std::move(request), kPinnedNodeLabel, node);
  }
  if (auto runtime = co_await resolve_agent_node(routing, request)) {
    const Uuid node = *runtime;
    co_return co_await forward_to(routing, std::move(request), kRuntimeNodeLabel, node);
  }
  // The route is checked once more inside this call. resolve_agent_node may have waited for a link
  // in between, and the pin can have changed during that time.
  co_return co_await serve_agent_request_for_replies(routing, std::move(request), local);
}

// Gives a function that wraps one handler at a time. Each wrapper shares ownership of the routing
// data and owns its local handler. These captures live in the handler object, not in the coroutine
// frame, so the handler must outlive any call still running.
server::PlaceRouter agent_place_router(std::shared_ptr<const AgentRouting> routing) {
  return [routing](ClientMessageKind kind, server::RequestHandler local) -> server::RequestHandler {
    if (kind == K::DeleteAgent) return local;  // deleted where it arrives; the removal replicates
    return [routing, local = std::move(local)](server::RequestContext ctx,
                                               ClientMessage request) -> asio::awaitable<Result<void>> {
      co_return co_await route_agent_request(*routing, ctx, std::move(request), local);
    };
  };
}

// Builds client-side handlers for a whole table, each with its own copy of the local one.
// DeleteAgent is left out of the map, so a caller that merges the result into its table keeps the
// plain deletion handler.
std::map<ClientMessageKind, server::RequestHandler> route_agent_handlers(const server::HandlerTable& table,
                                                                         std::shared_ptr<const AgentRouting> routing) {
  std::map<ClientMessageKind, server::RequestHandler> routed;
  for (const ClientMessageKind kind : table.served()) {
    if (!is_routed_agent_kind(kind) || kind == K::DeleteAgent) continue;
    const server::RequestHandler* found = table.find(kind);
    if (!found) continue;
    routed[kind] = [routing, local = *found](server::RequestContext ctx,
                                             ClientMessage request) -> asio::awaitable<Result<void>> {
      co_return co_await route_agent_request(*routing, ctx, std::move(request), local);
    };
  }
  return routed;
}

// The counterpart of route_agent_handlers for requests to be served on this node: the handlers do
// not forward, and an agent pinned elsewhere gets an error reply. The replies are collected first
// and sent together once the local handler has finished.
std::map<ClientMessageKind, server::RequestHandler> serve_agent_handlers(const server::HandlerTable& table,
                                                                         std::shared_ptr<const AgentRouting> routing) {
  std::map<ClientMessageKind, server::RequestHandler> served;
  for (const ClientMessageKind kind : table.served()) {
    if (!is_routed_agent_kind(kind) || kind == K::DeleteAgent) continue;
    const server::RequestHandler* found = table.find(kind);
    if (!found) continue;
    served[kind] = [routing, local = *found](server::RequestContext ctx,
                                             ClientMessage request) -> asio::awaitable<Result<void>> {
      auto replies = co_await serve_agent_request_for_replies(*routing, std::move(request), local);
      co_return server::send_all_to_client(ctx.out, replies);
    };
  }
  return served;
}

}  // namespace wendro::daemon::agent
