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
#include "daemon/server/dispatch/forward/node_place.hpp"
#include "daemon/server/dispatch/forward/place_routing.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/client_message/kind.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/message_set/message_set.hpp"
#include "protocol/rec/desc.hpp"
#include "protocol/rec/ops.hpp"
#include "protocol/server_message/auth.hpp"

namespace wendro::daemon::server {
namespace {

namespace asio = boost::asio;
using K = ClientMessageKind;
namespace cm = client_message;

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
  for (ServeRule place : {ServeRule::session, ServeRule::agent, ServeRule::account, ServeRule::merged, ServeRule::node,
                          ServeRule::gitlab})
    EXPECT_TRUE(place_needs_router(place));
  for (ServeRule place : {ServeRule::local, ServeRule::handshake, ServeRule::internal, ServeRule::connection, ServeRule::handoff,
                          ServeRule::session_stream, ServeRule::project, ServeRule::workspace_node, ServeRule::config_node,
                          ServeRule::member_files})
    EXPECT_FALSE(place_needs_router(place));
}

// The kinds whose own handler or stream task reaches another node name what it reads: the
// project served elsewhere, the session whose owner streams it.
TEST(PlaceRouting, ProjectAndStreamKindsNameTheirObject) {
  ASSERT_GE(kinds_of(ServeRule::project).size(), 17u);
  for (K kind : kinds_of(ServeRule::project)) EXPECT_TRUE(top_keys(kind).contains("project_id")) << tag_of(kind);
  ASSERT_GE(kinds_of(ServeRule::session_stream).size(), 6u);
  for (K kind : kinds_of(ServeRule::session_stream)) EXPECT_TRUE(top_keys(kind).contains("session_id")) << tag_of(kind);
}

// A kind whose place carries it to another node is served there, by the forwarded-request
// table or the agent handlers, or every forward of it would be answered "message not
// supported for forwarding".
TEST(PlaceRouting, EveryKindCarriedElsewhereIsServedWhenForwarded) {
  for (ServeRule place : {ServeRule::session, ServeRule::session_stream, ServeRule::agent, ServeRule::account,
                          ServeRule::merged, ServeRule::node, ServeRule::project, ServeRule::workspace_node,
                          ServeRule::config_node, ServeRule::notes_node, ServeRule::report_node, ServeRule::gitlab})
    for (K kind : kinds_of(place)) {
      // The session streams travel as peer messages; their requests are not forwarded.
      if (kind == K::Attach || kind == K::Detach || kind == K::SubscribeOutput || kind == K::UnsubscribeOutput) continue;
      EXPECT_TRUE(served_when_forwarded(kind) || is_agent_request(ClientMessage::of(kind))) << tag_of(kind);
    }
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

const Uuid kSelf = Uuid::parse("00000000-0000-0000-0000-000000000001").value();
const Uuid kPeer = Uuid::parse("00000000-0000-0000-0000-000000000002").value();

// A cluster whose one peer answers every forward with `answer`, recording what it was sent.
struct OnePeer : PeerForwarder {
  Result<std::string> answer = std::string(R"([{"type":"error","message":"served by the peer"}])");
  std::vector<std::pair<Uuid, std::string>> sent;
  asio::awaitable<Result<std::string>> forward_to_peer(const Uuid& node, std::string request_json,
                                                       std::chrono::seconds) override {
    sent.emplace_back(node, std::move(request_json));
    co_return answer;
  }
  std::optional<Uuid> local_node() const override { return kSelf; }
};

std::vector<std::string> serve_request(const RequestHandler& handler, ClientMessage request) {
  asio::io_context io;
  auto done = asio::co_spawn(io, collect_handler_replies(handler, std::move(request)), asio::use_future);
  io.run();
  return done.get();
}

// A kind of the named-node place goes to the node its `node_id` names and that node's replies
// are the answer; no node, or this one, is served here; a text that is no UUID is refused, not
// served here; a peer that cannot be reached is the answer's error, never a local success.
TEST(NodePlaceRouter, CarriesARequestToTheNodeItNames) {
  auto peer = std::make_shared<OnePeer>();
  const PlaceRouter router = node_place_router({.cluster = peer});
  const RequestHandler routed = router(K::CreateTask, answering("local"));
  auto task_for = [](std::optional<std::string> node) {
    cm::CreateTask task;
    task.node_id = std::move(node);
    return ClientMessage::make(std::move(task));
  };
  struct Case {
    std::optional<std::string> node;
    std::string_view answer;
    std::size_t sent;
  } cases[] = {
      {std::nullopt, "local", 0},
      {kSelf.to_string(), "local", 0},
      {"not-a-node", "invalid node_id: expected a UUID", 0},
      {kPeer.to_string(), "served by the peer", 1},
  };
  for (const auto& c : cases) {
    peer->sent.clear();
    EXPECT_TRUE(answered(serve_request(routed, task_for(c.node)), c.answer)) << c.node.value_or("none");
    ASSERT_EQ(peer->sent.size(), c.sent) << c.node.value_or("none");
    if (c.sent) {
      EXPECT_EQ(peer->sent[0].first, kPeer);
    }
  }
  peer->answer = fail("peer not connected");
  EXPECT_TRUE(answered(serve_request(routed, task_for(kPeer.to_string())), "failed to reach target node: peer not connected"));
}

// A kind with a carry of its own: it travels as the carry rewrites it, only the last reply is
// the answer, and every failure (unreachable, unreadable, empty, a `node_id` that is no UUID)
// is the kind's own reply; a kind that takes any text serves a non-UUID here.
TEST(NodePlaceRouter, AKindsCarryShapesWhatTravelsAndEveryFailure) {
  auto peer = std::make_shared<OnePeer>();
  NodeCarry carry = single_reply_carry([](const ClientMessage&, std::string failure) {
    return ServerMessage::make(server_message::Error{"its own shape: " + failure});
  });
  carry.outgoing = [](ClientMessage request) {
    if (auto* p = request.payload.get<cm::ListOsUsers>()) p->node_id.reset();
    return request;
  };
  NodeCarry any_text;
  any_text.any_text_is_here = true;
  const PlaceRouter router = node_place_router({.cluster = peer, .carries = {{K::ListOsUsers, carry}, {K::GetDaemonLog, any_text}}});
  const RequestHandler users = router(K::ListOsUsers, answering("local"));
  auto users_of = [](std::string node) { return ClientMessage::make(cm::ListOsUsers{std::move(node)}); };

  peer->answer = std::string(R"([{"type":"error","message":"first"},{"type":"error","message":"last"}])");
  auto replies = serve_request(users, users_of(kPeer.to_string()));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(answered(replies, "last"));
  ASSERT_EQ(peer->sent.size(), 1u);
  EXPECT_EQ(peer->sent[0].second.find(kPeer.to_string()), std::string::npos) << "sent without its node: " << peer->sent[0].second;

  struct Failure {
    Result<std::string> answer;
    std::string_view reply;
  } failures[] = {
      {fail("peer not connected"), "its own shape: failed to reach peer node: peer not connected"},
      {std::string("not json"), "its own shape: invalid response from peer: "},
      {std::string("[]"), "its own shape: peer returned no message"},
  };
  for (const auto& f : failures) {
    peer->answer = f.answer;
    EXPECT_TRUE(answered(serve_request(users, users_of(kPeer.to_string())), f.reply)) << f.reply;
  }
  EXPECT_TRUE(answered(serve_request(users, users_of("not-a-node")), "its own shape: invalid node_id: expected a UUID"));

  const RequestHandler log = router(K::GetDaemonLog, answering("local"));
  peer->sent.clear();
  cm::GetDaemonLog here;
  here.node_id = "standalone";
  EXPECT_TRUE(answered(serve_request(log, ClientMessage::make(std::move(here))), "local"));
  EXPECT_TRUE(peer->sent.empty());
}

}  // namespace
}  // namespace wendro::daemon::server
