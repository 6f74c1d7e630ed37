// The kind table's serve column decides where a client request is served: each place with a
// cluster branch gets its router, the kinds of a place name what the router reads, and a kind
// whose place needs a router that nothing gives is found before it is answered here.

#include <set>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/server/dispatch/forward/session.hpp"
#include "daemon/server/dispatch/forward/forwarded_service.hpp"
#include "daemon/server/dispatch/forward/place_routing.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/client_message/kind.hpp"
#include "protocol/message_set/message_set.hpp"
#include "protocol/rec/desc.hpp"
#include "protocol/rec/ops.hpp"
#include "protocol/server_message/auth.hpp"

namespace wendro::daemon::server {
namespace {

namespace asio = boost::asio;
using K = ClientMessageKind;

constexpr std::size_t kKinds = static_cast<std::size_t>(K::Unknown) + 1;

std::vector<K> kinds_of(ServeRule place) {
  std::vector<K> out;
  for (std::size_t i = 0; i < kKinds; ++i)
    if (serve_place(static_cast<K>(i)) == place) out.push_back(static_cast<K>(i));
  return out;
}

// The payload's own keys (the wire fields of the kind's declaration).
std::set<std::string_view> top_keys(K kind) {
  std::set<std::string_view> keys;
  const rec::RecordDesc* desc = client_message_set().payload(static_cast<std::size_t>(kind));
  if (!desc) return keys;
  for (const auto& f : desc->fields) keys.insert(f.key);
  return keys;
}

std::string tag_of(K kind) { return std::string(ClientMessage::of(kind).tag()); }

// Every kind served on a session's owner names that session at the top of its payload, so the
// session router finds the owner of every one of them.
TEST(PlaceRouting, SessionKindsNameTheirSession) {
  const auto kinds = kinds_of(ServeRule::session);
  ASSERT_GE(kinds.size(), 10u);
  for (K kind : kinds) EXPECT_TRUE(top_keys(kind).contains("session_id")) << tag_of(kind);
}

// Every kind served on a named node, or handed to the cluster node, names the node it is for.
TEST(PlaceRouting, NodeAndHandoffKindsNameTheirNode) {
  EXPECT_EQ(kinds_of(ServeRule::handoff).size(), 2u);
  EXPECT_GE(kinds_of(ServeRule::node).size(), 9u);
  for (ServeRule place : {ServeRule::handoff, ServeRule::node, ServeRule::workspace_node, ServeRule::config_node})
    for (K kind : kinds_of(place)) EXPECT_TRUE(top_keys(kind).contains("node_id")) << tag_of(kind);
}

// Every agent kind names the agent it acts on, or the node it is served on.
TEST(PlaceRouting, AgentKindsNameAnAgentOrANode) {
  const auto kinds = kinds_of(ServeRule::agent);
  ASSERT_GE(kinds.size(), 42u);
  for (K kind : kinds) {
    const auto keys = top_keys(kind);
    const bool names = keys.contains("agent_id") || keys.contains("to_agent_id") || keys.contains("lead_agent_id") ||
                       keys.contains("node_id") || keys.contains("pinned_node_id");
    EXPECT_TRUE(names || kind == K::ListAgents || kind == K::ReadAgentWorkspaceFile) << tag_of(kind);
  }
}

// The places that carry a request elsewhere are exactly the ones a router must serve; the
// others are served where they arrive or by the dispatcher itself.
TEST(PlaceRouting, WhichPlacesNeedARouter) {
  for (ServeRule place : {ServeRule::session, ServeRule::agent, ServeRule::account, ServeRule::merged, ServeRule::gitlab})
    EXPECT_TRUE(place_needs_router(place));
  for (ServeRule place : {ServeRule::local, ServeRule::handshake, ServeRule::internal, ServeRule::connection, ServeRule::handoff, ServeRule::node,
                          ServeRule::workspace_node, ServeRule::config_node, ServeRule::member_files})
    EXPECT_FALSE(place_needs_router(place));
}

std::vector<std::string> serve(const RequestHandler& handler, K kind) {
  asio::io_context io;
  auto done = asio::co_spawn(io, collect_handler_replies(handler, ClientMessage::of(kind)), asio::use_future);
  io.run();
  return done.get();
}

RequestHandler answering(std::string text) {
  return [text](RequestContext ctx, ClientMessage) -> asio::awaitable<Result<void>> {
    co_return send_to_client(ctx.out, error_reply(text));
  };
}

bool answered(const std::vector<std::string>& texts, std::string_view text) {
  return texts.size() == 1 && texts[0].find(text) != std::string::npos;
}

// Each kind goes through its own place's router around its local handler; a replacing handler
// wins over the router; a kind of a place nothing routes is reported, and kept local.
TEST(PlaceRouting, EachKindTakesItsPlacesRouter) {
  HandlerTable table;
  for (K kind : {K::SendInput, K::StopAgent, K::ListSessions, K::ListTasks, K::GetGithubSnapshot}) table.add(kind, answering("local"));
  PlaceRouting places;
  auto marking = [](std::string mark) {
    return [mark](K, RequestHandler) -> RequestHandler { return answering(mark); };
  };
  places.routers[ServeRule::session] = marking("to the session's owner");
  places.routers[ServeRule::agent] = marking("to the agent's node");
  places.replacing[K::ListTasks] = answering("merged");

  EXPECT_EQ(kinds_without_route(table, places), std::vector<K>{K::GetGithubSnapshot});
  auto routed = route_by_place(table, places);
  EXPECT_TRUE(answered(serve(*routed->find(K::SendInput), K::SendInput), "to the session's owner"));
  EXPECT_TRUE(answered(serve(*routed->find(K::StopAgent), K::StopAgent), "to the agent's node"));
  EXPECT_TRUE(answered(serve(*routed->find(K::ListSessions), K::ListSessions), "local"));
  EXPECT_TRUE(answered(serve(*routed->find(K::ListTasks), K::ListTasks), "merged"));

  places.routers[ServeRule::account] = marking("to the account's node");
  EXPECT_TRUE(kinds_without_route(table, places).empty());
}

}  // namespace
}  // namespace wendro::daemon::server
