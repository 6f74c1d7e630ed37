// Node requests that name another node: what is carried there, and what each failure of the
// carrying answers.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "daemon/node_admin/forward.hpp"
#include "daemon/server/dispatch/forward/forward.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/node/inspection.hpp"

namespace wendro::daemon::node_admin {
namespace {

namespace asio = boost::asio;

// Runs a coroutine to its end on a private context and returns its value. `run` comes back when no
// work is left, so `get` does not wait, and an exception in the task is thrown again here.
template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  auto done = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return done.get();
}

// A cluster whose one peer answers with a fixed text, or cannot be reached.
class OnePeer final : public server::PeerForwarder {
 public:
  Uuid self = Uuid::v4();
  // Starts as an empty but valid list of replies; tests replace it with other texts or with a
  // failure.
  Result<std::string> answer = std::string("[]");
  std::vector<std::string> carried;
  std::chrono::seconds timeout{0};
  // The target id is not recorded, so tests judge a request by its carried text. The timeout is
  // kept from the latest call only.
  asio::awaitable<Result<std::string>> forward_to_peer(const Uuid&, std::string request, std::chrono::seconds t) override {
    carried.push_back(std::move(request));
    timeout = t;
    // Returned as a copy, so the same answer serves any number of requests.
    co_return answer;
  }
  // This is what lets `other_cluster_node` recognise the node's own id and serve such a request
  // here.
  std::optional<Uuid> local_node() const override { return self; }
};

std::string text_of(const std::vector<ServerMessage>& replies) {
  std::string out;
  for (const auto& r : replies) out += to_json(r);
  return out;
}

// An id is returned only if a cluster is wired, the text parses as a UUID and it is not the local
// node; in the other cases the result is empty and the request stays here.
TEST(NodeForward, OnlyAnotherNodeOfARunningClusterIsAskedElsewhere) {
  auto peers = std::make_shared<OnePeer>();
  NodeAdminServices s;
  const Uuid other = Uuid::v4();
  EXPECT_FALSE(other_cluster_node(s, other.to_string())) << "no cluster";
  // The same id that was refused just before is now accepted, so it is the cluster that makes the
  // difference.
  s.cluster = peers;
  EXPECT_EQ(other_cluster_node(s, other.to_string()), other);
  EXPECT_FALSE(other_cluster_node(s, peers->self.to_string())) << "this node";
  EXPECT_FALSE(other_cluster_node(s, "laptop")) << "not a node id: served here";
  EXPECT_FALSE(other_cluster_node(s, std::nullopt));
}

TEST(NodeForward, DiagnosticsGoWithoutTheirNodeAndFailuresHaveTheirTexts) {
  auto peers = std::make_shared<OnePeer>();
  NodeAdminServices s;
  s.cluster = peers;
  const Uuid node = Uuid::v4();
  // The two fields are treated differently on the way: the node id has to be taken out, while the
  // line count has to survive.
  const ClientMessage log_request = ClientMessage::make(client_message::GetDaemonLog{.lines = 7, .node_id = node.to_string()});

  // A peer answers with one JSON array that holds all its replies; the two entries here have to
  // come back as two messages.
  peers->answer = std::string(R"([{"type":"daemon_log","node_id":"n2","lines":["a"]},{"type":"daemon_log","node_id":"n2","lines":["b"]}])");
  auto replies = run(forward_node_diagnostics(s, log_request, node, "GetDaemonLog"));
  EXPECT_EQ(replies.size(), 2u) << "every reply of the node is relayed";
  ASSERT_EQ(peers->carried.size(), 1u);
  // If the id stayed in, the receiving node would get a request that names a node instead of one
  // it serves as its own.
  EXPECT_EQ(peers->carried[0].find(node.to_string()), std::string::npos) << "the node serves it as its own: " << peers->carried[0];
  EXPECT_NE(peers->carried[0].find(R"("lines":7)"), std::string::npos) << peers->carried[0];
  EXPECT_EQ(peers->timeout, std::chrono::seconds(30));

  struct Case {
    Result<std::string> answer;
    std::string message;
  } cases[] = {{fail("link down"), "failed to reach peer node: link down"},
               {std::string("not json"), "invalid response from peer node"}};
  for (auto& c : cases) {
    peers->answer = c.answer;
    replies = run(forward_node_diagnostics(s, log_request, node, "GetDaemonLog"));
    ASSERT_EQ(replies.size(), 1u);
    const auto* e = replies[0].get<server_message::Error>();
    ASSERT_TRUE(e) << text_of(replies);
    EXPECT_EQ(e->message, c.message);
  }
}

TEST(NodeForward, ControllersOfAnotherNodeAreItsLastReply) {
  auto peers = std::make_shared<OnePeer>();
  NodeAdminServices s;
  const Uuid node = Uuid::v4();
  const ClientMessage get = ClientMessage::make(client_message::GetNodeControllers{.node_id = node});

  // Alone, another node cannot be reached.
  auto alone = run(serve_node_controllers(s, get));
  // The refusal comes back as an ordinary error message, so the caller always has a reply to send.
  ASSERT_TRUE(alone.get<server_message::Error>());
  EXPECT_EQ(alone.get<server_message::Error>()->message, kRemoteNodeStandalone);

  s.cluster = peers;
  struct Case {
    Result<std::string> answer;
    // Matched as a part, not as the whole reply: the message for unreadable JSON ends in details
    // of the parser that the test leaves open.
    std::string expect;  // a text the reply holds
  } cases[] = {
      {std::string(R"([{"type":"error","message":"first"},{"type":"node_controllers","node_id":")" + node.to_string() +
                   R"(","controllers":null}])"),
       R"("type":"node_controllers")"},
      {std::string("[]"), "peer returned no message"},
      {fail("timed out"), "failed to reach peer node: timed out"},
      {std::string("{"), "invalid response from peer: "},
  };
  // In the first case the error stands before the controllers and is dropped, since only the last
  // entry counts; diagnostics relay all of theirs. An empty array has no last entry and gets its
  // own error.
  for (auto& c : cases) {
    peers->answer = c.answer;
    auto reply = run(serve_node_controllers(s, get));
    EXPECT_NE(to_json(reply).find(c.expect), std::string::npos) << to_json(reply);
  }
  // The request goes as it came, naming its node.
  EXPECT_NE(peers->carried.back().find(node.to_string()), std::string::npos);
}

}  // namespace
}  // namespace wendro::daemon::node_admin
