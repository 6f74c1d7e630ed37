// Which node serves an agent request, with the cluster replaced by a fake and the agents in a
// real store: pins and runtime nodes, linked and unlinked peers, the 20 s wait for a runtime
// node's link, an agent its node reports deleted, and the reply-list forms that never fail.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "daemon/agent/routing.hpp"
#include "daemon/db/agents/updates.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/db/engine/timed_lock.hpp"
#include "daemon/server/dispatch/forward/forwarded_service.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "protocol/server_message/auth.hpp"
#include "util/log/capture.hpp"

namespace wendro::daemon::agent {
namespace {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const Uuid kSelf = Uuid::parse("00000000-0000-0000-0000-000000000001").value();
const Uuid kPeer = Uuid::parse("00000000-0000-0000-0000-000000000002").value();
const Uuid kGone = Uuid::parse("00000000-0000-0000-0000-000000000003").value();

// Linked peers, and what each forwarded request got back (every peer answers one error naming
// itself, or an `agent_deleted` when told to).
struct FakeCluster : server::PeerForwarder {
  std::vector<Uuid> peers;
  std::vector<std::pair<Uuid, std::string>> sent;
  std::optional<Uuid> answer_deleted;
  TestClock test_clock;
  asio::awaitable<Result<std::string>> forward_to_peer(const Uuid& to, std::string request,
                                                       std::chrono::seconds) override {
    sent.emplace_back(to, request);
    if (answer_deleted) co_return "[" + to_json(ServerMessage::make(sm::AgentDeleted{*answer_deleted})) + "]";
    co_return "[" + to_json(server::error_reply("answered by " + to.to_string())) + "]";
  }
  std::optional<Uuid> local_node() const override { return kSelf; }
  std::vector<Uuid> linked_peers() const override { return peers; }
  Clock& clock() override { return test_clock; }
};

std::string message_of(const ServerMessage& reply) {
  if (const auto* e = reply.get<sm::Error>()) return e->message;
  if (const auto* d = reply.get<sm::AgentDeleted>()) return "deleted " + d->agent_id.to_string();
  return std::string(reply.tag());
}

std::vector<std::string> messages_of(const std::vector<ServerMessage>& replies) {
  std::vector<std::string> out;
  for (const auto& r : replies) out.push_back(message_of(r));
  return out;
}

class AgentRoutingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("agent-routing-" + Uuid::v4().to_string());
    fs::create_directories(dir_);
    auto opened = db::open_database(dir_ / "data.sqlite3");
    ASSERT_TRUE(opened);
    db_ = *opened;
    cluster_ = std::make_shared<FakeCluster>();
    routing_.cluster = cluster_;
    routing_.db = db_;
  }
  void TearDown() override { fs::remove_all(dir_); }

  Uuid agent(std::optional<Uuid> pin = std::nullopt, std::optional<Uuid> runtime = std::nullopt) {
    db::NewAgent a{.title = "a", .workspace_dir = "/w"};
    if (pin) a.settings.pinned_node_id = pin->to_string();
    auto made = db::create_agent(*db_, a);
    EXPECT_TRUE(made);
    if (runtime) {
      auto guard = db::lock_db(db_->writer());
      auto st = guard->conn().prepare("UPDATE agents SET runtime_node_id = ?1 WHERE id = ?2");
      st->bind(1, runtime->to_string()).bind(2, made->id);
      EXPECT_TRUE(st->run());
    }
    return *Uuid::parse(made->id);
  }

  // The local handler: one error naming the kind, so a reply shows where it was served.
  server::RequestHandler local_ = [this](server::RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
    served_.emplace_back(request.tag());
    const ServerMessage reply = server::error_reply("served here: " + std::string(request.tag()));
    co_return server::send_to_client(ctx.out, reply);
  };

  template <class T>
  T run(asio::awaitable<T> work) {
    asio::io_context io;
    std::optional<T> out;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(work)); }, asio::detached);
    io.run();
    EXPECT_TRUE(out) << "the coroutine did not finish";
    return out ? std::move(*out) : T{};
  }
  std::vector<std::string> capture(ClientMessage request) {
    return messages_of(run(internal_agent_request(routing_, std::move(request), local_)));
  }

  fs::path dir_;
  db::DatabaseHandle db_;
  std::shared_ptr<FakeCluster> cluster_;
  AgentRouting routing_;
  std::vector<std::string> served_;
};

ClientMessage send_message(const Uuid& id) { return ClientMessage::make(cm::SendAgentMessage{.agent_id = id, .text = "hi"}); }
ClientMessage rename(const Uuid& id) { return ClientMessage::make(cm::RenameAgent{.agent_id = id, .title = "t"}); }

TEST_F(AgentRoutingTest, RequestsGoToThePinThenTheRuntimeNodeElseStayHere) {
  cluster_->peers = {kPeer};
  const Uuid pinned_peer = agent(kPeer), pinned_self = agent(kSelf), running_peer = agent(std::nullopt, kPeer),
             plain = agent(), unknown = Uuid::v4();
  struct Case {
    ClientMessage request;
    std::string want;
  };
  const std::vector<Case> cases = {
      {rename(pinned_peer), "answered by " + kPeer.to_string()},
      {rename(pinned_self), "served here: rename_agent"},
      {rename(running_peer), "answered by " + kPeer.to_string()},
      {rename(plain), "served here: rename_agent"},
      {rename(unknown), "agent " + unknown.to_string() + " not found"},
      // A shell command for an id no agent has may name a session of this node.
      {ClientMessage::make(cm::RunAgentShell{.agent_id = unknown, .command = "ls"}), "served here: run_agent_shell"},
      // A node-addressed kind goes to the node it names; the receiving agent decides a message.
      {ClientMessage::make(cm::CreateAgent{.pinned_node_id = kPeer, .title = "x"}), "answered by " + kPeer.to_string()},
      {ClientMessage::make(cm::SendAgentFromAgent{.from_agent_id = plain, .to_agent_id = pinned_peer, .text = "x"}),
       "answered by " + kPeer.to_string()},
      // Deleting is never carried elsewhere.
      {ClientMessage::make(cm::DeleteAgent{.agent_id = pinned_peer}), "served here: delete_agent"},
  };
  for (const auto& c : cases) EXPECT_EQ(capture(c.request), std::vector<std::string>{c.want}) << c.request.tag();
}

TEST_F(AgentRoutingTest, AnUnlinkedPinIsOfflineExceptForOpeningFromTheCopy) {
  const Uuid id = agent(kGone);
  EXPECT_EQ(capture(send_message(id)),
            std::vector<std::string>{"This agent is pinned to node " + kGone.to_string() +
                                     ", which is offline. Remove the pin in Chat settings to continue on this node."});
  routing_.member_name = [](const Uuid&) { return std::optional<std::string>("Build box "); };
  EXPECT_EQ(capture(send_message(id)), std::vector<std::string>{"This agent is pinned to Build box , which is offline. "
                                                                "Remove the pin in Chat settings to continue on this node."});
  routing_.serve_agent_request_locally = [](const ClientMessage&) -> asio::awaitable<std::vector<ServerMessage>> {
    co_return std::vector<ServerMessage>{server::error_reply("from the copy")};
  };
  EXPECT_EQ(capture(ClientMessage::make(cm::OpenAgent{.agent_id = id})), std::vector<std::string>{"from the copy"});
  // Removing the pin of an agent whose node is gone is served here, so that it can be removed.
  cm::UpdateAgentSettings unpin{.agent_id = id};
  EXPECT_EQ(capture(ClientMessage::make(unpin)), std::vector<std::string>{"served here: update_agent_settings"});
  EXPECT_TRUE(cluster_->sent.empty());
}

// The daemon's own requests (a waiting message handed on, an idle notice) go to the node that
// serves the agent; for an agent served here nothing is sent and the caller serves it.
TEST_F(AgentRoutingTest, TheDaemonsOwnRequestsLeaveOnlyForAgentsServedElsewhere) {
  cluster_->peers = {kPeer};
  const Uuid pinned_peer = agent(kPeer), pinned_gone = agent(kGone), pinned_self = agent(kSelf),
             running_peer = agent(std::nullopt, kPeer), plain = agent();
  const auto deliver_to = [&](const Uuid& to) {
    return ClientMessage::make(cm::SendAgentFromAgent{.from_agent_id = plain, .to_agent_id = to, .text = "x"});
  };
  const auto shared = std::make_shared<const AgentRouting>(routing_);
  struct Case {
    Uuid to;
    std::optional<std::string> want;  // none: served here
  };
  const std::vector<Case> cases = {
      {pinned_peer, "answered by " + kPeer.to_string()},
      {running_peer, "answered by " + kPeer.to_string()},
      {pinned_gone, "the agent is pinned to node " + kGone.to_string() + ", which is offline"},
      {pinned_self, std::nullopt},
      {plain, std::nullopt},
  };
  for (const auto& c : cases) {
    auto replies = run(forward_when_served_elsewhere(shared, deliver_to(c.to)));
    if (!c.want) {
      EXPECT_FALSE(replies) << c.to.to_string();
      continue;
    }
    ASSERT_TRUE(replies) << c.to.to_string();
    EXPECT_EQ(messages_of(*replies), std::vector<std::string>{*c.want});
  }
  EXPECT_EQ(cluster_->sent.size(), 2u);
  EXPECT_TRUE(run(forward_when_served_elsewhere(nullptr, deliver_to(pinned_peer))) == std::nullopt);
}

TEST_F(AgentRoutingTest, StandaloneAndStoragelessRefusals) {
  const Uuid pinned = agent(kPeer);
  routing_.cluster = nullptr;
  EXPECT_EQ(capture(rename(pinned)), std::vector<std::string>{"This agent is pinned to node " + kPeer.to_string() +
                                                              ", which is unavailable. Remove the pin to use this node."});
  EXPECT_EQ(capture(ClientMessage::of(ClientMessageKind::ListAgents)), std::vector<std::string>{"served here: list_agents"});
  routing_.db = nullptr;
  EXPECT_EQ(capture(rename(pinned)), std::vector<std::string>{"agent storage is unavailable"});
}

// The dispatcher serves agent kinds (the agent listing among them) here and never forwards;
// any other kind is refused before its handler runs.
TEST_F(AgentRoutingTest, TheDispatcherServesOnlyAgentKinds) {
  const server::RequestHandler dispatch = [this](server::RequestContext ctx, ClientMessage request) {
    return dispatch_agent_request(local_, ctx, std::move(request));
  };
  auto refused = run(server::collect_handler_replies(dispatch, ClientMessage::of(ClientMessageKind::ListSessions)));
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find("not an agent request"), std::string::npos) << refused[0];
  EXPECT_TRUE(served_.empty());
  const Uuid pinned = agent(kPeer);
  auto served = run(server::collect_handler_replies(dispatch, rename(pinned)));
  ASSERT_EQ(served.size(), 1u);
  EXPECT_NE(served[0].find("served here: rename_agent"), std::string::npos) << served[0];
  EXPECT_TRUE(cluster_->sent.empty()) << "a pinned agent's request is not forwarded by the dispatcher";
}

TEST_F(AgentRoutingTest, AnAgentItsNodeReportsDeletedIsDroppedHere) {
  cluster_->peers = {kPeer};
  const Uuid id = agent(kPeer);
  cluster_->answer_deleted = id;
  log::Capture logs;
  EXPECT_EQ(capture(rename(id)), std::vector<std::string>{"deleted " + id.to_string()});
  EXPECT_FALSE(db::load_agent(*db_, id.to_string()).value());
  EXPECT_NE(logs.text().find("dropping an agent its node reports deleted"), std::string::npos);
  // With the engine's forget step bound, that step drops the copy (its session, its tombstone,
  // the removal in the cluster state), and the requester still gets the reply.
  std::vector<Uuid> forgotten;
  routing_.forget_agent = [&](const Uuid& gone) -> asio::awaitable<Result<void>> {
    forgotten.push_back(gone);
    co_return Result<void>{};
  };
  const Uuid other = agent(kPeer);
  cluster_->answer_deleted = other;
  EXPECT_EQ(capture(rename(other)), std::vector<std::string>{"deleted " + other.to_string()});
  EXPECT_EQ(forgotten, std::vector<Uuid>{other});
}

TEST_F(AgentRoutingTest, OnlyADeletedAgentWithoutARowAnswersDeleted) {
  const Uuid held = agent();
  ASSERT_TRUE(db::add_deleted_agent_tombstone(*db_, held.to_string(), Timestamp::now()));
  EXPECT_FALSE(deleted_agent_reply(*db_, rename(held))) << "a row here is served, whatever the tombstone";
  EXPECT_FALSE(deleted_agent_reply(*db_, rename(Uuid::v4()))) << "neither row nor tombstone: the usual path answers";
  EXPECT_FALSE(deleted_agent_reply(*db_, ClientMessage::make(cm::CreateAgentWorkspace{.name = "w"}))) << "a kind that names no agent";
}

// The window opens with the first request that finds the node unlinked; later requests get what
// is left of it, and it opens again only after the node was seen linked.
TEST(LinkWaitTable, OneWindowPerOutage) {
  LinkWaitTable table;
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  EXPECT_EQ(table.remaining(kPeer, t0), kLinkWaitWindow);
  EXPECT_EQ(table.remaining(kPeer, t0 + 15s), 5s);
  EXPECT_EQ(table.remaining(kPeer, t0 + 25s), 0s);
  EXPECT_EQ(table.remaining(kGone, t0 + 25s), kLinkWaitWindow);
  table.linked(kPeer);
  EXPECT_EQ(table.remaining(kPeer, t0 + 30s), kLinkWaitWindow);
}

// A message waits for its agent's runtime node to come back; other kinds are served here at once.
TEST_F(AgentRoutingTest, MessagesWaitForTheRuntimeNodesLink) {
  const Uuid id = agent(std::nullopt, kPeer);
  EXPECT_EQ(capture(rename(id)), std::vector<std::string>{"served here: rename_agent"});

  asio::io_context io;
  std::optional<std::vector<ServerMessage>> replies;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto send_message_arg = send_message(id);
    replies = co_await route_agent_request_for_replies(routing_, std::move(send_message_arg), local_);
  }, asio::detached);
  io.poll();
  cluster_->test_clock.advance(5s);  // window opened by the rename: 15 s left
  io.poll();
  EXPECT_FALSE(replies);
  cluster_->peers = {kPeer};
  cluster_->test_clock.advance(250ms);
  io.run();
  ASSERT_TRUE(replies);
  EXPECT_EQ(messages_of(*replies), std::vector<std::string>{"answered by " + kPeer.to_string()});

  // Once a window has run out, a message is served here without waiting.
  cluster_->peers.clear();
  EXPECT_EQ(capture(rename(id)), std::vector<std::string>{"served here: rename_agent"});  // opens it
  cluster_->test_clock.advance(21s);
  EXPECT_EQ(capture(send_message(id)), std::vector<std::string>{"served here: send_agent_message"});
}

TEST_F(AgentRoutingTest, ReplyListsNeverFail) {
  const Uuid offline = agent(kGone), moved = agent(kPeer), here = agent();
  auto list = [&](ClientMessage request, bool serve_here) {
    auto replies = serve_here ? run(serve_agent_request_for_replies(routing_, std::move(request), local_))
                              : run(route_agent_request_for_replies(routing_, std::move(request), local_));
    return messages_of(replies);
  };
  EXPECT_EQ(list(rename(offline), false),
            std::vector<std::string>{"the agent is pinned to node " + kGone.to_string() + ", which is offline"});
  // A forwarded request for an agent pinned elsewhere meanwhile is refused; one that names this
  // node for its context file is read here.
  EXPECT_EQ(list(rename(moved), true),
            std::vector<std::string>{"Chat pin changed to node " + kPeer.to_string() + "; reopen the agent and retry."});
  EXPECT_EQ(list(ClientMessage::make(cm::ReadAgentContextFile{.agent_id = moved, .path = "a.md", .node_id = kSelf}), true),
            std::vector<std::string>{"served here: read_agent_context_file"});
  EXPECT_EQ(list(rename(here), true), std::vector<std::string>{"served here: rename_agent"});
  ASSERT_TRUE(db::delete_agent(*db_, here.to_string()));
  ASSERT_TRUE(db::add_deleted_agent_tombstone(*db_, here.to_string(), Timestamp::now()));
  EXPECT_EQ(list(rename(here), true), std::vector<std::string>{"deleted " + here.to_string()});
}

TEST(InternalReplies, TextsThatDoNotReadBackAreLoggedAndLeftOut) {
  log::Capture logs;
  const auto replies = collect_internal_replies({to_json(server::error_reply("one")), "{not json",
                                                 to_json(server::error_reply("two"))});
  EXPECT_EQ(messages_of(replies), (std::vector<std::string>{"one", "two"}));
  EXPECT_NE(logs.text().find("invalid internal agent response"), std::string::npos);
}

}  // namespace
}  // namespace wendro::daemon::agent
