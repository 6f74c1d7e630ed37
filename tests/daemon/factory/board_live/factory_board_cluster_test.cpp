// The factory board across two real nodes: each node's board shows the other's snapshot once
// the two link up, a change on one node (a project whose rules load) reaches the other's board
// in the snapshot that node sends, and the projects and cards one node stores reach the other's
// board and store.

#include <gtest/gtest.h>

#include "protocol/factory/card.hpp"
#include "protocol/factory/project.hpp"
#include "protocol/rec/rec.hpp"
#include "tests/daemon/cluster_daemons/cluster_daemons.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::process_test {
namespace {

using namespace std::chrono_literals;

class FactoryBoardCluster : public ClusterDaemons {
 protected:
  // The node snapshots node i's board shows, as JSON texts by node id.
  std::map<std::string, std::string> board_nodes(int i) {
    std::map<std::string, std::string> out;
    auto c = client_of(i);
    if (!c->connected()) return out;
    c->send_text(R"({"type":"get_factory_board"})");
    auto reply = c->next_of_type("factory_board", 20s);
    if (!reply) return out;
    auto doc = json::parse(*reply);
    const json::Value* board = doc ? doc->find("board") : nullptr;
    const json::Value* nodes = board ? board->find("nodes") : nullptr;
    if (!nodes || !nodes->is_array()) return out;
    for (const auto& n : nodes->as_array())
      if (const auto* id = n.find("node_id"); id && id->is_string()) out[id->as_string()] = json::to_compact(n);
    return out;
  }
  // The whole board reply of node i; empty when none came.
  std::string board_text(int i) {
    auto c = client_of(i);
    if (!c->connected()) return {};
    c->send_text(R"({"type":"get_factory_board"})");
    return c->next_of_type("factory_board", 20s).value_or(std::string());
  }
};

TEST_F(FactoryBoardCluster, EachNodesBoardShowsTheOthersSnapshotAndItsChanges) {
  write_cluster(2);
  start_node(0);
  start_node(1);
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "1"; }, 60s, "the nodes linked"))
        << slurp(stderr_of(i + 1));
  const std::string first = nodes_[0]->id.to_string(), second = nodes_[1]->id.to_string();
  std::map<std::string, std::string> seen;
  ASSERT_TRUE(test_support::eventually(
      [&] {
        seen = board_nodes(1);
        return seen.size() == 2 && seen.contains(first) && seen.contains(second);
      },
      60s, "node 2's board showing both nodes"));
  ASSERT_TRUE(test_support::eventually([&] { return board_nodes(0).contains(second); }, 30s, "node 1's board showing node 2"));

  // A project of node 1: once its rules load, node 1's snapshot names its pipeline.
  FactoryProject project;
  project.id = Uuid::v4();
  project.name = "Across";
  project.source.v = FactoryProjectSource::Folder{nodes_[0]->id, root_.string(), std::nullopt};
  project.runner.node_id = nodes_[0]->id;
  project.delivery.v = FactoryDelivery::LocalBranch{"main"};
  project.autonomy = FactoryAutonomy::Manual;
  project.own_user_ack = true;
  project.wip_limit = 1;
  project.weight = 1;
  project.factory_toml = "check = \"true\"\n";
  auto c = client_of(0);
  c->send_text(R"({"type":"save_factory_project","project":)" + rec::to_json(project) + R"(,"request_id":"p"})");
  auto saved = c->next_of_type("factory_action_result", 20s);
  ASSERT_TRUE(saved);
  ASSERT_NE(saved->find(R"("ok":true)"), std::string::npos) << *saved;
  EXPECT_TRUE(test_support::eventually(
      [&] {
        seen = board_nodes(1);
        return seen.contains(first) && seen[first].find(project.id.to_string()) != std::string::npos;
      },
      30s, "node 2's board showing node 1's new pipeline", [&] { return seen[first]; }));

  // The project itself reached node 2, and so does a card saved through node 2: the request goes
  // to node 1, which runs the project, and the stored card comes back to node 2's store.
  std::string board;
  EXPECT_TRUE(test_support::eventually(
      [&] {
        board = board_text(1);
        return board.find(R"("name":"Across")") != std::string::npos;
      },
      30s, "node 2's board listing node 1's project", [&] { return board; }));
  FactoryCard card;
  card.id = Uuid::v4();
  card.project_id = card.board_id = project.id;
  card.title = "made through node 2";
  card.column = FactoryColumn::Backlog;
  card.author.v = FactoryCardAuthor::Owner{};
  auto second_client = client_of(1);
  second_client->send_text(R"({"type":"save_factory_card","card":)" + rec::to_json(card) + R"(,"request_id":"c"})");
  auto card_saved = second_client->next_of_type("factory_action_result", 20s);
  ASSERT_TRUE(card_saved);
  ASSERT_NE(card_saved->find(R"("ok":true)"), std::string::npos) << *card_saved;
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(test_support::eventually(
        [&] {
          board = board_text(i);
          return board.find("made through node 2") != std::string::npos;
        },
        30s, "the card on both nodes' boards", [&] { return board; }))
        << "node " << i + 1;
}

}  // namespace
}  // namespace wendro::daemon::process_test
