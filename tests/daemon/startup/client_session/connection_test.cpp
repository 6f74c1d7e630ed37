// An authenticated connection end to end over a loopback WebSocket: the first frames, the
// answers to malformed and unknown input, chunking both ways, the runner's ordering, the slow
// request warning and the authorization gate.
#include <condition_variable>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/auth/gate.hpp"
#include "daemon/client_logs/client_log_requests.hpp"
#include "daemon/server/ws/client/session.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "daemon/flags/features.hpp"
#include "daemon/startup/clients/arms.hpp"
#include "daemon/startup/server_state.hpp"
#include "daemon/server/ws/broadcast_arms.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/node/admin.hpp"
#include "protocol/server_message/binary_frame.hpp"
#include "protocol/server_message/sessions.hpp"
#include "tests/support/eventually.hpp"
#include "util/chunked/reassembly.hpp"
#include "util/clock.hpp"
#include "util/log/capture.hpp"
#include "util/net/transports.hpp"
#include "bad_input.hpp"
#include "ws_client.hpp"

namespace wendro::daemon::server {
namespace {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using testing::WsClient;
using testing::WsEvent;

// Serves each accepted connection as an authenticated one with the identity set before.
class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services_->dispatch = dispatch_;
    dispatch_->handlers = table_;
    dispatch_->daemon_version = "1.2.3";
    services_->restricted_check = restricted_identity_check;
    services_->authorize = [](const ConnectionIdentity& id, const ClientMessage& m) {
      static const GateServices gate;
      return authorize_client_request(gate, id, m);
    };
    services_->feature_flags = [] { return std::optional<ServerMessage>(ServerMessage::of(ServerMessageKind::FeatureFlags)); };
    services_->session_list = []() -> asio::awaitable<Result<std::vector<ServerMessage>>> {
      co_return std::vector<ServerMessage>{ServerMessage::make(server_message::SessionList{})};
    };
  }
  void start() {
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::jthread([this] { io_.run(); });
  }
  // Waits for the connections to finish their clean-up (the clients are gone by then).
  void TearDown() override {
    EXPECT_TRUE(test_support::eventually([&] { return active_ == 0; }, 5s, "every connection cleaned up"));
    io_.stop();
  }
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto sock = co_await acceptor_.async_accept(asio::use_awaitable);
      auto ws = std::make_shared<net::WebSocket>(net::tcp_byte_stream(std::move(sock)));
      ws->set_max_message(64u << 20);
      asio::co_spawn(io_, serve(ws), asio::detached);
    }
  }
  asio::awaitable<void> serve(std::shared_ptr<net::WebSocket> ws) {
    if (co_await ws->accept_from_stream()) co_return;
    HandshakeOutcome outcome{.client_name = "test", .client_kind = client_kind_, .identity = identity_};
    std::shared_ptr<const ClientSessionServices> svc = services_;
    ClientPeer peer{"127.0.0.1:1"};
    std::string id = "conn-" + std::to_string(++connections_);
    ++active_;
    co_await serve_client(svc, ws, std::move(peer), std::move(id), std::move(outcome));
    --active_;
  }
  // A connected client past the initial pushes.
  std::unique_ptr<WsClient> client() {
    auto c = std::make_unique<WsClient>(port_);
    EXPECT_TRUE(c->connected());
    return c;
  }
  void add(ClientMessageKind kind, RequestHandler h) { table_->add(kind, std::move(h)); }
  // Sends a keepalive; the texts that arrive before its answer. Once it is answered the
  // connection is past its set-up and listens to everything it subscribed to.
  static std::vector<std::string> texts_before_ack(WsClient& c) {
    c.send_text(R"({"type":"keepalive"})");
    std::vector<std::string> out;
    while (auto t = c.next_text()) {
      if (*t == R"({"type":"keepalive_ack"})") return out;
      out.push_back(*t);
    }
    ADD_FAILURE() << "no keepalive_ack";
    return out;
  }

  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  std::uint16_t port_ = 0;
  std::jthread thread_;
  std::atomic<int> active_{0};
  std::shared_ptr<HandlerTable> table_ = std::make_shared<HandlerTable>();
  std::shared_ptr<DispatchServices> dispatch_ = std::make_shared<DispatchServices>();
  std::shared_ptr<ClientSessionServices> services_ = std::make_shared<ClientSessionServices>();
  IdentityHandle identity_ = std::make_shared<ConnectionIdentity>(ConnectionIdentity{AdminIdentity{}});
  std::optional<ClientKind> client_kind_;  // of the next connection
  int connections_ = 0;
};

// A handler that takes its time, as a slow one does: real time, as the server measures a
// request's time on the real clock (and the order tests need the others to come in meanwhile).
asio::awaitable<void> take_time(std::chrono::milliseconds d) { co_await wendro::Clock::real().wait_for(d); }

TEST_F(ConnectionTest, FirstFramesAndTheAnswersToMalformedInput) {
  start();
  auto c = client();
  auto first = c->next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, WsEvent::Kind::ping);
  EXPECT_EQ(first->data, std::string("\xC2\0\0\0\0\0\0\0\0", 9));
  EXPECT_EQ(c->next_text(), R"({"type":"feature_flags"})");
  EXPECT_EQ(c->next_text(), R"({"type":"session_list","sessions":[]})");

  struct Case {
    std::string sent;
    std::string answer;  // a prefix of the one reply
  };
  const Case cases[] = {
      {R"({"type":"keepalive"})", R"({"type":"keepalive_ack"})"},
      {R"({"type":"auth","token":"x"})", R"({"type":"error","message":"already authenticated"})"},
      {R"({"type":"no_such_kind"})",
       R"({"type":"unsupported_request","request_type":"no_such_kind","message":"this node runs 1.2.3 and does not understand `no_such_kind` from a newer client; update the node"})"},
      {"not json", R"({"type":"error","message":"invalid message: )"},
      {R"({"type":"send_pty_input","session_id":"11111111-2222-4333-8444-555555555555","data":[1]})",
       R"({"type":"error","message":"invalid message: PTY input is sent as a binary input frame"})"},
      {R"({"type":"list_projects"})", R"({"type":"error","message":"list_projects is not served by this build"})"},
  };
  for (const auto& k : cases) {
    c->send_text(k.sent);
    auto got = c->next_text();
    ASSERT_TRUE(got) << k.sent;
    EXPECT_TRUE(got->starts_with(k.answer)) << k.sent << " -> " << *got;
  }
  // Exactly one answer each: the next thing to arrive is the answer to the next request.
  c->send_text(R"({"type":"keepalive"})");
  EXPECT_EQ(c->next_text(), R"({"type":"keepalive_ack"})");

  for (std::uint32_t id = 0; id < 16; ++id) c->send_binary(encode_chunk_frame(id, false, "{"));
  c->send_binary(encode_chunk_frame(16, false, "{"));
  EXPECT_EQ(c->next_text(), R"({"type":"error","message":"invalid message: too many chunked messages in flight"})");
  c->send_binary(encode_chunk_frame(5, true, R"("type":"keepalive"})"));
  EXPECT_EQ(c->next_text(), R"({"type":"keepalive_ack"})");
}

// A client can send unknown kinds at will: each is answered, but the log gets a few lines
// and then a count, not a line each.
TEST_F(ConnectionTest, UnknownRequestWarningsAreThrottled) {
  log::Capture capture;
  start();
  auto c = client();
  c->next_text();
  c->next_text();
  constexpr int kSent = 200;
  for (int i = 0; i < kSent; ++i) {
    c->send_text(R"({"type":"no_such_kind"})");
    auto got = c->next_text();
    ASSERT_TRUE(got && got->starts_with(R"({"type":"unsupported_request")")) << i;
  }
  std::size_t warned = 0;
  for (const auto& line : capture.messages())
    if (line.starts_with("ws: client sent a request this node does not understand")) ++warned;
  EXPECT_GE(warned, 1u);
  EXPECT_LE(warned, 20u);
}

TEST_F(ConnectionTest, LongRepliesLeaveAsChunkFrames) {
  add(ClientMessageKind::ListProjects, [](RequestContext ctx, ClientMessage) -> asio::awaitable<Result<void>> {
    co_return send_to_client(ctx.out, error_reply(std::string(50000, 'z')));
  });
  start();
  auto c = client();
  c->next_text();
  c->next_text();
  c->send_text(R"({"type":"list_projects"})");
  chunked::ServerMessageAssembler assembler;
  int chunks = 0;
  for (;;) {
    auto e = c->next();
    ASSERT_TRUE(e);
    if (e->kind == WsEvent::Kind::ping) continue;
    ASSERT_EQ(e->kind, WsEvent::Kind::binary) << "a long text went as one frame";
    ASSERT_EQ(static_cast<unsigned char>(e->data[0]), 0x04);
    ++chunks;
    auto whole = assembler.accept(chunked::WsMessage{chunked::WsMessage::Kind::binary, e->data});
    if (whole) {
      EXPECT_EQ(whole->data, to_json(error_reply(std::string(50000, 'z'))));
      break;
    }
  }
  EXPECT_GT(chunks, 1);
}

TEST_F(ConnectionTest, ListRequestsQueuedBehindAnExclusiveOneWaitForIt) {
  add(ClientMessageKind::GetClusterConfig, [](RequestContext ctx, ClientMessage) -> asio::awaitable<Result<void>> {
    co_await take_time(300ms);
    co_return send_to_client(ctx.out, error_reply("exclusive done"));
  });
  add(ClientMessageKind::ListProjects, [](RequestContext ctx, ClientMessage) -> asio::awaitable<Result<void>> {
    co_return send_to_client(ctx.out, error_reply("listed"));
  });
  start();
  auto c = client();
  c->next_text();
  c->next_text();
  c->send_text(R"({"type":"get_cluster_config"})");
  for (int i = 0; i < 3; ++i) c->send_text(R"({"type":"list_projects"})");
  std::vector<std::string> got;
  for (int i = 0; i < 4; ++i) got.push_back(c->next_text().value_or("nothing"));
  EXPECT_NE(got[0].find("exclusive done"), std::string::npos) << got[0];
  for (int i = 1; i < 4; ++i) EXPECT_NE(got[i].find("listed"), std::string::npos) << got[i];
}

TEST_F(ConnectionTest, HistoryIsReadAfterTheInputSentBeforeIt) {
  auto typed = std::make_shared<int>(0);
  table_->add(ClientMessageKind::SendPtyInput, [typed](RequestContext, ClientMessage) -> asio::awaitable<Result<void>> {
    co_await take_time(100ms);
    ++*typed;
    co_return Result<void>{};
  });
  table_->add(ClientMessageKind::GetSessionHistory,
              [typed](RequestContext ctx, ClientMessage) -> asio::awaitable<Result<void>> {
                co_return send_to_client(ctx.out, error_reply("history after " + std::to_string(*typed) + " inputs"));
              });
  start();
  auto c = client();
  c->next_text();
  c->next_text();
  const auto session = Uuid::v4();
  for (int i = 0; i < 3; ++i) c->send_binary(encode_input_frame(session, "x"));
  c->send_text(R"({"type":"get_session_history","session_id":")" + session.to_string() +
               R"(","request_id":"00000000-0000-4000-8000-000000000002"})");
  EXPECT_EQ(c->next_text(), R"({"type":"error","message":"history after 3 inputs"})");
}

// Input has no reply, so a client that types and closes at once (a detached send) never learns
// whether it was served: what it sent before closing is typed all the same, also when it waited
// behind a claim of its session.
TEST_F(ConnectionTest, InputSentJustBeforeTheClientClosesIsStillTyped) {
  auto typed = std::make_shared<std::atomic<int>>(0);
  table_->add(ClientMessageKind::SendPtyInput, [typed](RequestContext, ClientMessage) -> asio::awaitable<Result<void>> {
    co_await take_time(50ms);
    ++*typed;
    co_return Result<void>{};
  });
  table_->add(ClientMessageKind::ClaimSession, [](RequestContext, ClientMessage) -> asio::awaitable<Result<void>> {
    co_await take_time(200ms);
    co_return Result<void>{};
  });
  start();
  for (bool claim_first : {false, true}) {
    SCOPED_TRACE(claim_first ? "behind a claim" : "alone");
    *typed = 0;
    auto c = client();
    c->next_text();
    c->next_text();
    const auto session = Uuid::v4();
    if (claim_first)
      c->send_text(R"({"type":"claim_session","session_id":")" + session.to_string() +
                   R"(","reclaim_connection_ids":[],"force":false})");
    for (int i = 0; i < 3; ++i) c->send_binary(encode_input_frame(session, "x"));
    c.reset();
    EXPECT_TRUE(test_support::eventually([&] { return active_ == 0 && *typed >= 3; }, 5s, "the connection ended"));
    EXPECT_EQ(*typed, 3);
  }
}

TEST_F(ConnectionTest, ASlowRequestIsLoggedWithItsSecretsRedacted) {
  add(ClientMessageKind::SetOpenRouterSettings, [](RequestContext, ClientMessage) -> asio::awaitable<Result<void>> {
    co_await take_time(2000ms);
    Result<void> failed = fail("inner cause");
    failed.error().context("outer failure");
    co_return failed;
  });
  log::Capture capture;
  start();
  auto c = client();
  c->next_text();
  c->next_text();
  c->send_text(R"({"type":"set_open_router_settings","api_key":"sk-very-secret"})");
  // The reply carries the outermost message alone.
  EXPECT_EQ(c->next_text(5s), R"({"type":"error","message":"outer failure"})");
  auto log = capture.text();
  auto at = log.find("slow client request");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_NE(log.find("<redacted>", at), std::string::npos);
  EXPECT_EQ(log.find("sk-very-secret"), std::string::npos);
}

TEST_F(ConnectionTest, ASessionCredentialIsRefusedWhatItMayNotAsk) {
  identity_ = std::make_shared<ConnectionIdentity>(ConnectionIdentity{SessionCredentialIdentity{.os_user = "nobody"}});
  start();
  auto c = client();
  EXPECT_EQ(c->next_text(), R"({"type":"session_list","sessions":[]})");  // no feature flags
  c->send_text(R"({"type":"list_processes"})");
  auto reply = c->next_text();
  ASSERT_TRUE(reply);
  auto expected = restricted_identity_check(*identity_, ClientMessage::of(ClientMessageKind::ListProcesses));
  ASSERT_TRUE(expected);
  EXPECT_EQ(*reply, to_json(error_reply(*expected)));
}


}  // namespace
}  // namespace wendro::daemon::server

namespace wendro::daemon::server {
namespace {

TEST_F(ConnectionTest, BadInputNeverEndsTheConnection) {
  start();
  auto c = client();
  c->next_text();
  c->next_text();
  auto corpus = testing::bad_input_corpus(2000);
  ASSERT_GE(corpus.size(), 2000u);
  std::size_t answered = 0;
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    const auto& f = corpus[i];
    f.text ? c->send_text(f.data) : c->send_binary(f.data);
    // A keepalive after each frame: its ack shows the connection still serves.
    c->send_text(R"({"type":"keepalive"})");
    bool acked = false;
    for (int n = 0; n < 10 && !acked; ++n) {
      auto e = c->next(20s);
      ASSERT_TRUE(e) << "no answer after frame " << i;
      ASSERT_NE(e->kind, testing::WsEvent::Kind::closed) << "closed after frame " << i << ": " << e->data;
      if (e->kind == testing::WsEvent::Kind::text) {
        if (e->data == R"({"type":"keepalive_ack"})") {
          acked = true;
        } else {
          ++answered;
        }
      }
    }
    ASSERT_TRUE(acked) << "frame " << i;
  }
  EXPECT_GT(answered, corpus.size() / 2);
}


}  // namespace
}  // namespace wendro::daemon::server

namespace wendro::daemon::server {
namespace {

// A session killed on request: a connection ends that session's stream and tells its client;
// a session-credential connection bound to that session ends instead.
class KilledSessions : public ConnectionTest {
 protected:
  void SetUp() override {
    ConnectionTest::SetUp();
    services_->session_killed = killed_;
    services_->streams.killed = [this](const std::string& connection, const Uuid& session) {
      std::lock_guard lock(mu_);
      stopped_.push_back(connection + " " + session.to_string());
    };
  }
  std::vector<std::string> stopped() {
    std::lock_guard lock(mu_);
    return stopped_;
  }
  // Sends the kill once the connection listens: a keepalive answered means it does.
  void kill_after_ready(WsClient& c) {
    texts_before_ack(c);
    killed_.send(session_);
  }

  Broadcast<Uuid> killed_{"session_killed", 8};
  const Uuid session_ = Uuid::v4();
  std::mutex mu_;
  std::vector<std::string> stopped_;
};

TEST_F(KilledSessions, TheClientIsToldAndTheStreamStopped) {
  start();
  auto c = client();
  kill_after_ready(*c);
  EXPECT_EQ(c->next_text(), R"({"type":"session_killed","session_id":")" + session_.to_string() + R"("})");
  EXPECT_EQ(stopped(), std::vector<std::string>{"conn-1 " + session_.to_string()});
}

TEST_F(KilledSessions, ACredentialBoundToTheSessionEndsItsConnection) {
  identity_ = std::make_shared<ConnectionIdentity>(
      ConnectionIdentity{SessionCredentialIdentity{.os_user = "nobody", .session_id = session_}});
  start();
  auto c = client();
  kill_after_ready(*c);
  for (;;) {
    auto e = c->next();
    ASSERT_TRUE(e) << "the connection stayed open";
    ASSERT_NE(e->kind, WsEvent::Kind::text) << e->data;
    if (e->kind == WsEvent::Kind::closed) break;
  }
  EXPECT_TRUE(stopped().empty());
}


}  // namespace
}  // namespace wendro::daemon::server

namespace wendro::daemon::server {
namespace {

// Two daemon-wide channels forwarded by the connection: one every identity but a session
// credential is sent, one for admins alone. Each event becomes an `error` carrying its text.
class BroadcastArms : public ConnectionTest {
 protected:
  void SetUp() override {
    ConnectionTest::SetUp();
    services_->arms.push_back(broadcast_arm<std::string>(everyone_, ArmRules{.lag_text = "everyone lagged"}, as_error));
    services_->arms.push_back(broadcast_arm<std::string>(
        admins_, ArmRules{.lag_text = "admins lagged", .audience = ArmAudience::admin_only}, as_error));
  }
  static std::vector<ServerMessage> as_error(const std::string& text) { return {error_reply(text)}; }
  // A connected client whose connection answered a keepalive, so its arms listen.
  std::unique_ptr<WsClient> ready_client() {
    auto c = client();
    texts_before_ack(*c);
    return c;
  }
  static std::string error_text(std::string_view m) { return R"({"type":"error","message":")" + std::string(m) + R"("})"; }

  Broadcast<std::string> everyone_{"everyone", 2};
  Broadcast<std::string> admins_{"admins", 8};
};

TEST_F(BroadcastArms, EachIdentityIsSentTheChannelsMeantForIt) {
  struct Case {
    const char* name;
    ConnectionIdentity identity;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {"admin", {AdminIdentity{}}, {error_text("to all"), error_text("to admins")}},
      {"member", {MemberIdentity{.account_id = "acct"}}, {error_text("to all")}},
      {"share", {FactoryShareIdentity{.partner = "p", .share_id = Uuid::v4()}}, {error_text("to all")}},
      {"session credential", {SessionCredentialIdentity{.os_user = "nobody"}}, {}},
  };
  start();
  for (const auto& k : cases) {
    identity_ = std::make_shared<ConnectionIdentity>(k.identity);
    auto c = ready_client();
    everyone_.send("to all");
    admins_.send("to admins");
    // The events reach the client through the arms' tasks and the keepalive's answer through
    // the reader: nothing orders the two, so a loaded machine may answer the keepalive first.
    // A few rounds let late events in; one the identity must not see would arrive as well.
    std::vector<std::string> seen;
    for (int round = 0; round < 5 && seen.size() < k.expected.size(); ++round) {
      auto more = texts_before_ack(*c);
      seen.insert(seen.end(), more.begin(), more.end());
    }
    if (k.expected.empty()) seen = texts_before_ack(*c);
    EXPECT_EQ(seen, k.expected) << k.name;
  }
}

// A client that signs in and asks nothing (as a watching app may) is still sent the events
// and pinged: what a connection forwards does not wait for a request to start.
TEST_F(BroadcastArms, AClientThatAsksNothingIsSentEventsAndPings) {
  services_->liveness.ping_every = 50ms;
  start();
  auto c = client();
  bool event = false;
  int pings = 0;
  // The subscriptions are taken before the initial pushes: the event is sent after them.
  for (std::optional<WsEvent> e; (e = c->next(2s)) && e->kind != WsEvent::Kind::closed;) {
    if (e->kind == WsEvent::Kind::ping) ++pings;
    if (e->kind == WsEvent::Kind::text && e->data.find("session_list") != std::string::npos) break;
  }
  everyone_.send("early");
  for (int i = 0; i < 20 && !(event && pings >= 2); ++i) {
    auto e = c->next(2s);
    ASSERT_TRUE(e && e->kind != WsEvent::Kind::closed) << "event " << event << ", pings " << pings;
    if (e->kind == WsEvent::Kind::ping) ++pings;
    if (e->kind == WsEvent::Kind::text && e->data == error_text("early")) event = true;
  }
  EXPECT_TRUE(event);
  EXPECT_GE(pings, 2) << "the probe and at least one keep-alive ping";
}

TEST_F(BroadcastArms, ALagIsLoggedAndTheNewestEventsStillArrive) {
  log::Capture capture;
  start();
  auto c = ready_client();
  // The connection's loop is held while five events are sent into a channel that holds two.
  std::promise<void> release;
  std::promise<void> held;
  asio::post(io_, [&] {
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  for (const char* e : {"1", "2", "3", "4", "5"}) everyone_.send(e);
  release.set_value();
  // As above, nothing orders the arm's events and the keepalive's answer: a few rounds let
  // late events in.
  const std::vector<std::string> expected{error_text("4"), error_text("5")};
  std::vector<std::string> seen;
  for (int round = 0; round < 5 && seen.size() < expected.size(); ++round) {
    auto more = texts_before_ack(*c);
    seen.insert(seen.end(), more.begin(), more.end());
  }
  EXPECT_EQ(seen, expected);
  auto log = capture.text();
  auto at = log.find("everyone lagged");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_NE(log.find("skipped", at), std::string::npos);
}

// A connection keeps the agents it has open (`open_agent` and `preload_agent` add one,
// `close_agent` removes it); an arm that can repair a lag is handed them when the lag comes.
TEST_F(ConnectionTest, ALagHandsTheArmTheAgentsTheConnectionHasOpen) {
  Broadcast<std::string> agent_events{"agents", 2};
  std::mutex mutex;
  std::condition_variable repaired;
  std::optional<std::vector<Uuid>> handed;
  ArmRules rules{.lag_text = "agents lagged"};
  rules.on_lag = [&](const ArmLag& missed) {
    std::lock_guard lock(mutex);
    handed = missed.opened_agents ? missed.opened_agents->snapshot() : std::vector<Uuid>{};
    repaired.notify_all();
  };
  services_->arms.push_back(broadcast_arm<std::string>(agent_events, std::move(rules), [](const std::string& text) {
    return std::vector<ServerMessage>{error_reply(text)};
  }));
  start();
  auto c = client();
  const auto a = Uuid::v4(), b = Uuid::v4(), d = Uuid::v4();
  auto request = [&](const char* type, const Uuid& id) {
    c->send_text(std::string(R"({"type":")") + type + R"(","agent_id":")" + id.to_string() + R"("})");
  };
  request("open_agent", a);
  request("preload_agent", b);
  request("open_agent", d);
  request("open_agent", a);  // already open: kept where it was
  request("close_agent", a);
  (void)texts_before_ack(*c);
  // The connection's loop is held while more events than the channel keeps are sent.
  std::promise<void> release;
  std::promise<void> held;
  asio::post(io_, [&] {
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  for (const char* e : {"1", "2", "3", "4", "5"}) agent_events.send(e);
  release.set_value();
  std::unique_lock lock(mutex);
  ASSERT_TRUE(repaired.wait_for(lock, 10s, [&] { return handed.has_value(); }));
  EXPECT_EQ(*handed, (std::vector<Uuid>{b, d}));
}

// An admin connection is sent the node's flags each time they change; no other identity is.
TEST_F(ConnectionTest, AdminsAreSentTheFeatureFlagsWhenTheyChange) {
  auto features = std::make_shared<config::FeatureService>(config::FeatureInputs{}, "install");
  ServerState state;
  state.features = features;
  services_->arms = connection_arms(state);
  start();
  for (const bool admin : {true, false}) {
    identity_ = std::make_shared<ConnectionIdentity>(
        admin ? ConnectionIdentity{AdminIdentity{}} : ConnectionIdentity{MemberIdentity{.account_id = "acct"}});
    auto c = client();
    texts_before_ack(*c);
    features->set_cluster_features({.early_access = admin, .overrides = {}, .updated_at = admin ? 5 : 6});
    // Nothing orders the arm's message and the keepalive's answer (see above): a few rounds let
    // a late one in.
    auto texts = texts_before_ack(*c);
    for (int round = 1; admin && round < 5 && texts.empty(); ++round) texts = texts_before_ack(*c);
    if (!admin) {
      EXPECT_TRUE(texts.empty()) << texts.front();
      continue;
    }
    ASSERT_EQ(texts.size(), 1u);
    auto flags = read_server_message(texts[0]);
    ASSERT_TRUE(flags && flags->get<server_message::FeatureFlags>()) << texts[0];
    EXPECT_TRUE(flags->get<server_message::FeatureFlags>()->cluster.early_access);
  }
}

TEST_F(BroadcastArms, AClosedChannelEndsTheConnection) {
  start();
  auto c = ready_client();
  everyone_.close();
  for (;;) {
    auto e = c->next();
    ASSERT_TRUE(e) << "the connection stayed open";
    if (e->kind == WsEvent::Kind::closed) break;
  }
}


}  // namespace
}  // namespace wendro::daemon::server

namespace wendro::daemon::server {
namespace {

// The outbound filters follow the identity: a member sees its own sessions in the list, a
// share sees no list at all, and both still get their answers.
TEST_F(ConnectionTest, RestrictedIdentitiesAreSentOnlyWhatTheirFilterLetsThrough) {
  services_->session_list = []() -> asio::awaitable<Result<std::vector<ServerMessage>>> {
    SessionInfo mine, theirs;
    mine.id = Uuid::v4();
    mine.run_as_user = "alice";
    theirs.id = Uuid::v4();
    theirs.run_as_user = "bob";
    co_return std::vector<ServerMessage>{ServerMessage::make(server_message::SessionList{{mine, theirs}})};
  };
  struct Case {
    const char* name;
    ConnectionIdentity identity;
    int sessions_listed;  // -1: no list arrives
  };
  const std::vector<Case> cases{
      {"member", {MemberIdentity{.account_id = "acct", .os_users = {"alice"}}}, 1},
      {"share", {FactoryShareIdentity{.partner = "p", .share_id = Uuid::v4()}}, -1},
      {"admin", {AdminIdentity{}}, 2},
  };
  start();
  for (const auto& k : cases) {
    identity_ = std::make_shared<ConnectionIdentity>(k.identity);
    auto c = client();
    int listed = -1;
    for (const auto& t : texts_before_ack(*c)) {
      if (!t.starts_with(R"({"type":"session_list")")) continue;
      listed = 0;
      for (auto at = t.find(R"("run_as_user")"); at != std::string::npos; at = t.find(R"("run_as_user")", at + 1)) ++listed;
    }
    EXPECT_EQ(listed, k.sessions_listed) << k.name;
  }
}


}  // namespace
}  // namespace wendro::daemon::server

namespace wendro::daemon::server {
namespace {

// An app connected with its client kind is listed, and a log request reaches it over its own
// connection and comes back to the client that asked.
class ConnectedClientRequests : public ConnectionTest {
 protected:
  void SetUp() override {
    ConnectionTest::SetUp();
    services_->connected_clients = clients_;
    add_client_log_handlers(*table_, clients_, kOwnNode);
  }
  static inline const Uuid kOwnNode = *Uuid::parse("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
  // Connects the next client: an app or a plain one.
  std::unique_ptr<WsClient> connect(bool app) {
    if (app) {
      client_kind_ = ClientKind{ClientKind::App{.platform = "linux-x64", .app_version = "9.9.9"}};
    } else {
      client_kind_.reset();
    }
    auto c = client();
    texts_before_ack(*c);  // entered (or not) by now
    return c;
  }
  static std::optional<std::string> next_of(WsClient& c, std::string_view type) {
    const std::string prefix = R"({"type":")" + std::string(type) + R"(")";
    while (auto t = c.next_text()) {
      if (t->starts_with(prefix)) return t;
    }
    return std::nullopt;
  }
  std::shared_ptr<ConnectedClients> clients_ = std::make_shared<ConnectedClients>();
};

TEST_F(ConnectedClientRequests, AnAppIsListedAskedForItsLogAndForgottenWhenItLeaves) {
  start();
  auto app = connect(true);
  auto asker = connect(false);

  asker->send_text(R"({"type":"list_connected_clients"})");
  auto listed = next_of(*asker, "client_list");
  ASSERT_TRUE(listed);
  EXPECT_NE(listed->find(R"("connection_id":"conn-1")"), std::string::npos) << *listed;
  EXPECT_EQ(listed->find("conn-2"), std::string::npos) << "a client without a kind is not entered: " << *listed;

  asker->send_text(R"({"type":"get_app_log","client_id":"conn-1","lines":50000})");
  auto asked = next_of(*app, "app_log_request");
  ASSERT_TRUE(asked);
  EXPECT_NE(asked->find(R"("lines":20000)"), std::string::npos) << *asked;
  const std::string marker = R"("request_id":")";
  const auto at = asked->find(marker);
  ASSERT_NE(at, std::string::npos) << *asked;
  const std::string request_id = asked->substr(at + marker.size(), 36);
  app->send_text(R"({"type":"app_log_response","request_id":")" + request_id + R"(","lines":["one","two"]})");
  EXPECT_EQ(next_of(*asker, "app_log"), R"({"type":"app_log","client_id":"conn-1","lines":["one","two"]})");
  app->send_text(R"({"type":"keepalive"})");
  EXPECT_EQ(app->next_text(), R"({"type":"keepalive_ack"})") << "the answering app gets no reply";

  asker->send_text(R"({"type":"get_app_log","client_id":"nobody","lines":null})");
  EXPECT_EQ(next_of(*asker, "app_log"),
            R"({"type":"app_log","client_id":"nobody","lines":[],"error":"no connected client with id nobody"})");

  app.reset();
  EXPECT_TRUE(test_support::eventually([&] { return clients_->size() == 0; }, 5s, "the app's connection gone"));
  asker->send_text(R"({"type":"list_connected_clients"})");
  EXPECT_EQ(next_of(*asker, "client_list"), R"({"type":"client_list","clients":[]})");
}

// A request naming this node is answered here; one naming another node gets the forward's
// refusal, as this node is in no cluster.
TEST_F(ConnectedClientRequests, OnlyAnotherNodeIsForwarded) {
  start();
  auto asker = connect(false);
  asker->send_text(R"({"type":"list_connected_clients","node_id":")" + kOwnNode.to_string() + R"("})");
  EXPECT_EQ(next_of(*asker, "client_list"), R"({"type":"client_list","clients":[]})");
  asker->send_text(R"({"type":"list_connected_clients","node_id":"0b9e6f7a-1c2d-4e3f-8a4b-5c6d7e8f9a0b"})");
  auto refused = next_of(*asker, "error");
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("not in a cluster - cannot target another node"), std::string::npos) << *refused;
}

// A handler that throws in a task of its own gives its place back: the connection keeps
// serving such requests after more failures than it runs at once, and the failure is logged.
TEST_F(ConnectionTest, AnOwnTaskThatThrowsGivesItsPlaceBack) {
  services_->max_own_tasks = 2;
  auto calls = std::make_shared<std::atomic<int>>(0);
  add(ClientMessageKind::GetNotifications, [calls](RequestContext ctx, ClientMessage) -> asio::awaitable<Result<void>> {
    if (++*calls <= 3) throw std::runtime_error("handler failed");
    co_return send_to_client(ctx.out, error_reply("served"));
  });
  log::Capture capture;
  start();
  auto c = client();
  c->next_text();
  c->next_text();
  for (int i = 0; i < 3; ++i) {
    c->send_text(R"({"type":"get_notifications","since_ms":0})");
    EXPECT_TRUE(texts_before_ack(*c).empty());
  }
  c->send_text(R"({"type":"get_notifications","since_ms":0})");
  EXPECT_EQ(c->next_text(), R"({"type":"error","message":"served"})");
  EXPECT_NE(capture.text().find("task ended by an exception"), std::string::npos);
  EXPECT_NE(capture.text().find("handler failed"), std::string::npos);
}


// Clients that read nothing while large replies pile up for them: past the daemon-wide bound
// the one with the longest queue is closed and told why; the others lose nothing.
TEST_F(ConnectionTest, TheSlowestOfManyNonReadingClientsIsClosedWithTheReason) {
  services_->outbound_budget = std::make_shared<OutboundBudget>(24u << 20);
  services_->give_up_grace = 60s;  // the closed client reads again well within it
  const std::string megabyte(1u << 20, 'z');
  // Replies of 1 MiB: 64 for the first connection, 4 for each other one.
  add(ClientMessageKind::ListProjects, [&megabyte](RequestContext ctx, ClientMessage) -> asio::awaitable<Result<void>> {
    const int count = ctx.connection_id == "conn-1" ? 64 : 4;
    for (int i = 0; i < count; ++i) (void)send_to_client(ctx.out, error_reply(megabyte));
    co_return Result<void>{};
  });
  log::Capture capture;
  start();
  std::vector<std::unique_ptr<WsClient>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<WsClient>(port_, false));
    ASSERT_TRUE(clients.back()->connected());
    clients.back()->send_text(R"({"type":"list_projects"})");
  }
  ASSERT_TRUE(test_support::eventually(
      [&] { return capture.text().find("closing the slowest client") != std::string::npos; }, 30s, "an eviction"));
  EXPECT_NE(capture.text().find(R"(closing the slowest client peer="127.0.0.1:1")"), std::string::npos);
  for (auto& c : clients) c->resume();

  // The whole replies a client reads before it is closed or has them all.
  const std::string whole = to_json(error_reply(megabyte));
  auto read = [&](WsClient& c, int want) {
    chunked::ServerMessageAssembler assembler;
    int got = 0;
    std::optional<WsEvent> closed;
    while (got < want) {
      auto e = c.next(30s);
      if (!e) break;
      if (e->kind == WsEvent::Kind::closed) {
        closed = std::move(e);
        break;
      }
      if (e->kind != WsEvent::Kind::binary) continue;
      auto m = assembler.accept(chunked::WsMessage{chunked::WsMessage::Kind::binary, e->data});
      if (m && m->data == whole) ++got;
    }
    return std::pair{got, closed};
  };
  auto [first_got, first_closed] = read(*clients[0], 64);
  EXPECT_LT(first_got, 64);
  ASSERT_TRUE(first_closed) << "the slowest client is closed";
  EXPECT_EQ(first_closed->close_code, kTooSlowCloseCode);
  EXPECT_EQ(first_closed->close_reason, "the daemon's queued output is over its limit; this client reads too slowly");
  for (int i = 1; i < 4; ++i) {
    auto [got, closed] = read(*clients[i], 4);
    EXPECT_EQ(got, 4) << "client " << i;
    EXPECT_FALSE(closed) << "client " << i;
  }
  EXPECT_EQ(capture.text().find("closing the slowest client", capture.text().find("closing the slowest client") + 1),
            std::string::npos)
      << "one client closed";
}

}  // namespace
}  // namespace wendro::daemon::server
