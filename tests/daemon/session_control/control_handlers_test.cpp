// The registered handlers as a connection calls them: the claim takes the connection's id and
// name when the request leaves them out, input compares the claim with the connection's own id
// whatever the request names, and a kill is answered before every connection is told.

#include <gtest/gtest.h>

#include <map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/server/dispatch/forward/forward.hpp"
#include "daemon/server/ws/outbound/client_outbound.hpp"
#include "daemon/session_control/claim_routing.hpp"
#include "daemon/session_control/control_handlers.hpp"
#include "fixture.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/server_message/files/projects.hpp"
#include "protocol/server_message/sessions.hpp"

namespace wendro::daemon::session_control {
namespace {

namespace asio = boost::asio;
using server::ClientOutbound;
using server::WriterChannel;

class ControlHandlers : public ::testing::Test, protected testing::ManagerFixture {
 protected:
  ControlHandlers() {
    auto services = std::make_shared<ControlServices>();
    services_ = services;
    services->sessions = manager;
    services->blocking = &blocking_;
    // Every project touch is counted; once `project_active_` is set it answers a
    // `project_updated` naming no project.
    services->touch_project_activity = [this](const Uuid& id) -> std::optional<ServerMessage> {
      touched_.push_back(id);
      if (!project_active_) return std::nullopt;
      return ServerMessage::make(server_message::ProjectUpdated{});
    };
    services->session_killed = [this](const Uuid& id) {
      // The requester's answer is queued before the others hear of the kill.
      killed_.push_back({id, items_->size()});
    };
    add_session_control_handlers(table_, services);
  }
  // Runs the request's handler as connection `connection_id` named "laptop".
  void handle(ClientMessage request, std::string connection_id) {
    const server::RequestHandler* handler = table_.find(request.kind);
    ASSERT_NE(handler, nullptr);
    asio::io_context io;
    auto done = asio::co_spawn(
        io, (*handler)(server::RequestContext{out_, replies_, identity_, connection_id, "laptop"}, std::move(request)),
        asio::use_future);
    io.run();
    auto result = done.get();
    ASSERT_TRUE(result) << result.error().to_string();
    for (auto& t : texts()) sent_.push_back(std::move(t));
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    while (auto item = items_->try_pop()) out.push_back(std::get<server::WriterItem::Text>(item->v).text);
    return out;
  }
  std::vector<std::string> take_sent() { return std::exchange(sent_, {}); }

  asio::thread_pool blocking_{1};
  std::shared_ptr<ControlServices> services_;  // the handlers' services, for a test to give a cluster
  server::HandlerTable table_;
  std::shared_ptr<WriterChannel> items_ = std::make_shared<WriterChannel>();
  ClientOutbound out_{items_};
  std::shared_ptr<server::ReplyChannel> replies_ = std::make_shared<server::ReplyChannel>(4);
  IdentityHandle identity_ = std::make_shared<ConnectionIdentity>(ConnectionIdentity{AdminIdentity{}});
  std::vector<std::string> sent_;
  std::vector<std::pair<Uuid, std::size_t>> killed_;  // id, replies queued before
  std::vector<Uuid> touched_;                          // sessions whose project was touched
  bool project_active_ = false;
};

TEST_F(ControlHandlers, ClaimsAndInputUseTheConnectionsOwnIdentity) {
  auto s = add(SessionMode::Sdk);
  handle(ClientMessage::make(client_message::ClaimSession{.session_id = s->id()}), "conn-1");
  auto claimed = take_sent();
  ASSERT_EQ(claimed.size(), 2u);
  EXPECT_NE(claimed[0].find(R"("claimed_by":"laptop","claim_id":"conn-1")"), std::string::npos) << claimed[0];
  EXPECT_EQ(claimed[1], R"({"type":"claim_result","session_id":")" + s->id().to_string() + R"(","granted":true})");

  // Naming the holder in the request does not make another connection the holder.
  client_message::SendPtyInput input{.session_id = s->id(), .connection_id = "conn-1"};
  input.data.bytes = {'x'};
  handle(ClientMessage::make(input), "conn-2");
  EXPECT_EQ(take_sent(), std::vector<std::string>{R"({"type":"error","message":"session is read-only for this connection"})"});
  client_message::ResizePty resize{.session_id = s->id(), .request_id = Uuid::v4(), .rows = 30, .cols = 90,
                                   .connection_id = "conn-1"};
  handle(ClientMessage::make(resize), "conn-2");
  auto refused = take_sent();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find(R"("status":"not_owner")"), std::string::npos) << refused[0];
}

// Input served here marks the project active whether it was written or refused, and the
// `project_updated` comes after the input's own reply; a resize or a claim touches nothing.
TEST_F(ControlHandlers, InputServedHereTouchesItsProjectEvenWhenRefused) {
  auto s = add(SessionMode::Sdk);
  handle(ClientMessage::make(client_message::ClaimSession{.session_id = s->id()}), "conn-1");
  take_sent();
  EXPECT_TRUE(touched_.empty());
  project_active_ = true;

  client_message::SendPtyInput refused{.session_id = s->id()};
  refused.data.bytes = {'x'};
  handle(ClientMessage::make(refused), "conn-2");
  auto sent = take_sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], R"({"type":"error","message":"session is read-only for this connection"})");
  EXPECT_NE(sent[1].find(R"("type":"project_updated")"), std::string::npos) << sent[1];
  EXPECT_EQ(touched_, std::vector<Uuid>{s->id()});

  client_message::ResizePty resize{.session_id = s->id(), .request_id = Uuid::v4(), .rows = 30, .cols = 90};
  handle(ClientMessage::make(resize), "conn-1");
  ASSERT_EQ(take_sent().size(), 1u);
  EXPECT_EQ(touched_.size(), 1u);
}

TEST_F(ControlHandlers, AKillIsAnsweredThenPublished) {
  auto s = add(SessionMode::Sdk);
  handle(ClientMessage::make(client_message::KillSession{s->id()}), "conn-1");
  EXPECT_EQ(take_sent(), std::vector<std::string>{R"({"type":"session_killed","session_id":")" + s->id().to_string() + R"("})"});
  ASSERT_EQ(killed_.size(), 1u);
  EXPECT_EQ(killed_[0].first, s->id());
  EXPECT_EQ(killed_[0].second, 1u);
  EXPECT_FALSE(manager->find_session(s->id()));

  // Killed already, or never here: not found, and nobody is told of a kill.
  handle(ClientMessage::make(client_message::KillSession{s->id()}), "conn-1");
  EXPECT_EQ(take_sent(), std::vector<std::string>{R"({"type":"error","message":"session )" + s->id().to_string() +
                                                  R"( not found"})"});
  EXPECT_EQ(killed_.size(), 1u);
}

// The cluster as the input path reaches it: who owns a session, the linked peers, and each
// request carried to a node with the answer that node gives (no answer: the link fails).
struct FakePeers : server::PeerForwarder {
  Uuid self = Uuid::v4();
  std::optional<Uuid> owner;
  std::vector<Uuid> linked;
  std::map<Uuid, std::string> answers;
  std::vector<std::pair<Uuid, std::string>> carried;

  asio::awaitable<Result<std::string>> forward_to_peer(const Uuid& node, std::string request_json,
                                                       std::chrono::seconds) override {
    carried.emplace_back(node, std::move(request_json));
    auto it = answers.find(node);
    if (it == answers.end()) co_return fail("no link to the peer");
    co_return it->second;
  }
  std::optional<Uuid> local_node() const override { return self; }
  server::SessionOwner session_owner(const Uuid&) const override { return {.known = owner.has_value(), .owner = owner}; }
  std::vector<Uuid> linked_peers() const override { return linked; }
};

// Terminal input for a session that is not live here and that no direct send took: the
// owner by request forwarding, else the first peer that takes it, else the first refusal;
// the request travels with this connection's id, and no project is touched here.
TEST_F(ControlHandlers, InputForAnotherNodesSessionIsForwardedThenProbed) {
  const auto id = Uuid::v4();
  const auto peer_a = Uuid::v4(), peer_b = Uuid::v4();
  const std::string unknown = R"([{"type":"session_unknown","session_id":")" + id.to_string() + R"("}])";
  auto input = [&] {
    client_message::SendPtyInput typed{.session_id = id, .connection_id = "someone-else"};
    typed.data.bytes = {'l', 's', '\r'};
    return ClientMessage::make(typed);
  };
  struct Case {
    const char* what;
    std::optional<Uuid> owner;
    std::vector<Uuid> linked;
    std::map<Uuid, std::string> answers;
    std::vector<Uuid> asked;
    std::vector<std::string> replies;
  };
  const Case cases[] = {
      {"the recorded owner takes it", peer_a, {peer_a, peer_b}, {{peer_a, "[]"}}, {peer_a}, {}},
      {"the owner cannot be reached", peer_a, {}, {}, {peer_a},
       {R"({"type":"error","message":"failed to forward to peer: no link to the peer"})"}},
      {"no owner: the probe finds the peer that runs it", std::nullopt, {peer_a, peer_b},
       {{peer_a, unknown}, {peer_b, "[]"}}, {peer_a, peer_b}, {}},
      {"no owner and nobody runs it: the first refusal", std::nullopt, {peer_a, peer_b},
       {{peer_a, unknown}, {peer_b, unknown}}, {peer_a, peer_b},
       {R"({"type":"session_unknown","session_id":")" + id.to_string() + R"("})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto peers = std::make_shared<FakePeers>();
    peers->owner = c.owner;
    peers->linked = c.linked;
    peers->answers = c.answers;
    services_->owner_routing.cluster = peers;
    handle(input(), "conn-2");
    EXPECT_EQ(take_sent(), c.replies);
    std::vector<Uuid> asked;
    for (const auto& [node, json] : peers->carried) {
      asked.push_back(node);
      EXPECT_NE(json.find(R"("connection_id":"conn-2")"), std::string::npos) << json;
    }
    EXPECT_EQ(asked, c.asked);
  }
  EXPECT_TRUE(touched_.empty());
}

// A claim for a session that does not run here is decided where it runs: the recorded owner,
// else (no owner known yet) after the retries the linked peer that runs it; when nobody does,
// the answer says why. The last reply is the claim's own answer.
TEST_F(ControlHandlers, AClaimIsDecidedWhereTheSessionRunsAndRetriedWhileNoOwnerIsKnown) {
  const auto id = Uuid::v4();
  const auto peer_a = Uuid::v4(), peer_b = Uuid::v4();
  const std::string unknown = R"([{"type":"session_unknown","session_id":")" + id.to_string() + R"("}])";
  SessionInfo held;
  held.id = id;
  held.claim_id = "conn-2";
  const std::string granted = "[" + to_json(ServerMessage::make(server_message::SessionUpdated{held})) + "]";
  const std::string result = R"({"type":"claim_result","session_id":")" + id.to_string() + R"(",)";
  struct Case {
    const char* what;
    std::optional<Uuid> owner;
    std::map<Uuid, std::string> answers;
    std::vector<Uuid> asked;
    std::string last;
    bool retried;
  };
  const Case cases[] = {
      {"the recorded owner decides", peer_a, {{peer_a, granted}}, {peer_a}, result + R"("granted":true})", false},
      {"no owner known: tried again, then the peer that runs it", std::nullopt,
       {{peer_a, unknown}, {peer_b, granted}}, {peer_a, peer_b}, result + R"("granted":true})", true},
      {"nobody runs it", std::nullopt, {{peer_a, unknown}, {peer_b, unknown}}, {peer_a, peer_b},
       result + R"("granted":false,"error":"failed to claim session: session owner is not known yet"})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto peers = std::make_shared<FakePeers>();
    peers->owner = c.owner;
    peers->linked = {peer_a, peer_b};
    peers->answers = c.answers;
    services_->owner_routing.cluster = peers;
    const auto started = std::chrono::steady_clock::now();
    handle(ClientMessage::make(client_message::ClaimSession{.session_id = id, .force = true}), "conn-2");
    const auto took = std::chrono::steady_clock::now() - started;
    auto sent = take_sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), c.last);
    std::vector<Uuid> asked;
    for (const auto& [node, json] : peers->carried) {
      asked.push_back(node);
      EXPECT_NE(json.find(R"("connection_id":"conn-2")"), std::string::npos) << json;
    }
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(took >= 4 * kClaimRetryPause, c.retried);
  }
}

// A peer's claim for a session that has no process here is turned down, never decided on a copy.
TEST_F(ControlHandlers, AForwardedClaimForASessionThatDoesNotRunHereIsUnknown) {
  auto mirror = add(SessionMode::Pty);
  auto handlers = forwarded_input_handlers(services_);
  asio::io_context io;
  const std::string connection = "forwarded-request";
  auto request = ClientMessage::make(client_message::ClaimSession{.session_id = mirror->id(), .connection_id = "conn-9"});
  auto done = asio::co_spawn(io, handlers.at(ClientMessageKind::ClaimSession)(
                                     server::RequestContext{out_, replies_, identity_, connection, {}}, std::move(request)),
                             asio::use_future);
  io.run();
  ASSERT_TRUE(done.get());
  EXPECT_EQ(texts(), std::vector<std::string>{R"({"type":"session_unknown","session_id":")" + mirror->id().to_string() + R"("})"});
  EXPECT_FALSE(mirror->info().claim_id);
}

}  // namespace
}  // namespace wendro::daemon::session_control
