// The change-history requests on a node of a cluster, with the peers played by a fake link:
// the list merges this node's entries with every linked peer's (newest first across nodes,
// capped), names the peers that are not linked or did not answer with a list, and a request
// for another node is answered by that node's last reply.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "daemon/change_history/change_requests.hpp"
#include "daemon/db/projects/history_rows.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "protocol/server_message/auth.hpp"
#include "tests/daemon/db/db_test_support.hpp"
#include "util/log/capture.hpp"

namespace wendro::daemon::change_history {
namespace {

namespace asio = boost::asio;

Uuid node(std::uint8_t n) {
  std::array<std::uint8_t, 16> b{};
  b[15] = n;
  return Uuid(b);
}

// Answers each node with a fixed text, or fails; remembers what it was sent.
struct FakePeers : server::PeerForwarder {
  std::map<Uuid, Result<std::string>> answers;
  std::vector<std::pair<Uuid, std::string>> sent;
  asio::awaitable<Result<std::string>> forward_to_peer(const Uuid& to, std::string request, std::chrono::seconds) override {
    sent.emplace_back(to, std::move(request));
    auto it = answers.find(to);
    if (it == answers.end()) co_return fail("no link");
    co_return it->second;
  }
};

std::string list_text(std::vector<ChangeEntry> entries, std::vector<Uuid> unreachable) {
  return "[" + to_json(ServerMessage::make(server_message::ChangeHistory{std::move(entries), std::move(unreachable)})) + "]";
}

ChangeEntry entry(std::uint8_t id, std::int64_t at) {
  std::array<std::uint8_t, 16> b{};
  b[0] = id;
  ChangeEntry e;
  e.id = Uuid(b);
  e.at = at;
  e.kind = ChangeKind::Project;
  return e;
}

class ClusterList : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = db::testing::open_fresh_store(dir_.file("data.sqlite3"));
    ASSERT_TRUE(store);
    db::ChangeEntryRow row{.id = entry(5, 200).id.to_string(), .at = 200, .kind = ChangeKind::Project,
                           .action = ChangeAction::Updated, .target_id = "p", .target_name = "p", .actor = "a",
                           .summary = "s", .before = "{}"};
    ASSERT_TRUE(db::record_change(**store, row));
    services_->db = *store;
    services_->blocking = &pool_;
    services_->cluster_node_id = node(1);
    services_->peers = peers_;
    services_->linked_peers = [] { return std::vector<Uuid>{node(2), node(3), node(4), node(5)}; };
    services_->known_peers = [] { return std::vector<Uuid>{node(2), node(6), node(6), node(3)}; };
    // Node 2 answers with its entries (one at the same time as ours) and an unreachable node of
    // its own; 3 answers an error; 4 something else; 5 has no link.
    peers_->answers.emplace(node(2), list_text({entry(9, 300), entry(4, 200)}, {node(7)}));
    peers_->answers.emplace(node(3), "[" + to_json(server::error_reply("busy")) + "]");
    peers_->answers.emplace(node(4), R"([{"type":"keepalive_ack"}])");
  }
  ServerMessage ask(ClientMessage request) {
    asio::io_context io;
    std::optional<ServerMessage> reply;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { reply = co_await handle_change_history_request(services_, request); },
                   asio::detached);
    io.run();
    return reply.value_or(server::error_reply("no reply"));
  }

  db::testing::TempDir dir_;
  asio::thread_pool pool_{1};
  std::shared_ptr<FakePeers> peers_ = std::make_shared<FakePeers>();
  std::shared_ptr<ChangeHistoryServices> services_ = std::make_shared<ChangeHistoryServices>();
};

TEST_F(ClusterList, EntriesOfEveryNodeMergedAndTheSilentPeersNamed) {
  log::Capture capture(log::Level::warn);
  auto reply = ask(ClientMessage::make(client_message::ListChangeHistory{std::nullopt, std::nullopt, 10}));
  const auto* list = reply.get<server_message::ChangeHistory>();
  ASSERT_TRUE(list) << to_json(reply);
  std::vector<std::pair<Uuid, std::optional<Uuid>>> got;
  for (const auto& e : list->entries) got.emplace_back(e.id, e.node_id);
  // Newest first across nodes; equal times by id. This node's entries carry its id.
  EXPECT_EQ(got, (std::vector<std::pair<Uuid, std::optional<Uuid>>>{
                     {entry(9, 0).id, std::nullopt}, {entry(4, 0).id, std::nullopt}, {entry(5, 0).id, node(1)}}));
  EXPECT_EQ(list->unreachable_nodes, (std::vector<Uuid>{node(6), node(3), node(4), node(5)}));
  // Each linked peer was asked for its own list only.
  ASSERT_EQ(peers_->sent.size(), 4u);
  EXPECT_NE(peers_->sent[0].second.find(R"("node_id":")" + node(2).to_string() + "\""), std::string::npos);
  int warnings = 0;
  for (const auto& l : capture.lines()) warnings += l.line.starts_with("change history: peer did not answer");
  EXPECT_EQ(warnings, 2) << capture.text();

  auto capped = ask(ClientMessage::make(client_message::ListChangeHistory{std::nullopt, std::nullopt, 0}));
  EXPECT_EQ(capped.get<server_message::ChangeHistory>()->entries.size(), 1u);
}

TEST_F(ClusterList, ARequestForAnotherNodeIsAnsweredThere) {
  const Uuid id = Uuid::v4();
  struct Case {
    Uuid target;
    std::string answer;  // empty: no link
    std::string reply;   // compact, or the start of an error message
  } cases[] = {
      {node(2), list_text({}, {}), R"({"type":"change_history","entries":[],"unreachable_nodes":[]})"},
      {node(3), R"([{"type":"keepalive_ack"},{"type":"error","message":"change x not found on this node"}])",
       R"({"type":"error","message":"change x not found on this node"})"},
      {node(4), "[]", R"({"type":"error","message":"peer returned no message"})"},
      {node(5), "not json", R"({"type":"error","message":"invalid response from peer: )"},
      {node(8), "", R"({"type":"error","message":"failed to reach peer node: no link"})"},
  };
  for (const auto& c : cases) {
    peers_->answers.erase(c.target);
    if (!c.answer.empty()) peers_->answers.emplace(c.target, c.answer);
    auto reply = to_json(ask(ClientMessage::make(client_message::GetChangeEntry{c.target.to_string(), id})));
    EXPECT_TRUE(reply.starts_with(c.reply)) << reply;
  }
  // This node's own id is served here.
  auto own = ask(ClientMessage::make(client_message::GetChangeEntry{node(1).to_string(), id}));
  EXPECT_EQ(to_json(own), R"({"type":"error","message":"change )" + id.to_string() + R"( not found on this node"})");
}

}  // namespace
}  // namespace wendro::daemon::change_history
