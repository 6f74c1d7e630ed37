// Carrying requests between nodes, with the cluster replaced by a fake: where a session request
// runs (here, or on its owner), how the owner's answers come back (a disclaim prunes and reports
// the session killed), the probe of peers for an unknown owner, and the owner's side: what a
// forwarded request gets back for every way it can be read, refused or served.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "daemon/server/dispatch/forward/forward.hpp"
#include "daemon/server/dispatch/forward/session.hpp"
#include "daemon/server/dispatch/forward/forwarded_service.hpp"
#include "daemon/server/dispatch/forward/context_file.hpp"
#include "daemon/server/ws/outbound/client_outbound.hpp"
#include "daemon/server/dispatch/forward/forwarded_history.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/sessions.hpp"
#include "util/json/parser.hpp"
#include "util/log/capture.hpp"

namespace wendro::daemon::server {
namespace {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;
using namespace std::chrono_literals;

// Runs one coroutine to its end on an io_context of its own and returns its value. run() also
// returns when the coroutine is suspended with nothing left to resume it, and `detached` drops an
// exception that leaves it. In both cases `out` stays empty, which is reported as a test failure,
// and the caller gets a default value, so T must be default constructible.
template <class T>
T run(asio::awaitable<T> work) {
  asio::io_context io;
  std::optional<T> out;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    T value = co_await std::move(work);
    out.emplace(std::move(value));
  }, asio::detached);
  io.run();
  if (!out) ADD_FAILURE() << "the coroutine did not finish";
  return out ? std::move(*out) : T{};
}

// The ids are fixed, so that replies and error texts holding them can be written out in the
// expectations.
const Uuid kSelf = Uuid::parse("00000000-0000-0000-0000-000000000001").value();
const Uuid kOwner = Uuid::parse("00000000-0000-0000-0000-000000000002").value();
const Uuid kOther = Uuid::parse("00000000-0000-0000-0000-000000000003").value();
const Uuid kSession = Uuid::parse("5e550000-0000-4000-8000-000000000001").value();

// The cluster as routing sees it: recorded owners, linked peers, and each peer's answer text
// (or its failure).
struct FakeCluster : PeerForwarder {
  // Sessions with a recorded owner. A record may still have no node in it: `{true, std::nullopt}`
  // is different from having no entry at all.
  std::map<Uuid, SessionOwner> owners;
  std::vector<Uuid> peers;
  // A peer without an entry here counts as not connected, even when it is listed in `peers`.
  std::map<Uuid, Result<std::string>> answers;
  // The attempts in order, each with the time limit that routing chose for it.
  std::vector<std::pair<Uuid, std::chrono::seconds>> sent;
  std::vector<Uuid> pruned;

  // The attempt is noted before the answer is looked up, so a send to an unconnected peer is
  // counted too. The request text has no parameter name and is not kept: these tests check where a
  // request goes and for how long, not its bytes.
  asio::awaitable<Result<std::string>> forward_to_peer(const Uuid& to, std::string, std::chrono::seconds timeout) override {
    sent.emplace_back(to, timeout);
    auto it = answers.find(to);
    if (it == answers.end()) co_return fail("peer not connected: " + to.to_string());
    co_return it->second;
  }
  std::optional<Uuid> local_node() const override { return kSelf; }
  // An unknown id gives a default SessionOwner, which stands for "no record".
  SessionOwner session_owner(const Uuid& id) const override {
    auto it = owners.find(id);
    return it == owners.end() ? SessionOwner{} : it->second;
  }
  std::vector<Uuid> linked_peers() const override { return peers; }
  void prune_session(const Uuid& id) override { pruned.push_back(id); }
  // The same kind of record for projects, read by the project location test; the session tests
  // leave it empty.
  std::map<Uuid, SessionOwner> projects;
  SessionOwner project_owner(const Uuid& id) const override {
    auto it = projects.find(id);
    return it == projects.end() ? SessionOwner{} : it->second;
  }
};

// An empty `text` is found in any log, so a case that expects no particular line can pass "".
bool has(const log::Capture& capture, std::string_view text) { return capture.text().find(text) != std::string::npos; }

// Each call makes a fresh request id, so two requests from here differ although they name the same
// session.
ClientMessage history_request() { return ClientMessage::make(cm::GetSessionHistory{kSession, Uuid::v4()}); }

// Reduces replies to their type tags, for tests where the kinds and their order matter and the
// contents do not.
std::vector<std::string> kinds_of(const std::vector<ServerMessage>& replies) {
  std::vector<std::string> out;
  for (const auto& r : replies) out.emplace_back(r.tag());
  return out;
}

// A reply of another kind is returned as its JSON in brackets, so a failed comparison shows what
// came instead of an error.
std::string message_of(const ServerMessage& m) {
  const auto* e = m.get<sm::Error>();
  return e ? e->message : "(not an error: " + to_json(m) + ")";
}

// Routing is tested from the asking node's side. An empty result from `route` means "serve it
// here"; a list, even one holding only an error, means the request has been answered and must not
// be served again.
class SessionRoutingTest : public ::testing::Test {
 protected:
  // Only the cluster is set, so no upload relay runs unless a test builds its own SessionRouting.
  std::optional<std::vector<ServerMessage>> route(const ClientMessage& request) {
    SessionRouting routing{.cluster = cluster_};
    return run(forward_to_session_owner(routing, request, kSession));
  }
  std::shared_ptr<FakeCluster> cluster_ = std::make_shared<FakeCluster>();
};

TEST_F(SessionRoutingTest, ServedHereWithoutAClusterAnOwnerOrWhenTheOwnerIsThisNode) {
  // A default SessionRouting has no cluster, as on a standalone node.
  SessionRouting standalone;
  EXPECT_FALSE(run(forward_to_session_owner(standalone, history_request(), kSession)));
  EXPECT_FALSE(route(history_request()));  // no record
  cluster_->owners[kSession] = {true, std::nullopt};
  EXPECT_FALSE(route(history_request()));  // recorded without an owner
  cluster_->owners[kSession] = {true, kSelf};
  EXPECT_FALSE(route(history_request()));
  // Serving here must not cost a message to a peer: none of the calls above reached
  // forward_to_peer.
  EXPECT_TRUE(cluster_->sent.empty());
}

// The owner's reply list is handed back as it came, and the limit passed to the peer depends on
// the request: 10 seconds for a history read, 600 for a request that may first have to move a
// file.
TEST_F(SessionRoutingTest, TheOwnersAnswerWithTheTimeOutOfTheKind) {
  log::Capture capture;
  cluster_->owners[kSession] = {true, kOwner};
  // A peer answers with a JSON array of server messages, even when there is just one.
  cluster_->answers.emplace(kOwner, R"([{"type":"session_killed","session_id":")" + kSession.to_string() + R"("}])");
  auto replies = route(history_request());
  ASSERT_TRUE(replies);
  EXPECT_EQ(kinds_of(*replies), std::vector<std::string>{"session_killed"});
  ASSERT_EQ(cluster_->sent.size(), 1u);
  EXPECT_EQ(cluster_->sent[0], std::make_pair(kOwner, std::chrono::seconds(10)));
  EXPECT_TRUE(has(capture, "forward_to_session_owner: forwarding to remote owner"));
  EXPECT_TRUE(has(capture, R"(msg_type="get_session_history")"));
  // A saved session file names a staged upload: the long limit.
  route(ClientMessage::make(cm::SaveSessionFile{kSession}));
  // The second request is the last entry in `sent`; the first one, with its 10 seconds, is still
  // in front of it.
  EXPECT_EQ(cluster_->sent.back().second, std::chrono::seconds(600));
  // A session_killed that the owner itself sends is an ordinary answer. Pruning belongs to
  // session_unknown, as the next test shows.
  EXPECT_TRUE(cluster_->pruned.empty());
}

// The owner sends two messages: the resize result passes through unchanged, and session_unknown is
// turned into session_killed in the same place. The client thus learns that the session is over,
// and the local record that led to the wrong node is removed.
TEST_F(SessionRoutingTest, AnOwnersDisclaimPrunesAndReportsTheSessionKilled) {
  log::Capture capture;
  cluster_->owners[kSession] = {true, kOwner};
  const std::string id = kSession.to_string();
  cluster_->answers.emplace(kOwner, R"([{"type":"pty_resize_result","session_id":")" + id + R"(","request_id":")" + id +
                                        R"(","status":"not_found","cols":80,"rows":24},{"type":"session_unknown","session_id":")" +
                                        id + R"("}])");
  auto replies = route(ClientMessage::make(cm::ResizePty{kSession, Uuid::v4(), 80, 24}));
  ASSERT_TRUE(replies);
  EXPECT_EQ(kinds_of(*replies), (std::vector<std::string>{"pty_resize_result", "session_killed"}));
  EXPECT_EQ(cluster_->pruned, std::vector<Uuid>{kSession});
  EXPECT_TRUE(has(capture, "owner disclaims session - pruning stale local routing and reporting killed"));
}

// Once an owner is recorded, a failure is still an answer. Falling back to an empty result would
// make this node serve a session that it does not run.
TEST_F(SessionRoutingTest, EveryFailureOnTheWayIsOneErrorReply) {
  cluster_->owners[kSession] = {true, kOwner};
  struct Case {
    // Empty means the owner has no entry in the fake, so the send fails as "peer not connected".
    std::optional<Result<std::string>> answer;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, "failed to forward to peer: peer not connected: " + kOwner.to_string()},
      {Result<std::string>(fail("forwarded request to peer timed out after 10s")),
       "failed to forward to peer: forwarded request to peer timed out after 10s"},
      {Result<std::string>("not json"), "invalid response from peer"},
  };
  for (const auto& c : cases) {
    // `emplace` does not replace an existing key, so without this clear a case would get the
    // answer of the one before it.
    cluster_->answers.clear();
    if (c.answer) cluster_->answers.emplace(kOwner, *c.answer);
    auto replies = route(history_request());
    ASSERT_TRUE(replies);
    ASSERT_EQ(replies->size(), 1u);
    EXPECT_EQ(message_of(replies->front()), c.expected);
  }
  // A staged upload that cannot move is the relay's error, and nothing goes to the owner.
  SessionRouting routing{.cluster = cluster_};
  // The relay runs before the request is sent, because the owner can only save a file that has
  // already reached its disk. Its failure text is passed on as it is, without the "failed to
  // forward to peer" prefix.
  routing.relay_uploads = [](const Uuid&, const ClientMessage&) -> asio::awaitable<Result<void>> {
    co_return fail("failed to move the uploaded file to the node that serves it");
  };
  // The cases above did send requests, so the list must be emptied for the check below to mean
  // anything.
  cluster_->sent.clear();
  auto replies = run(forward_to_session_owner(routing, ClientMessage::make(cm::SaveSessionFile{kSession}), kSession));
  ASSERT_TRUE(replies);
  EXPECT_EQ(message_of(replies->front()), "failed to move the uploaded file to the node that serves it");
  EXPECT_TRUE(cluster_->sent.empty());
}

// The probe asks the linked peers in list order. A refusal does not end it, since a later peer may
// run the session, but the first refusal is remembered in case nobody accepts.
TEST_F(SessionRoutingTest, TheProbeTakesTheFirstAcceptanceElseTheFirstRefusal) {
  const Uuid p3 = Uuid::parse("00000000-0000-0000-0000-000000000004").value();
  cluster_->peers = {kOwner, kOther, p3};
  cluster_->answers.emplace(kOwner, R"([{"type":"error","message":"first refusal"}])");
  cluster_->answers.emplace(kOther, R"([{"type":"error","message":"second refusal"}])");
  // Here kOwner and kOther refuse and p3 has no answer, so its send fails. The result is kOwner's
  // error, not the later one and not p3's connection failure.
  auto refused = run(probe_peers_for_session_owner(cluster_.get(), history_request(), kSession));
  ASSERT_TRUE(refused);
  EXPECT_EQ(message_of(refused->front()), "first refusal");
  EXPECT_EQ(cluster_->sent.size(), 3u);  // p3 was tried (and failed) too

  // With p3 answering as well, its acceptance wins over the two refusals that come before it in
  // the list.
  cluster_->answers.emplace(p3, R"([{"type":"session_killed","session_id":")" + kSession.to_string() + R"("}])");
  auto accepted = run(probe_peers_for_session_owner(cluster_.get(), history_request(), kSession));
  ASSERT_TRUE(accepted);
  EXPECT_EQ(kinds_of(*accepted), std::vector<std::string>{"session_killed"});

  // With no answers at all the three sends fail, and there is not even a refusal to report, so the
  // result is empty.
  cluster_->answers.clear();
  EXPECT_FALSE(run(probe_peers_for_session_owner(cluster_.get(), history_request(), kSession)));
  // With an owner recorded the probe does not run.
  cluster_->owners[kSession] = {true, kOwner};
  cluster_->sent.clear();
  EXPECT_FALSE(run(probe_peers_for_session_owner(cluster_.get(), history_request(), kSession)));
  EXPECT_TRUE(cluster_->sent.empty());
}

// route_session_handlers wraps a handler table so that a request about a session goes to its owner
// first. Kinds that name no session, such as fs_list, keep going straight to the local handler.
TEST_F(SessionRoutingTest, TheRoutedTableAsksTheOwnerFirstAndServesTheRestHere) {
  HandlerTable table;
  int served_here = 0;
  // Both kinds share this handler, and the counter tells whether a request reached it or was
  // answered by the owner.
  auto here = [&served_here](RequestContext ctx, ClientMessage) -> asio::awaitable<Result<void>> {
    ++served_here;
    co_return send_to_client(ctx.out, error_reply("served here"));
  };
  table.add(ClientMessageKind::GetSessionHistory, here);
  table.add(ClientMessageKind::FsList, here);
  cluster_->owners[kSession] = {true, kOwner};
  cluster_->answers.emplace(kOwner, R"([{"type":"error","message":"served by the owner"}])");
  auto routed = route_session_handlers(table, {.cluster = cluster_});
  // Wrapping must neither add nor drop kinds, as the set of served kinds is what the table offers
  // to its callers.
  EXPECT_EQ(routed->served(), table.served());

  // Sends one request through the routed table, as a client connection would, and returns the
  // `message` of the first queued reply. The context's parts are locals of this lambda, which is
  // fine because `run` finishes the handler before the lambda returns.
  auto ask = [&](ClientMessage request) {
    auto items = std::make_shared<WriterChannel>();
    ClientOutbound out{items};
    auto replies = std::make_shared<ReplyChannel>();
    IdentityHandle identity = std::make_shared<ConnectionIdentity>(AdminIdentity{});
    const std::string connection = "c";
    const RequestHandler& handler = *routed->find(request.kind);
    EXPECT_TRUE(run(handler(RequestContext{out, replies, identity, connection, {}}, std::move(request))));
    // The reply goes to the writer's queue rather than to a socket, so it can be taken out here
    // without a connection.
    auto item = items->try_pop();
    auto* text = item ? std::get_if<WriterItem::Text>(&item->v) : nullptr;
    return text ? json::parse(text->text)->find("message")->as_string() : std::string("no reply");
  };
  EXPECT_EQ(ask(history_request()), "served by the owner");
  EXPECT_EQ(ask(ClientMessage::make(cm::FsList{})), "served here");
  // One local call for two requests: the history request was answered by the owner and never
  // reached `here`.
  EXPECT_EQ(served_here, 1);
}

// A kill of a session whose owner this node does not know must not end the mirror here while
// the session lives on: the peers are asked first, and the kill is served here only when the
// session is this node's, its owner cannot be reached, or no peer takes it.
TEST_F(SessionRoutingTest, AKillGoesWhereTheSessionRunsBeforeAnythingEndsHere) {
  HandlerTable table;
  int served_here = 0;
  table.add(ClientMessageKind::KillSession, [&served_here](RequestContext ctx, ClientMessage) -> asio::awaitable<Result<void>> {
    ++served_here;
    co_return send_to_client(ctx.out, error_reply("killed here"));
  });
  auto routed = route_session_handlers(table, {.cluster = cluster_});
  // `killed` is a peer taking the request, `unknown` is a peer disclaiming the session. The probe
  // stops at the first and moves on after the second.
  const std::string killed = R"([{"type":"session_killed","session_id":")" + kSession.to_string() + R"("}])";
  const std::string unknown = R"([{"type":"session_unknown","session_id":")" + kSession.to_string() + R"("}])";
  struct Case {
    const char* name;
    // Empty means no record at all, as opposed to a record whose node is empty; both lead to the
    // probe.
    std::optional<SessionOwner> record;
    std::map<Uuid, std::string> answers;  // peers not named here are not connected
    bool here;                            // served by the local kill
    std::vector<Uuid> asked;              // the peers the request went to, in order
    // Text that must appear in the log; empty where the case has no line to look for.
    std::string log_line;
  };
  const Case cases[] = {
      {"the recorded owner kills it", SessionOwner{true, kOwner}, {{kOwner, killed}}, false, {kOwner}, R"(msg_type="kill_session")"},
      {"no record yet: the peer that runs it takes it", std::nullopt, {{kOther, unknown}, {kOwner, killed}}, false,
       {kOther, kOwner}, "owner unknown: peer accepted session write"},
      {"a record without an owner is probed too", SessionOwner{true, std::nullopt}, {{kOther, unknown}, {kOwner, killed}},
       false, {kOther, kOwner}, "owner unknown: peer accepted session write"},
      {"no peer takes it: reaped here", std::nullopt, {{kOther, unknown}, {kOwner, unknown}}, true, {kOther, kOwner},
       "reaping orphaned stub locally"},
      {"the owner is unreachable: cleaned up here", SessionOwner{true, kOwner}, {}, true, {kOwner},
       "kill_session: peer is disconnected, cleaning up stale session locally"},
      {"this node's own session", SessionOwner{true, kSelf}, {}, true, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case keeps a line logged by an earlier one from satisfying this one.
    log::Capture capture;
    cluster_->owners.clear();
    if (c.record) cluster_->owners[kSession] = *c.record;
    // kOther comes first on purpose. In the cases where it disclaims and kOwner accepts, the
    // request must pass it and go on, which gives the order {kOther, kOwner} in `asked`.
    cluster_->peers = {kOther, kOwner};
    cluster_->answers.clear();
    for (const auto& [peer, text] : c.answers) cluster_->answers.emplace(peer, text);
    cluster_->sent.clear();
    served_here = 0;

    auto items = std::make_shared<WriterChannel>();
    ClientOutbound out{items};
    auto replies = std::make_shared<ReplyChannel>();
    IdentityHandle identity = std::make_shared<ConnectionIdentity>(AdminIdentity{});
    const std::string connection = "c";
    EXPECT_TRUE(run((*routed->find(ClientMessageKind::KillSession))(RequestContext{out, replies, identity, connection, {}},
                                                                   ClientMessage::make(cm::KillSession{kSession}))));
    auto item = items->try_pop();
    auto* text = item ? std::get_if<WriterItem::Text>(&item->v) : nullptr;
    // Whichever road the kill takes, the client has to get a reply.
    ASSERT_TRUE(text);
    // The two texts cannot be confused: the local handler sends an error saying "killed here",
    // while a peer's answer carries the type session_killed.
    EXPECT_NE(text->text.find(c.here ? "killed here" : "session_killed"), std::string::npos) << text->text;
    // Together with the reply this shows that the local kill ran once when it was due, and not at
    // all when a peer took the request.
    EXPECT_EQ(served_here, c.here ? 1 : 0);
    std::vector<Uuid> asked;
    for (const auto& [peer, _] : cluster_->sent) asked.push_back(peer);
    // The order is compared too. For a recorded owner it also shows that the other linked peer was
    // not bothered.
    EXPECT_EQ(asked, c.asked);
    EXPECT_TRUE(has(capture, c.log_line)) << capture.text();
  }
}

// ---- The owner's side.

class ForwardedServiceTest : public ::testing::Test {
 protected:
  // Sets up the node that receives forwarded requests, with one handler for each outcome:
  // ListProjects sends two replies, GetSessionHistory fails, and KillSession succeeds without
  // replying.
  ForwardedServiceTest() {
    auto table = std::make_shared<HandlerTable>();
    // Two replies, in order, for a served kind.
    table->add(ClientMessageKind::ListProjects, [](RequestContext ctx, ClientMessage) -> asio::awaitable<Result<void>> {
      (void)send_to_client(ctx.out, error_reply("first"));
      (void)send_to_client(ctx.out, error_reply("second"));
      co_return Result<void>{};
    });
    // A failed handler has sent nothing itself; its error text must still reach the asking node as
    // an error reply.
    table->add(ClientMessageKind::GetSessionHistory, [](RequestContext, ClientMessage) -> asio::awaitable<Result<void>> {
      co_return fail("history handler failed");
    });
    table->add(ClientMessageKind::KillSession, [](RequestContext, ClientMessage) -> asio::awaitable<Result<void>> {
      co_return Result<void>{};
    });
    services_.handlers = table;
    services_.daemon_version = "9.9.9";
    // `untrusted_` is the one node that may not control this one. The lambda reads the member when
    // it is called, so a change to it takes effect without filling the slot again.
    services_.may_control = [this](const Uuid& node) { return node != untrusted_; };
    // Just kSession counts as gone, so a test can choose a live session by making up another id.
    services_.session_is_gone = [](const Uuid& id) { return id == kSession; };
    services_.retract_session = [this](const Uuid& id) { retracted_.push_back(id); };
    slot_.fill(services_);
  }

  // The sender defaults to kOwner, which may control this node; tests of the refusal pass
  // `untrusted_` instead.
  std::vector<std::string> serve(const std::string& payload, const Uuid& from = kOwner) {
    return run(handle_forwarded_request(slot_, from, payload));
  }

  ForwardedServices services_;
  ForwardedSlot slot_;
  Uuid untrusted_ = kOther;
  // The sessions that this node asked to have taken out of the cluster, in order.
  std::vector<Uuid> retracted_;
};

// Each payload ends in a different way: served with replies, failed, disclaimed, served silently,
// not forwardable, bound to a client connection, or without a handler. The lists are compared as
// text, so the order and the exact JSON count.
TEST_F(ForwardedServiceTest, EachRoadEndsInItsReplyList) {
  log::Capture capture;
  const std::string gone = kSession.to_string();
  // A random id differs from kSession, so session_is_gone answers false and the kill reaches its
  // handler, which leaves the reply list empty.
  const std::string live = Uuid::v4().to_string();
  struct Case {
    std::string payload;
    std::vector<std::string> replies;
  };
  const Case cases[] = {
      {R"({"type":"list_projects"})", {R"({"type":"error","message":"first"})", R"({"type":"error","message":"second"})"}},
      {R"({"type":"get_session_history","session_id":")" + live + R"(","request_id":")" + live + R"("})",
       {R"({"type":"error","message":"history handler failed"})"}},
      // A session this node no longer has is disclaimed, so that the asking node prunes it.
      {R"({"type":"kill_session","session_id":")" + gone + R"("})", {R"({"type":"session_unknown","session_id":")" + gone + R"("})"}},
      {R"({"type":"kill_session","session_id":")" + live + R"("})", {}},
      {R"({"type":"list_sessions"})", {R"({"type":"error","message":"message not supported for forwarding"})"}},
      {to_json(ClientMessage::make(cm::MoveTask{})),
       {R"({"type":"error","message":"public task move orchestration must start on a client connection"})"}},
      {R"({"type":"fs_list"})", {R"({"type":"error","message":"fs_list is not served by this build"})"}},
  };
  // kOwner sends all of these, so an error reply here comes from the request itself and not from
  // the control check. That is why no refusal may be logged below.
  for (const auto& c : cases) EXPECT_EQ(serve(c.payload), c.replies) << c.payload;
  // Only the kill of the session that is gone here takes it out of the cluster.
  EXPECT_EQ(retracted_, std::vector<Uuid>{kSession});
  EXPECT_TRUE(has(capture, "server: dispatch_forwarded: handling forwarded message"));
  EXPECT_FALSE(has(capture, "refused a forwarded request"));
}

// The owner replaces the node named in the request with its own id before calling the handler. If
// kOther stayed in it, the handler could forward the request again, and requests could travel from
// node to node.
TEST_F(ForwardedServiceTest, ARequestNamingAThirdNodeIsServedHereNotCarriedOn) {
  std::optional<Uuid> named;
  auto table = std::make_shared<HandlerTable>();
  table->add(ClientMessageKind::FsList, [&named](RequestContext, ClientMessage request) -> asio::awaitable<Result<void>> {
    named = request.get<cm::FsList>()->node_id;
    co_return Result<void>{};
  });
  // The fixture's constructor has already filled the slot, so it is filled again after the
  // services are changed.
  services_.handlers = table;
  services_.node_id = kSelf;
  slot_.fill(services_);
  serve(R"({"type":"fs_list","path":"/","node_id":")" + kOther.to_string() + R"("})");
  EXPECT_EQ(named, kSelf);
  serve(R"({"type":"fs_list","path":"/"})");
  // The first request left kSelf in `named`, so an empty value also proves that the handler ran
  // again. A request that names no node is left without one.
  EXPECT_EQ(named, std::nullopt);
}

TEST_F(ForwardedServiceTest, UnreadableAndUnknownRequests) {
  // The object is followed by stray characters, so the text as a whole is not valid JSON although
  // it starts with a known request.
  auto invalid = serve(R"({"type":"list_projects"} x)");
  ASSERT_EQ(invalid.size(), 1u);
  EXPECT_NE(invalid[0].find("invalid forwarded message: "), std::string::npos) << invalid[0];

  // A kind of 70 characters comes back cut to 64, which bounds how much of the sender's text is
  // repeated in the reply.
  const std::string long_kind(70, 'k');
  struct Case {
    std::string payload, request_type;
  };
  const Case cases[] = {
      {R"({"type":"a_kind_from_the_future"})", "a_kind_from_the_future"},
      {R"({"type":")" + long_kind + R"("})", long_kind.substr(0, 64)},
  };
  for (const auto& c : cases) {
    // A kind that this build does not know gets a reply of its own instead of a plain error, so
    // that the asking side can tell an outdated node from a failed request.
    auto replies = serve(c.payload);
    ASSERT_EQ(replies.size(), 1u);
    auto doc = json::parse(replies[0]);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->find("type")->as_string(), "unsupported_request");
    EXPECT_EQ(doc->find("request_type")->as_string(), c.request_type);
    EXPECT_EQ(doc->find("message")->as_string(), "this node runs 9.9.9 and does not understand `" + c.request_type +
                                                     "` from a newer client; update the node");
  }
  // The payload is an array and has no `type` to quote, so the reply falls back to "unknown".
  EXPECT_EQ(unsupported_request_reply("[1]", "9.9.9").get<sm::UnsupportedRequest>()->request_type, "unknown");
  // With equal versions the advice to update would be wrong, so the text says that both sides run
  // the same one.
  EXPECT_EQ(unsupported_request_text("x", "9.9.9", std::string("9.9.9")),
            "this node runs 9.9.9, the same version as the client, and does not understand `x`");
}

// The control check comes before the request's kind is looked at closely: a known and an unknown
// kind get the identical refusal, so a refused node does not learn which kinds exist here. Reads
// such as get_node_controllers are exempt.
TEST_F(ForwardedServiceTest, ANodeThatMayNotControlThisOneGetsOnlyReads) {
  log::Capture capture;
  auto refused = serve(R"({"type":"list_projects"})", untrusted_);
  EXPECT_EQ(refused, std::vector<std::string>{R"({"type":"error","message":")" + std::string(kNotAController) + R"("})"});
  EXPECT_TRUE(has(capture, "cluster bridge: refused a forwarded request"));
  // An unknown kind is refused the same way, not answered as unknown.
  EXPECT_EQ(serve(R"({"type":"a_kind_from_the_future"})", untrusted_), refused);
  auto read = serve(R"({"type":"get_node_controllers"})", untrusted_);
  ASSERT_EQ(read.size(), 1u);
  // The fixture has no handler for this kind, so the content of the reply is left open; it just
  // must not be the refusal.
  EXPECT_EQ(read[0].find(kNotAController), std::string::npos) << read[0];
}

// A vault this node keeps and the forwarding node does not: only notes requests come through.
TEST(ForwardedControlRefusal, AVaultBlockedForTheForwardingNodeLetsOnlyNotesRequestsThrough) {
  const std::string here = "11111111-1111-4111-8111-111111111111", peer = "22222222-2222-4222-8222-222222222222";
  auto vault = [](std::string name, std::vector<std::string> nodes) {
    config::VaultSection v;
    // The id is copied before `name` is moved from on the next line; in the other order the id
    // would be taken from a moved-from string.
    v.id = name;
    v.name = std::move(name);
    // An empty list means that every node keeps the vault, so it blocks nobody.
    v.nodes = std::move(nodes);
    return v;
  };
  const auto list_projects = read_client_message(R"({"type":"list_projects"})").value();
  const auto list_notes = read_client_message(R"({"type":"list_notes"})").value();
  struct Case {
    std::string name;
    std::vector<config::VaultSection> vaults;
    // Points at one of the two requests above, which outlive the table.
    const ClientMessage* request;
    // Empty means that the request is let through.
    std::optional<std::string> refused_naming;  // the vault the refusal names
  };
  const std::vector<Case> cases = {
      {"no vault", {}, &list_projects, std::nullopt},
      {"a vault both keep", {vault("shared", {here, peer})}, &list_projects, std::nullopt},
      {"a vault of every node", {vault("all", {})}, &list_projects, std::nullopt},
      {"a vault only this node keeps", {vault("private", {here})}, &list_projects, "private"},
      {"its notes requests pass", {vault("private", {here})}, &list_notes, std::nullopt},
      {"the first blocked vault is named",
       {vault("shared", {here, peer}), vault("first", {here}), vault("second", {here})}, &list_projects, "first"},
  };
  const ForwardedGateView base{.own_id = here, .own_name = "studio", .vaults = {}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same view and changes nothing but the vaults.
    ForwardedGateView view = base;
    view.vaults = c.vaults;
    // `true` says that the control check has passed, so a refusal here can only come from the
    // vaults. With {here, peer} the peer is listed and passes; with {here} it is missing and gets
    // the refusal.
    auto refusal = forwarded_control_refusal(view, true, *c.request, peer);
    if (!c.refused_naming) {
      EXPECT_FALSE(refusal) << *refusal;
      continue;
    }
    ASSERT_TRUE(refusal);
    // The refusal names the request, this node and the blocking vault, so the user can see why it
    // was turned down and where to connect instead. With two blocked vaults, "first" and "second",
    // the earlier one is named.
    EXPECT_EQ(*refusal, debug(*c.request) + " is refused by studio: it keeps the " + *c.refused_naming +
                            " vault, which is blocked for the node you are connected through, so it accepts only "
                            "Notes requests from it. Connect to studio directly to use it");
  }
  // The control rule comes first.
  EXPECT_EQ(forwarded_control_refusal(base, false, list_projects, peer), std::string(kNotAController));
}

TEST_F(ForwardedServiceTest, BeforeTheHandlersExistTheNodeIsStarting) {
  // This slot is never filled, as when a peer's request arrives before startup has finished.
  ForwardedSlot empty;
  EXPECT_EQ(run(handle_forwarded_request(empty, kOwner, R"({"type":"list_projects"})")),
            std::vector<std::string>{R"({"type":"error","message":"the node is starting; retry shortly"})"});
  // Agent requests have their own text while starting, so the kind must be read even though there
  // is no handler to give it to.
  const std::string agent = to_json(ClientMessage::make(cm::SendAgentMessage{.agent_id = Uuid::v4(), .text = "hi"}));
  EXPECT_EQ(run(handle_forwarded_request(empty, kOwner, agent)),
            std::vector<std::string>{R"({"type":"error","message":"agent service is starting; retry shortly"})"});
}

// Only a fresh file counts as success. A snapshot, an error reply, a reply of another kind and a
// missing link must each become an error that says which one it was.
TEST(ContextFileFromNode, TheHoldersFileElseWhyNot) {
  const Uuid agent = Uuid::v4();
  // Wraps one message in the array form in which peers answer.
  auto list = [](const ServerMessage& m) { return "[" + to_json(m) + "]"; };
  // Both variants carry the same text and differ just in `stale`. The stale one must be an error
  // even though its content arrived, or the caller would take an old copy for the file.
  auto file = [&](bool stale) {
    return list(ServerMessage::make(sm::AgentContextFile{.agent_id = agent, .path = "a.md", .content = "the text", .stale = stale}));
  };
  const struct {
    std::optional<std::string> answer;  // none: the holder has no link
    std::string want;                   // the content, or the error's text (a part of it)
  } cases[] = {
      {file(false), "the text"},
      {file(true), "the owning node served a snapshot instead of the file"},
      {list(error_reply("a.md is not part of this agent's attached context")), "a.md is not part of this agent's attached context"},
      {list(ServerMessage::make(sm::UnsupportedRequest{.request_type = "read_agent_context_file", .message = "no"})),
       "unexpected reply from the owning node"},
      {std::nullopt, "peer not connected"},
  };
  for (const auto& c : cases) {
    FakeCluster cluster;
    if (c.answer) cluster.answers[kOwner] = *c.answer;
    auto got = run(fetch_context_file_from_node(&cluster, "a.md", agent, kOwner));
    // Success and failure are folded into one string, so that one substring check serves both
    // kinds of case.
    const std::string text = got ? *got : got.error().to_string();
    EXPECT_NE(text.find(c.want), std::string::npos) << text;
    // Only the first case wants "the text", so this comparison also tells which case must succeed.
    EXPECT_EQ(got.has_value(), c.want == "the text") << text;
    // The holder is asked to read it itself.
    ASSERT_EQ(cluster.sent.size(), 1u);
    EXPECT_EQ(cluster.sent[0].first, kOwner);
  }
  // A null cluster stands for a standalone daemon, which has nobody to ask; the call must fail
  // without using the pointer.
  auto alone = run(fetch_context_file_from_node(nullptr, "a.md", agent, kOwner));
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().to_string(), "target node is remote but this daemon is standalone");
}

TEST(ForwardedHistory, APeersRequestIsAnsweredForThisNodeAlone) {
  // The local handler answers with the node the request names: none would ask every peer again.
  HandlerTable table;
  // Replies with the node id that it finds in the request, which makes visible what the wrapper
  // put there. The request holds one of the three types, so at most one of the lookups sets
  // `node`.
  const RequestHandler echo = [](RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
    std::optional<std::string> node;
    if (const auto* l = request.get<cm::ListChangeHistory>()) node = l->node_id;
    if (const auto* g = request.get<cm::GetChangeEntry>()) node = g->node_id;
    if (const auto* r = request.get<cm::RestoreChange>()) node = r->node_id;
    const ServerMessage reply = error_reply(node.value_or("no node"));
    co_return send_to_client(ctx.out, reply);
  };
  for (const auto kind : {ClientMessageKind::ListChangeHistory, ClientMessageKind::GetChangeEntry, ClientMessageKind::RestoreChange})
    table.add(kind, echo);
  const Uuid here = Uuid::v4(), other = Uuid::v4();
  // Takes the three history handlers from the table and binds them to `here`.
  const auto handlers = forwarded_history_handlers(table, here);
  ASSERT_EQ(handlers.size(), 3u);
  // Two requests name no node and one names a different node. All three must reach the handler
  // naming `here`, so `other` is overwritten just like a missing id.
  const ClientMessage requests[] = {
      ClientMessage::make(cm::ListChangeHistory{.node_id = std::nullopt, .kind = std::nullopt, .limit = 5}),
      ClientMessage::make(cm::GetChangeEntry{.node_id = other.to_string(), .id = Uuid::v4()}),
      ClientMessage::make(cm::RestoreChange{.node_id = std::nullopt, .id = Uuid::v4()}),
  };
  for (const auto& request : requests) {
    auto texts = run(collect_handler_replies(handlers.at(request.kind), request));
    ASSERT_EQ(texts.size(), 1u) << request.tag();
    // Without the rewriting the text would hold "no node" or the id of `other`.
    EXPECT_NE(texts[0].find(here.to_string()), std::string::npos) << request.tag() << ": " << texts[0];
  }
}

// The limit is chosen from the raw text, before any parsing. The third payload is a valid clone
// request, but the space after its brace breaks the match, so it gets 300 seconds instead of 615.
// The empty payload shows that short input is handled too.
TEST(ForwardedRequestTables, TheOwnersTimeLimitFollowsThePayloadsFirstBytes) {
  const std::pair<std::string_view, int> cases[] = {
      {R"({"type":"clone_project","url":"x"})", 615},
      {R"({"type":"clone_factory_project"})", 615},
      {R"({ "type":"clone_project"})", 300},
      {R"({"type":"list_projects"})", 300},
      {"", 300},
  };
  for (const auto& [payload, secs] : cases) EXPECT_EQ(forwarded_request_limit(payload).count(), secs) << payload;
}

TEST(ForwardedRequestTables, KindNamesAgentRequestsAndServedKinds) {
  // The writer collects text up to the first blank and returns whether it wants more. "Send" has
  // no blank, so it goes on; "Input { session_id" adds "Input" and ends the word, and "more" is
  // then ignored, leaving "SendInput".
  FirstWordWriter w;
  EXPECT_TRUE(w.write("Send"));
  EXPECT_FALSE(w.write("Input { session_id"));
  EXPECT_FALSE(w.write("more"));
  EXPECT_EQ(w.text(), "SendInput");
  // A no-break space ends the word as well, although it is not an ASCII character.
  FirstWordWriter nbsp;
  EXPECT_FALSE(nbsp.write("Kind\u00a0rest"));
  EXPECT_EQ(nbsp.text(), "Kind");

  const std::string agent = Uuid::v4().to_string();
  // `value()` makes the test fail at once if a sample text is not a readable request.
  auto kind = [](const std::string& text) { return read_client_message(text).value(); };
  EXPECT_TRUE(is_agent_request(kind(R"({"type":"list_mcp_servers"})")));
  EXPECT_TRUE(is_agent_request(kind(R"({"type":"delete_agent","agent_id":")" + agent + R"("})")));
  // A message names its receiver by `to_agent_id`, a team kind its lead: still agent requests.
  EXPECT_TRUE(is_agent_request(kind(R"({"type":"send_agent_from_agent","from_agent_id":")" + agent +
                                    R"(","to_agent_id":")" + agent + R"(","text":"x"})")));
  EXPECT_FALSE(is_agent_request(kind(R"({"type":"list_projects"})")));
  // The tag begins like delete_agent, but the request is about a workspace, so matching by prefix
  // would be wrong.
  EXPECT_FALSE(is_agent_request(kind(R"({"type":"delete_agent_workspace","id":")" + agent + R"("})")));
  // Every kind the owner serves for a peer is a kind this build knows.
  for (auto tag : forwarded_kind_tags()) {
    const auto k = client_message_kind_from_tag(tag);
    EXPECT_NE(k, ClientMessageKind::Unknown) << tag;
    EXPECT_TRUE(served_when_forwarded(k)) << tag;
  }
  EXPECT_FALSE(served_when_forwarded(ClientMessageKind::ListSessions));
}

// A cluster answers from its replicated table only, a standalone node from its own; only a
// cluster names another node.
TEST(ProjectLocationTest, TheMapConsultedAndWhoServes) {
  using P = ProjectLocation::Place;
  // `theirs` is in both maps and `only_local` just in the local one, so the cases can tell which
  // map was consulted.
  const Uuid elsewhere = Uuid::v4(), unowned = Uuid::v4(), mine = Uuid::v4(), theirs = Uuid::v4(), only_local = Uuid::v4();
  FakeCluster cluster;
  cluster.projects = {{unowned, {true, std::nullopt}}, {mine, {true, kSelf}}, {theirs, {true, elsewhere}}};
  // The local map names `elsewhere` as the owner, yet a standalone node must still serve the
  // project itself, since it has no peer to send the request to.
  auto local = [&](const Uuid& id) { return id == only_local || id == theirs ? SessionOwner{true, elsewhere} : SessionOwner{}; };
  struct Case {
    const char* what;
    const PeerForwarder* cluster;
    Uuid project;
    P place;
  };
  const Case cases[] = {
      {"cluster, no owner node", &cluster, unowned, P::Local},
      {"cluster, this node", &cluster, mine, P::Local},
      {"cluster, another node", &cluster, theirs, P::Remote},
      {"cluster, only in the local map", &cluster, only_local, P::NotFound},
      {"standalone, naming a node", nullptr, theirs, P::Local},
      {"standalone, unknown", nullptr, mine, P::NotFound},
  };
  for (const auto& c : cases) {
    const auto at = locate_project(c.cluster, local, c.project);
    EXPECT_EQ(at.place, c.place) << c.what;
    // A node is given only with Remote. In the other places it stays empty, so a caller cannot
    // forward by mistake.
    EXPECT_EQ(at.node, c.place == P::Remote ? std::optional<Uuid>(elsewhere) : std::nullopt) << c.what;
  }
}

// `elsewhere` is set only when this node has an id and the target differs from it. The label
// describes the node that answers, so it stays this node's id, or "standalone", even when another
// node is named.
TEST(NodeTargetTest, ServedHereUnlessAClusterNodeNamesAnother) {
  const Uuid self = Uuid::v4(), other = Uuid::v4();
  const struct {
    const char* what;
    std::optional<Uuid> this_node, target, elsewhere;
    std::string label;
  } cases[] = {
      {"cluster, no node named", self, std::nullopt, std::nullopt, self.to_string()},
      {"cluster, this node named", self, self, std::nullopt, self.to_string()},
      {"cluster, another node named", self, other, other, self.to_string()},
      {"standalone, another node named", std::nullopt, other, std::nullopt, "standalone"},
      {"standalone, nothing named", std::nullopt, std::nullopt, std::nullopt, "standalone"},
  };
  for (const auto& c : cases) {
    const auto target = local_node_id_for_target(c.this_node, c.target);
    EXPECT_EQ(target.elsewhere, c.elsewhere) << c.what;
    EXPECT_EQ(target.label, c.label) << c.what;
  }
}

TEST(ForwardTimeout, FileMovesGetTenMinutesAndALongerCallerTimeOutStays) {
  using std::chrono::seconds;
  client_message::SendAgentMessage with_file;
  // One empty entry is enough: the limit depends on whether there are files, not on what they
  // hold.
  with_file.files.emplace_back();
  struct Case {
    ClientMessage request;
    seconds caller, expected;
  };
  // A request that moves file content gets at least 600 seconds: a caller's 30 is raised to 600,
  // and 900 is kept. Other requests keep the caller's value, and the same SendAgentMessage falls
  // on either side depending on its files.
  const std::vector<Case> cases = {
      {ClientMessage::of(ClientMessageKind::StageUploadChunk), seconds(30), seconds(600)},
      {ClientMessage::make(client_message::SendAgentMessage{}), seconds(30), seconds(30)},
      {ClientMessage::make(with_file), seconds(30), seconds(600)},
      {ClientMessage::of(ClientMessageKind::FsUploadChunk), seconds(900), seconds(900)},
      {ClientMessage::of(ClientMessageKind::ListProjects), seconds(45), seconds(45)},
  };
  for (const auto& c : cases) EXPECT_EQ(forward_timeout_for(c.request, c.caller), c.expected) << c.request.tag();
}

}  // namespace
}  // namespace wendro::daemon::server
