// A model list asked of another node: the request goes there without its node, and the peer's
// answer comes back as the list the client asked for, under the node it named.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "daemon/model_catalog/model_catalog_requests.hpp"
#include "daemon/server/dispatch/forward/forwarded_service.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/agents/teams.hpp"

namespace wendro::daemon::model_catalog {
namespace {

namespace asio = boost::asio;
namespace sm = server_message;

// Answers every forward with a set reply list (or a transport failure) and keeps what it got.
class FakePeers final : public server::PeerForwarder {
 public:
  Result<std::string> answer = std::string("[]");
  std::vector<std::pair<Uuid, std::string>> carried;
  asio::awaitable<Result<std::string>> forward_to_peer(const Uuid& node, std::string text, std::chrono::seconds) override {
    carried.emplace_back(node, std::move(text));
    co_return answer;
  }
};

std::string list_json(std::optional<std::string> node, std::string model) {
  auto reply = ServerMessage::make(sm::AgentModelList{.provider = "claude", .node_id = std::move(node),
                                                      .models = {}, .defaults = {}, .fetched_at = Timestamp::now(),
                                                      .error = std::move(model)});
  return to_json(reply);
}

TEST(ModelListForwarding, AnotherNodeAnswersForItself) {
  const Uuid me = Uuid::v4(), peer = Uuid::v4();
  struct Case {
    const char* name;
    Result<std::string> answer;
    std::optional<std::string> error;  // the forwarded list's `error` the client sees
  };
  const std::vector<Case> cases = {
      // The peer's own list (its `error` field marks it here), under the node the client named.
      {"a list", "[" + list_json(std::nullopt, "peer list") + "]", "peer list"},
      {"an error reply", "[" + to_json(ServerMessage::make(sm::Error{"no catalogue"})) + "]", "no catalogue"},
      {"no reply", std::string("[]"), "peer returned no message"},
      {"no link", fail("down"), "failed to reach peer node: down"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto peers = std::make_shared<FakePeers>();
    peers->answer = c.answer;
    server::HandlerTable table;
    add_model_catalog_handlers(table, std::make_shared<ModelCatalog>(config::ModelsSection{}), me, nullptr, peers);
    asio::io_context io;
    auto request = ClientMessage::make(client_message::ListAgentModels{.provider = "claude", .refresh = true,
                                                                       .node_id = peer.to_string()});
    auto done = asio::co_spawn(io, server::collect_handler_replies(*table.find(request.kind), std::move(request)),
                               asio::use_future);
    io.run();
    auto texts = done.get();
    ASSERT_EQ(texts.size(), 1u);
    auto reply = read_server_message(texts[0]);
    ASSERT_TRUE(reply);
    const auto* list = reply->get<sm::AgentModelList>();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->node_id, peer.to_string());
    EXPECT_EQ(list->provider, "claude");
    EXPECT_EQ(list->error, c.error);

    ASSERT_EQ(peers->carried.size(), 1u);
    EXPECT_EQ(peers->carried[0].first, peer);
    auto sent = read_client_message(peers->carried[0].second);
    ASSERT_TRUE(sent);
    const auto* asked = sent->get<client_message::ListAgentModels>();
    ASSERT_TRUE(asked);
    EXPECT_FALSE(asked->node_id);  // the peer serves it as its own
    EXPECT_TRUE(asked->refresh);
  }
}

TEST(ModelListForwarding, ThisNodeAndBadIdsAreNotForwarded) {
  const Uuid me = Uuid::v4();
  EXPECT_EQ(model_list_peer(std::nullopt, me), std::nullopt);
  EXPECT_EQ(model_list_peer(me.to_string(), me), std::nullopt);
  EXPECT_EQ(model_list_peer("not-a-uuid", me), std::nullopt);
  EXPECT_EQ(model_list_peer(Uuid::v4().to_string(), std::nullopt), std::nullopt);
  const Uuid other = Uuid::v4();
  EXPECT_EQ(model_list_peer(other.to_string(), me), other);
}

}  // namespace
}  // namespace wendro::daemon::model_catalog
