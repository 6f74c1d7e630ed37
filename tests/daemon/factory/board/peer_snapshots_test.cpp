// What a node shows of the other nodes' factories: a peer's snapshot kept only from the node it
// describes, a share's snapshots only from the node that holds the share, both in the board
// after this node's own; and this node's snapshot sent to the peers once per change.

#include "daemon/factory/engine/peer_snapshots.hpp"

#include "daemon/db/factory/factory_items.hpp"
#include "daemon/factory/engine/snapshots.hpp"
#include "daemon/factory/projects/project_rules.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/factory/factory.hpp"
#include "protocol/server_message/server_message.hpp"
#include "tests/daemon/factory/board/engine_fixture.hpp"

namespace wendro::factory {
namespace {

class PeerSnapshots : public testing::EngineFixture {
 protected:
  static FactorySnapshot snapshot_of(const Uuid& node, std::uint32_t running = 0) {
    FactorySnapshot s;
    s.node_id = node;
    s.running = running;
    s.max_running = 8;
    return s;
  }

  std::vector<Uuid> board_nodes() {
    auto board = factory_view_snapshot(*engine_);
    EXPECT_TRUE(board) << board.error().to_string();
    std::vector<Uuid> out;
    for (const auto& n : board.value_or(FactoryBoard{}).nodes) out.push_back(n.node_id);
    return out;
  }

  void store_run(const Uuid& project_id, FactoryState state) {
    FactoryItem item;
    item.id = Uuid::v4();
    item.project_id = project_id;
    item.card_id = Uuid::v4();
    item.title = "run";
    item.state = state;
    item.created_at = item.updated_at = Timestamp::now();
    ASSERT_TRUE(db::save_factory_item(*db_, rec::to_value(item), "{}"));
  }
};

TEST_F(PeerSnapshots, APeersSnapshotIsKeptOnlyFromTheNodeItDescribes) {
  const Uuid self = *node_, b = Uuid::v4(), c = Uuid::v4();
  struct Case {
    const char* what;
    Uuid about, sender;
    bool kept;
  } cases[] = {
      {"a peer about itself", b, b, true},
      {"a peer about a third node", c, b, false},
      {"a peer about this node", self, b, false},
      {"this node's own id as the sender", self, self, false},
  };
  for (const auto& k : cases) EXPECT_EQ(accept_remote_snapshot(*engine_, snapshot_of(k.about), k.sender), k.kept) << k.what;
  EXPECT_EQ(board_nodes(), (std::vector<Uuid>{self, b}));

  ASSERT_TRUE(accept_remote_snapshot(*engine_, snapshot_of(b, 3), b));
  auto board = factory_view_snapshot(*engine_);
  ASSERT_TRUE(board);
  ASSERT_EQ(board->nodes.size(), 2u) << "the newer snapshot replaces the one kept for that node";
  EXPECT_EQ(board->nodes[1].running, 3u);
  auto text = factory_board_message(*engine_);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, to_json(ServerMessage::make(server_message::FactoryBoard{*board}))) << "the written board shows them too";

  auto without_id = make_engine(std::nullopt);
  EXPECT_FALSE(accept_remote_snapshot(*without_id, snapshot_of(b), b)) << "a node that does not know its id keeps none";
}

TEST_F(PeerSnapshots, AShareSnapshotsAreKeptOnlyFromTheShareHome) {
  const Uuid home = Uuid::v4(), other = Uuid::v4(), share = Uuid::v4(), guest_node = Uuid::v4();
  EXPECT_FALSE(accept_shared_snapshots(*engine_, share, {snapshot_of(guest_node)}, home)) << "no share is known here";
  engine_->bind_share_homes([&](const Uuid& id) -> std::optional<Uuid> {
    if (id == share) return home;
    return std::nullopt;
  });
  EXPECT_FALSE(accept_shared_snapshots(*engine_, share, {snapshot_of(guest_node)}, other));
  EXPECT_FALSE(accept_shared_snapshots(*engine_, Uuid::v4(), {snapshot_of(guest_node)}, home)) << "an unknown share";
  EXPECT_TRUE(accept_shared_snapshots(*engine_, share, {snapshot_of(guest_node)}, home));
  ASSERT_TRUE(accept_remote_snapshot(*engine_, snapshot_of(other), other));
  EXPECT_EQ(board_nodes(), (std::vector<Uuid>{*node_, other, guest_node})) << "this node, the peers, then the shares";
  EXPECT_TRUE(accept_shared_snapshots(*engine_, share, {}, home));
  EXPECT_EQ(board_nodes(), (std::vector<Uuid>{*node_, other})) << "an empty list takes the share's snapshots away";
}

TEST_F(PeerSnapshots, ThisNodesSnapshotGoesToThePeersOncePerChange) {
  std::vector<FactorySnapshot> sent;
  broadcast_factory_snapshot(*engine_);  // outside a cluster nothing is sent
  engine_->bind_snapshot_sink([&](const FactorySnapshot& s) { sent.push_back(s); });
  const auto project = saved(folder_project("alpha"));
  store_run(project.id, FactoryState::Coding);
  send_changed_snapshot(*engine_);
  send_changed_snapshot(*engine_);
  ASSERT_EQ(sent.size(), 1u) << "an unchanged snapshot is not sent again";
  EXPECT_EQ(sent[0].node_id, *node_);
  EXPECT_EQ(sent[0].running, 1u);
  broadcast_factory_snapshot(*engine_);
  EXPECT_EQ(sent.size(), 2u) << "a peer that links up gets it all the same";
  store_run(project.id, FactoryState::Merged);
  send_changed_snapshot(*engine_);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].items.size(), 2u);
}

TEST_F(PeerSnapshots, TheSnapshotHoldsEveryStoredRunAndThePipelinesOfLoadedRules) {
  auto elsewhere = folder_project("run elsewhere");
  elsewhere.runner.node_id = Uuid::v4();
  elsewhere.source.v = FactoryProjectSource::Folder{elsewhere.runner.node_id, "/srv/elsewhere", std::nullopt};
  ASSERT_TRUE(store_project(*engine_, elsewhere));
  store_run(elsewhere.id, FactoryState::Coding);
  auto empty = build_factory_snapshot(*engine_);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->items.size(), 1u) << "a run stored here is shown whichever node its project names";
  EXPECT_EQ(empty->running, 1u);
  EXPECT_EQ(rec::to_value(*empty).find("pipelines"), nullptr) << "no pipeline known: no key";

  auto local = folder_project("local");
  local.id = Uuid::v4();
  refresh_project_rules(*engine_, local, std::nullopt);
  auto forge = folder_project("forge");
  forge.source.v = FactoryProjectSource::Forge{Uuid::v4(), "acme/widgets"};
  forge.delivery.v = FactoryDelivery::PullRequest{};
  refresh_project_rules(*engine_, forge, std::nullopt);
  auto snapshot = build_factory_snapshot(*engine_);
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->pipelines.size(), 2u);
  EXPECT_LT(snapshot->pipelines[0].project_id, snapshot->pipelines[1].project_id);
  auto has_ci = [&](const Uuid& id) {
    for (const auto& p : snapshot->pipelines)
      if (p.project_id == id)
        for (const auto& s : p.stages)
          if (s.id == "ci") return true;
    return false;
  };
  EXPECT_FALSE(has_ci(local.id)) << "work merged into a branch of the folder has no CI stage";
  EXPECT_TRUE(has_ci(forge.id));
}

}  // namespace
}  // namespace wendro::factory
