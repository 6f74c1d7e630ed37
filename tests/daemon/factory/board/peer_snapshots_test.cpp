// What a node shows of the other nodes' factories: a peer's snapshot kept only from the node it
// describes, a share's snapshots from the share's link here or from the peer that holds the
// link, both in the board after this node's own; and this node's snapshot, and a share's changed
// list, sent to the peers once per change.

#include "daemon/factory/engine/peer_snapshots.hpp"

#include <algorithm>

#include "daemon/db/factory/factory_items.hpp"
#include <mutex>

#include "daemon/factory/engine/snapshots.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/projects/project_rules.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/factory/factory.hpp"
#include "protocol/server_message/server_message.hpp"
#include "tests/daemon/factory/board/engine_fixture.hpp"
#include "util/log/log.hpp"

namespace wendro::factory {
namespace {

// Drives the snapshot functions on a fixture engine and reads most results back through the board,
// so the checks see what a viewer of the node would see. Peer snapshots go in through
// accept_remote_snapshot; share lists go in through set_shared_snapshots for a link held here, or
// apply_peer_shared_snapshots when a peer passes them on. Order matters in the tests: a share's
// project has to be stored before a peer's list for it is kept, and a subscription has to be open
// before the change it should report.
class PeerSnapshots : public testing::EngineFixture {
 protected:
  // The running count is the one field besides the id that callers vary, so two snapshots of one
  // node with the same count compare equal and a different count is the smallest change a test can
  // make.
  static FactorySnapshot snapshot_of(const Uuid& node, std::uint32_t running = 0) {
    FactorySnapshot s;
    s.node_id = node;
    s.running = running;
    s.max_running = 8;
    return s;
  }

  // Keeps the board's own order, because callers compare whole vectors with this node first. A
  // board that fails to build is recorded as a failure and read as an empty one, so the caller
  // ends in a plain mismatch instead of using a missing value.
  std::vector<Uuid> board_nodes() {
    auto board = factory_view_snapshot(*engine_);
    EXPECT_TRUE(board) << board.error().to_string();
    std::vector<Uuid> out;
    for (const auto& n : board.value_or(FactoryBoard{}).nodes) out.push_back(n.node_id);
    return out;
  }

  // A new id per call means a second call for the same project adds a run; it does not move the
  // first one to another state.
  void store_run(const Uuid& project_id, FactoryState state) {
    FactoryItem item;
    item.id = Uuid::v4();
    item.project_id = project_id;
    item.card_id = Uuid::v4();
    item.title = "run";
    item.state = state;
    item.created_at = item.updated_at = Timestamp::now();
    // The assertion returns from this helper alone, so a failed save is reported while the calling
    // test runs on.
    ASSERT_TRUE(db::save_factory_item(*db_, rec::to_value(item), "{}"));
  }
};

TEST_F(PeerSnapshots, APeersSnapshotIsKeptOnlyFromTheNodeItDescribes) {
  // Two conditions are at work: the snapshot's node must be its sender, and that node must not be
  // this one. The last row meets the first condition and fails the second, so comparing the two
  // ids would not be enough.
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
  // The rows share one engine, so the snapshot kept in the first row is still there during the
  // three refusals. The board check after the loop shows that they neither added c nor disturbed
  // b.
  for (const auto& k : cases) EXPECT_EQ(accept_remote_snapshot(*engine_, snapshot_of(k.about), k.sender), k.kept) << k.what;
  EXPECT_EQ(board_nodes(), (std::vector<Uuid>{self, b}));

  // Same node as the first row, with running going from 0 to 3, so a replaced entry can be told
  // from an ignored one.
  ASSERT_TRUE(accept_remote_snapshot(*engine_, snapshot_of(b, 3), b));
  auto board = factory_view_snapshot(*engine_);
  ASSERT_TRUE(board);
  // Has to stop the test on a mismatch, since nodes[1] is read next.
  ASSERT_EQ(board->nodes.size(), 2u) << "the newer snapshot replaces the one kept for that node";
  EXPECT_EQ(board->nodes[1].running, 3u);
  auto text = factory_board_message(*engine_);
  ASSERT_TRUE(text);
  // Text and board come from separate calls, so the comparison relies on nothing changing in the
  // engine between them.
  EXPECT_EQ(*text, to_json(ServerMessage::make(server_message::FactoryBoard{*board}))) << "the written board shows them too";

  auto without_id = make_engine(std::nullopt);
  EXPECT_FALSE(accept_remote_snapshot(*without_id, snapshot_of(b), b)) << "a node that does not know its id keeps none";
}

// The link's list for one share: kept, replaced and dropped, and announced to the peers only
// when it differs from the list kept.
TEST_F(PeerSnapshots, AShareListFromTheLinkIsAnnouncedOnlyWhenItChanges) {
  const Uuid share = Uuid::v4(), home = Uuid::v4(), home_peer = Uuid::v4();
  // Opened before the first step, so the channel holds what the steps announce and nothing has
  // been missed.
  auto updates = subscribe_share_updates(*engine_);
  // The steps build on each other: each is compared with the list the one before it left. Moving a
  // row changes what the rows after it should expect.
  struct Step {
    const char* what;
    std::vector<FactorySnapshot> list;
    bool announced;
    std::vector<Uuid> nodes;  // on the board after the step
  } steps[] = {
      {"an empty list for a share with no entry", {}, false, {*node_}},
      {"a first list", {snapshot_of(home)}, true, {*node_, home}},
      {"the same list again", {snapshot_of(home)}, false, {*node_, home}},
      {"one field differs", {snapshot_of(home, 2)}, true, {*node_, home}},
      {"a longer list", {snapshot_of(home, 2), snapshot_of(home_peer)}, true, {*node_, home, home_peer}},
      {"an empty list for the share's entry", {}, true, {*node_}},
      {"an empty list again", {}, false, {*node_}},
  };
  for (const auto& step : steps) {
    // The return value and the announcement have to agree, so one flag serves for both checks.
    EXPECT_EQ(set_shared_snapshots(*engine_, share, step.list), step.announced) << step.what;
    // Read once in each step, also when nothing is expected; a surplus message from one step would
    // otherwise be taken for the next step's.
    auto got = updates.try_recv();
    if (step.announced) {
      ASSERT_EQ(got.kind, decltype(got)::Kind::message) << step.what;
      EXPECT_EQ(got.message->share_id, share) << step.what;
      // Holds for the step that drops the entry as well: subscribers get a message with an empty
      // list, not silence.
      EXPECT_EQ(got.message->snapshots, step.list) << step.what;
    } else {
      EXPECT_EQ(got.kind, decltype(got)::Kind::empty) << step.what;
    }
    EXPECT_EQ(board_nodes(), step.nodes) << step.what;
  }
}

// Collects the lines of one log target so a test can count them. Answering debug for any target
// lets the refusal lines through whatever levels were set before, and the filter in write keeps
// the other targets' lines out of the count. Both methods lock the mutex, so a line written from
// another thread cannot collide with take.
class LogLines final : public log::Output {
 public:
  log::Level level_for(std::string_view) const override { return log::Level::debug; }
  void write(std::string_view target, log::Level, std::string_view line) override {
    std::lock_guard lock(mutex);
    if (target == "wendro_daemon::factory::shared") lines.emplace_back(line);
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    // Reads and empties under the same lock, so each caller gets the lines since the last take and
    // none twice.
    return std::exchange(lines, {});
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// A list a peer of this cluster passes on: kept only from the node that a stored project of the
// share names as the holder of the share's link.
TEST_F(PeerSnapshots, AShareListFromAPeerIsKeptOnlyFromTheNodeHoldingTheLink) {
  // The log output is shared by the whole process, so the one in use is kept here and put back at
  // the end, with the levels refreshed after each swap.
  auto logs = std::make_shared<LogLines>();
  auto previous = log::set_output(logs);
  log::refresh_levels();
  const Uuid gateway = Uuid::v4(), other = Uuid::v4(), share = Uuid::v4(), home = Uuid::v4();
  FactoryProject shared = folder_project("shared in");
  // This record ties the share to the gateway; the checks below turn on it, not on who sent a list
  // first.
  shared.shared_from = FactorySharedFrom{share, "Home A", gateway, {}};
  ASSERT_TRUE(store_project(*engine_, shared));
  auto updates = subscribe_share_updates(*engine_);

  // The first row has the right share and the wrong sender, the second the right sender and an
  // unknown share. The third is refused too, but leaves no log line.
  struct Case {
    const char* what;
    Uuid share, sender;
    bool logged;
  } refused[] = {
      {"a node that does not hold the share's link", share, other, true},
      {"a share no stored project names", Uuid::v4(), gateway, true},
      {"this node as the sender", share, *node_, false},
  };
  for (const auto& k : refused) {
    EXPECT_FALSE(apply_peer_shared_snapshots(*engine_, k.share, {snapshot_of(home)}, k.sender)) << k.what;
    // Taken for the silent row as well, so that each row is judged by its own lines.
    const auto lines = logs->take();
    if (!k.logged) {
      EXPECT_TRUE(lines.empty()) << k.what;
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << k.what;
    EXPECT_NE(lines[0].find("dropping shared factory snapshots from a node that does not hold the share"), std::string::npos);
    EXPECT_NE(lines[0].find(k.sender.to_string()), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(k.share.to_string()), std::string::npos) << lines[0];
  }
  EXPECT_EQ(board_nodes(), (std::vector<Uuid>{*node_}));
  EXPECT_FALSE(apply_peer_shared_snapshots(*make_engine(std::nullopt), share, {snapshot_of(home)}, gateway))
      << "a node that does not know its id keeps none";

  // Puts a peer's own snapshot on the board first, so the order check has something to stand
  // between this node and the share.
  ASSERT_TRUE(accept_remote_snapshot(*engine_, snapshot_of(other), other));
  // The same share and list were refused from the other node above; the sender is the one
  // difference.
  EXPECT_TRUE(apply_peer_shared_snapshots(*engine_, share, {snapshot_of(home)}, gateway));
  EXPECT_EQ(board_nodes(), (std::vector<Uuid>{*node_, other, home})) << "this node, the peers, then the shares";
  // The subscription has been open since before the refusals, so this single read covers them
  // along with the list just kept.
  EXPECT_EQ(updates.try_recv().kind, decltype(updates.try_recv())::Kind::empty) << "a peer's list is not passed on again";
  EXPECT_TRUE(apply_peer_shared_snapshots(*engine_, share, {}, gateway));
  EXPECT_EQ(board_nodes(), (std::vector<Uuid>{*node_, other})) << "an empty list takes the share's snapshots away";
  log::set_output(previous);
  log::refresh_levels();
}

TEST_F(PeerSnapshots, ThisNodesSnapshotGoesToThePeersOncePerChange) {
  std::vector<FactorySnapshot> sent;
  broadcast_factory_snapshot(*engine_);  // outside a cluster nothing is sent
  engine_->bind_snapshot_sink([&](const FactorySnapshot& s) { sent.push_back(s); });
  const auto project = saved(folder_project("alpha"));
  store_run(project.id, FactoryState::Coding);
  // Two calls with nothing changed in between: the first has no earlier snapshot to match and
  // sends, the second finds the same content and does not.
  send_changed_snapshot(*engine_);
  send_changed_snapshot(*engine_);
  ASSERT_EQ(sent.size(), 1u) << "an unchanged snapshot is not sent again";
  EXPECT_EQ(sent[0].node_id, *node_);
  EXPECT_EQ(sent[0].running, 1u);
  // Sends without comparing, which is why the count goes from 1 to 2 although nothing changed.
  broadcast_factory_snapshot(*engine_);
  EXPECT_EQ(sent.size(), 2u) << "a peer that links up gets it all the same";
  // Adds a second, merged run beside the coding one, so the next snapshot differs and carries two
  // items.
  store_run(project.id, FactoryState::Merged);
  send_changed_snapshot(*engine_);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].items.size(), 2u);
}

TEST_F(PeerSnapshots, TheSnapshotHoldsEveryStoredRunAndThePipelinesOfLoadedRules) {
  auto elsewhere = folder_project("run elsewhere");
  // The runner and the folder source both name a node that is not this one, so nothing in the
  // project points here and the run can be shown only because it is stored here.
  elsewhere.runner.node_id = Uuid::v4();
  elsewhere.source.v = FactoryProjectSource::Folder{elsewhere.runner.node_id, "/srv/elsewhere", std::nullopt};
  ASSERT_TRUE(store_project(*engine_, elsewhere));
  store_run(elsewhere.id, FactoryState::Coding);
  auto empty = build_factory_snapshot(*engine_);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->items.size(), 1u) << "a run stored here is shown whichever node its project names";
  EXPECT_EQ(empty->running, 1u);
  // Checked on the written record, because the struct's empty vector looks the same whether or not
  // the key is left out.
  EXPECT_EQ(rec::to_value(*empty).find("pipelines"), nullptr) << "no pipeline known: no key";

  auto local = folder_project("local");
  local.id = Uuid::v4();
  // Neither this project nor the forge one is stored: loading a project's rules is enough to bring
  // its pipeline into the snapshot. The stored project above had none loaded, hence no pipeline.
  refresh_project_rules(*engine_, local, std::nullopt);
  auto forge = folder_project("forge");
  forge.source.v = FactoryProjectSource::Forge{Uuid::v4(), "acme/widgets"};
  forge.delivery.v = FactoryDelivery::PullRequest{};
  refresh_project_rules(*engine_, forge, std::nullopt);
  auto snapshot = build_factory_snapshot(*engine_);
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->pipelines.size(), 2u);
  // Sorted by project id, not by loading order; with a random id for the local project, loading
  // order would pass only by chance.
  EXPECT_LT(snapshot->pipelines[0].project_id, snapshot->pipelines[1].project_id);
  // Also gives false for a project with no pipeline at all, so the count of two above is needed
  // for the local project's false to mean a missing stage.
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

// A gateway that leaves takes the lists it passed on with it; this node's own link's lists and
// those another peer passed on stay, and only the own ones are sent again when a peer links.
TEST_F(PeerSnapshots, APeerThatLeavesTakesOnlyTheShareListsItPassedOn) {
  const Uuid gateway = Uuid::v4(), other_gateway = Uuid::v4();
  const Uuid passed = Uuid::v4(), passed_by_other = Uuid::v4(), own = Uuid::v4();
  // Each share brings a different node, so the ids left on the board tell which list was dropped.
  const Uuid home = Uuid::v4(), other_home = Uuid::v4(), own_home = Uuid::v4();
  // A list passed on by a peer is refused unless a stored project names that peer for the share.
  // The own share needs no project, since set_shared_snapshots takes its list directly.
  for (const auto& [share, by] : {std::pair{passed, gateway}, std::pair{passed_by_other, other_gateway}}) {
    FactoryProject p = folder_project("shared in");
    p.shared_from = FactorySharedFrom{share, "Home", by, {}};
    ASSERT_TRUE(store_project(*engine_, p));
  }
  ASSERT_TRUE(apply_peer_shared_snapshots(*engine_, passed, {snapshot_of(home)}, gateway));
  ASSERT_TRUE(apply_peer_shared_snapshots(*engine_, passed_by_other, {snapshot_of(other_home)}, other_gateway));
  ASSERT_TRUE(set_shared_snapshots(*engine_, own, {snapshot_of(own_home)}));
  // Opened after the own list was set, so that list's first announcement is not in the channel and
  // the message read next comes from announce_shared_snapshots.
  auto updates = subscribe_share_updates(*engine_);
  announce_shared_snapshots(*engine_);
  auto sent = updates.try_recv();
  ASSERT_EQ(sent.kind, decltype(sent)::Kind::message);
  EXPECT_EQ(sent.message->share_id, own);
  EXPECT_EQ(updates.try_recv().kind, decltype(sent)::Kind::empty) << "a peer's list is that peer's to send";

  EXPECT_FALSE(drop_peer_shared_snapshots(*engine_, Uuid::v4())) << "a peer that passed nothing on";
  EXPECT_TRUE(drop_peer_shared_snapshots(*engine_, gateway));
  auto nodes = board_nodes();
  // This node stays first; the order among the shares' nodes is not what is tested here, so both
  // sides are sorted from the second place on.
  std::sort(nodes.begin() + 1, nodes.end());
  std::vector<Uuid> expected{*node_, other_home, own_home};
  std::sort(expected.begin() + 1, expected.end());
  EXPECT_EQ(nodes, expected);
  EXPECT_FALSE(drop_peer_shared_snapshots(*engine_, gateway)) << "nothing is left of it";
  // One read answers for all three drop calls above.
  EXPECT_EQ(updates.try_recv().kind, decltype(sent)::Kind::empty) << "a leaving peer is not announced";

  // Back, it sends its list again and the list is kept as before.
  EXPECT_TRUE(apply_peer_shared_snapshots(*engine_, passed, {snapshot_of(home)}, gateway));
  // This node and the three homes, the returning one included.
  EXPECT_EQ(board_nodes().size(), 4u);
}

// The project of a share reaches a peer as a replicated record and the share's list as a
// broadcast: a list that comes first waits, the latest per sender and share, until the project
// that names its sender is stored.
TEST_F(PeerSnapshots, AShareListThatComesBeforeItsProjectWaitsForIt) {
  // Owned by the caller. Passing it makes a refused list wait, where a call without it just drops
  // the list.
  UnplacedShareLists unplaced;
  const Uuid gateway = Uuid::v4(), other = Uuid::v4(), home = Uuid::v4(), second_home = Uuid::v4();
  const Uuid share = Uuid::v4(), other_share = Uuid::v4(), emptied = Uuid::v4();
  auto store_share_project = [&](const Uuid& share_id, const Uuid& by) {
    FactoryProject p = folder_project("shared in");
    p.shared_from = FactorySharedFrom{share_id, "Home", by, {}};
    ASSERT_TRUE(store_project(*engine_, p));
  };

  // False means not on the board now; the list has still been put aside.
  EXPECT_FALSE(apply_peer_shared_snapshots(*engine_, share, {snapshot_of(home)}, gateway, &unplaced));
  // Same sender and share as the call before, so this two-node list takes the place of the
  // one-node list.
  EXPECT_FALSE(apply_peer_shared_snapshots(*engine_, share, {snapshot_of(home), snapshot_of(second_home)}, gateway, &unplaced));
  EXPECT_FALSE(apply_peer_shared_snapshots(*engine_, share, {snapshot_of(Uuid::v4())}, other, &unplaced))
      << "a node that does not hold the link";
  // Left waiting on purpose, so that the departure of its sender further down has something to
  // remove.
  EXPECT_FALSE(apply_peer_shared_snapshots(*engine_, other_share, {snapshot_of(Uuid::v4())}, other, &unplaced));
  EXPECT_FALSE(apply_peer_shared_snapshots(*engine_, emptied, {snapshot_of(Uuid::v4())}, gateway, &unplaced));
  EXPECT_FALSE(apply_peer_shared_snapshots(*engine_, emptied, {}, gateway, &unplaced)) << "the share brings none now";
  EXPECT_EQ(board_nodes(), (std::vector<Uuid>{*node_}));
  EXPECT_EQ(place_unplaced_shared_snapshots(*engine_, unplaced), 0u) << "no project names them yet";

  store_share_project(share, gateway);
  // Two senders have a list waiting for this share, but the project names the gateway, so one is
  // placed.
  EXPECT_EQ(place_unplaced_shared_snapshots(*engine_, unplaced), 1u);
  EXPECT_EQ(board_nodes(), (std::vector<Uuid>{*node_, home, second_home})) << "the latest list, from the link's node only";
  EXPECT_EQ(place_unplaced_shared_snapshots(*engine_, unplaced), 0u) << "placed once";

  // False because none of this node's lists had reached the board; its waiting ones are removed
  // all the same.
  EXPECT_FALSE(drop_peer_shared_snapshots(*engine_, other, &unplaced));
  // From here both remaining projects name the right sender, so a list still waiting would be
  // placed and counted.
  store_share_project(other_share, other);
  store_share_project(emptied, gateway);
  EXPECT_EQ(place_unplaced_shared_snapshots(*engine_, unplaced), 0u)
      << "a node that left takes its waiting lists, and an empty list clears the one that waited";
  EXPECT_EQ(board_nodes().size(), 3u);
}

TEST_F(PeerSnapshots, TheOldestWaitingShareListGoesPastTheLimit) {
  UnplacedShareLists unplaced;
  const Uuid gateway = Uuid::v4();
  std::vector<Uuid> shares;
  // The condition is <=, so one list more than the limit is offered. Each has a share of its own,
  // since a repeated sender and share would replace a list instead of adding one.
  for (std::size_t i = 0; i <= UnplacedShareLists::kLimit; ++i) {
    shares.push_back(Uuid::v4());
    ASSERT_FALSE(apply_peer_shared_snapshots(*engine_, shares.back(), {snapshot_of(Uuid::v4())}, gateway, &unplaced));
  }
  // With projects for the first and the last share alone, a store that had dropped nothing would
  // place two lists.
  for (const auto& share_id : {shares.front(), shares.back()}) {
    FactoryProject p = folder_project("shared in");
    p.shared_from = FactorySharedFrom{share_id, "Home", gateway, {}};
    ASSERT_TRUE(store_project(*engine_, p));
  }
  EXPECT_EQ(place_unplaced_shared_snapshots(*engine_, unplaced), 1u) << "the first list went to make room";
  EXPECT_EQ(board_nodes().size(), 2u);
}

}  // namespace
}  // namespace wendro::factory
