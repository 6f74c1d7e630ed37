// The node kinds whose family answers in its own shapes, carried by the named-node router: a
// node that cannot be reached answers each in the kind's own reply, never a local success,
// and the kinds whose node answers only for itself travel without their `node_id`.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/server/dispatch/forward/forwarded_service.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "daemon/startup/cluster/node_carries.hpp"
#include "protocol/client_message/client_message.hpp"

namespace wendro::daemon {
namespace {

namespace asio = boost::asio;

// The node the fake cluster link reports as local, against kPeer, the other node. A request naming
// kPeer therefore has to be forwarded.
const Uuid kSelf = Uuid::parse("00000000-0000-0000-0000-00000000000a").value();
const Uuid kPeer = Uuid::parse("00000000-0000-0000-0000-00000000000b").value();

// A fake cluster link. As built it fails each forward with "peer not connected"; a test that wants
// a reachable node assigns `answer` first. `sent` keeps the request texts in order, so a test can
// check what would have left this node.
struct Peer : server::PeerForwarder {
  Result<std::string> answer = fail("peer not connected");
  std::vector<std::string> sent;
  // The node id and the timeout are ignored: `answer` comes back whichever node was named.
  asio::awaitable<Result<std::string>> forward_to_peer(const Uuid&, std::string request_json, std::chrono::seconds) override {
    sent.push_back(std::move(request_json));
    co_return answer;
  }
  std::optional<Uuid> local_node() const override { return kSelf; }
};

// Sends one request through the router and returns the replies, each followed by a newline. Text
// that does not parse fails the test and gives an empty string before any router is built.
std::string serve(const std::shared_ptr<Peer>& peer, const std::string& json) {
  auto request = read_client_message(json);
  EXPECT_TRUE(request) << json;
  if (!request) return {};
  const server::PlaceRouter router = server::node_place_router({.cluster = peer, .carries = node_kind_carries()});
  // The marker text "served here" appears in the result only if the router let the local handler
  // run.
  const server::RequestHandler local = [](server::RequestContext ctx, ClientMessage) -> asio::awaitable<Result<void>> {
    co_return server::send_to_client(ctx.out, server::error_reply("served here"));
  };
  // The kind picks the carry, so it is read here, before the request is moved into the handler.
  const server::RequestHandler routed = router(request->kind, local);
  asio::io_context io;
  auto done = asio::co_spawn(io, server::collect_handler_replies(routed, std::move(*request)), asio::use_future);
  // run() drives the coroutine on this thread until no work is left, so the future is ready when
  // get() is called.
  io.run();
  std::string all;
  for (const auto& text : done.get()) all += text + "\n";
  return all;
}

TEST(NodeKindCarries, AnUnreachableNodeIsAnsweredInEachKindsOwnReply) {
  const std::string peer = kPeer.to_string();
  // `text` is a part of the reply, not the whole. The first case spells out the router's prefix
  // joined to the link's own error; later ones stop at the prefix. The node_id "nowhere" parses as
  // a request but is no UUID, so its answer is about the id and not about reaching a node.
  struct Case {
    std::string request;
    std::string type;
    std::string text;
  } cases[] = {
      {R"({"type":"get_daemon_log","lines":5,"node_id":")" + peer + "\"}", "error", "failed to reach peer node: peer not connected"},
      {R"({"type":"list_os_users","node_id":")" + peer + "\"}", "error", "failed to reach peer node: "},
      {R"({"type":"get_node_controllers","node_id":")" + peer + "\"}", "error", "failed to reach peer node: "},
      {R"({"type":"get_node_metrics_history","node_id":")" + peer + "\"}", "node_metrics_history", R"("samples":[])"},
      {R"({"type":"run_node_command","node_id":")" + peer + R"(","command_name":"build"})", "node_command_error",
       "failed to reach peer node: "},
      {R"({"type":"run_node_command","node_id":"nowhere","command_name":"build"})", "node_command_error",
       "invalid node_id: expected a UUID"},
      {R"({"type":"get_change_entry","node_id":")" + peer + R"(","id":")" + kSelf.to_string() + "\"}", "error", "failed to reach peer node: "},
      {R"({"type":"list_agent_models","node_id":")" + peer + "\"}", "agent_model_list", "failed to reach peer node: "},
      {R"({"type":"clone_project","request_id":")" + kSelf.to_string() + R"(","node_id":")" + peer +
           R"(","url":"https://example.invalid/r.git","path":"/tmp/r"})",
       "project_clone_error", "failed to reach peer node: "},
      {R"({"type":"get_voice_status","node_id":")" + peer + "\"}", "voice_status", "node unreachable: failed to reach peer node: "},
      {R"({"type":"voice_speak","request_id":"s1","node_id":")" + peer + R"(","text":"hi","speed":1.0})", "voice_spoken",
       "node unreachable: "},
  };
  for (const auto& c : cases) {
    // A new link for each case, left with its failing answer.
    auto unreachable = std::make_shared<Peer>();
    const std::string answer = serve(unreachable, c.request);
    EXPECT_NE(answer.find(R"("type":")" + c.type + "\""), std::string::npos) << c.request << "\n" << answer;
    EXPECT_NE(answer.find(c.text), std::string::npos) << c.request << "\n" << answer;
    // A local answer would pass off this node's data or action as the other node's.
    EXPECT_EQ(answer.find("served here"), std::string::npos) << c.request;
  }
}

// The model list and voice travel without their node and the model list's answer names the node
// the client asked by.
TEST(NodeKindCarries, KindsTheNodeAnswersForItselfTravelWithoutTheirNode) {
  const std::string peer = kPeer.to_string();
  auto node = std::make_shared<Peer>();
  // The node answers with a JSON array of replies, here a single one. Its node_id is null, so the
  // peer's id found in the result below must have been filled in on this side.
  node->answer = std::string(
      R"([{"type":"agent_model_list","provider":null,"node_id":null,"models":[],"defaults":[],"fetched_at":"2026-01-02T03:04:05Z","error":null}])");
  const std::string listed = serve(node, R"({"type":"list_agent_models","node_id":")" + peer + "\"}");
  EXPECT_NE(listed.find(R"("node_id":")" + peer + "\""), std::string::npos) << listed;
  // A fatal check, because sent[0] is read next.
  ASSERT_EQ(node->sent.size(), 1u);
  EXPECT_EQ(node->sent[0].find(peer), std::string::npos) << node->sent[0];

  // Emptied so that the count of one below covers the voice request alone.
  node->sent.clear();
  node->answer = std::string(R"([{"type":"voice_spoken","request_id":"s1","sample_rate":16000,"pcm":"","error":null}])");
  const std::string spoken = serve(node, R"({"type":"voice_speak","request_id":"s1","node_id":")" + peer + R"(","text":"hi","speed":1.0})");
  EXPECT_NE(spoken.find("voice_spoken"), std::string::npos) << spoken;
  ASSERT_EQ(node->sent.size(), 1u);
  EXPECT_EQ(node->sent[0].find(peer), std::string::npos) << node->sent[0];
}

}  // namespace
}  // namespace wendro::daemon
