// The cluster update without a release service: who the plan picks and why it leaves the
// others out, staging on every node at once (results taken as they finish), the summary, and
// the restart signals with the driving node last; and the activity clock the idle check reads.

#include <map>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "daemon/node_update/self_update.hpp"
#include "tests/fixtures/release_server/release_signing.hpp"

namespace wendro::daemon::node_update {
namespace {

namespace asio = boost::asio;
using Peer = PeerUpdates::Peer;

// Checks how a cluster update is planned and driven, with no network and no real install. The plan
// tests hand peers and this lookup of signed versions to plan_cluster_update and compare who is
// staged and who is only counted. The driving tests run drive_cluster_update on an io_context
// against FakePeers, which answers after set delays and records each request, restart signal and
// updating mark, while the messages meant for users are collected from a subscription. The two
// Linux platforms have different versions here, so a plan that used one version for the whole
// cluster would fail.
std::optional<std::string> releases(const std::string& platform) {
  if (platform == "linux-x64") return "1.16.0";
  if (platform == "linux-arm64") return "1.16.2";
  return std::nullopt;
}

// A platform has a release only with a daemon and a client of one version.
TEST(ClusterUpdatePlan, ASignedReleaseNeedsTheDaemonAndClientOfOneVersion) {
  using update::ArtifactKind;
  update::VerifiedManifest manifest{.version = "1.16.0", .build_date = "", .artifacts = {}};
  // The lookup works on verified artifacts, so each one is signed by the test helper and then
  // passed through verification.
  auto add = [&](ArtifactKind kind, std::string platform, std::string version) {
    manifest.artifacts.push_back(testing::verified(testing::signed_artifact(kind, platform, "f-" + platform, "x", version)));
  };
  add(ArtifactKind::daemon, "linux-x64", "1.16.0");
  add(ArtifactKind::cli, "linux-x64", "1.16.0");
  add(ArtifactKind::daemon, "linux-arm64", "1.16.0");  // no client
  add(ArtifactKind::daemon, "windows-x64", "1.16.0");
  add(ArtifactKind::cli, "windows-x64", "1.15.0");  // versions differ
  EXPECT_EQ(find_signed_release(manifest, "linux-x64"), "1.16.0");
  for (std::string none : {"linux-arm64", "windows-x64", "macos-arm64"}) EXPECT_FALSE(find_signed_release(manifest, none)) << none;
}

TEST(ClusterUpdatePlan, EachPeerIsCountedOnceAndOnlyTheListedAreStaged) {
  // The eight peers split without overlap: a and h to update, b and c unknown, d without a
  // release, e and f current, g offline.
  const std::vector<Peer> peers = {
      {"a", "a", "1.15.0", "linux-x64", true},     // to update
      {"b", "b", std::nullopt, "linux-x64", true},  // unknown
      {"c", "c", "1.15.0", std::nullopt, true},     // unknown
      {"d", "d", "1.15.0", "windows-x64", true},    // no release
      {"e", "e", "1.16.0", "linux-x64", true},      // current
      {"f", "f", "1.17.0", "linux-x64", true},      // newer than the release: current
      {"g", "g", "1.15.0", "linux-x64", false},     // offline
      {"h", "h", "1.16.1", "linux-arm64", true},    // to update, another version
  };
  struct Case {
    const char* name;
    std::string running;
    std::optional<std::vector<std::string>> node_ids;
    std::vector<std::string> staged;
    std::optional<std::string> own;
  };
  // No id list means the whole cluster. With a list, this node takes part only if it is named, so
  // "peers only" gives it no version. In the last case g is named but offline, so no peer is
  // staged while this node still gets 1.16.0.
  const std::vector<Case> cases = {
      {"every node", "1.15.71", std::nullopt, {"a", "h"}, "1.16.0"},
      {"this node current", "1.16.0", std::nullopt, {"a", "h"}, std::nullopt},
      {"peers only", "1.15.71", std::vector<std::string>{"h"}, {"h"}, std::nullopt},
      {"this node listed", "1.15.71", std::vector<std::string>{"self", "g"}, {}, "1.16.0"},
  };
  for (const auto& c : cases) {
    auto plan = plan_cluster_update(peers, "self", "linux-x64", c.running, releases, c.node_ids);
    std::vector<std::string> staged;
    for (const auto& t : plan.peers) staged.push_back(t.peer.node_id);
    EXPECT_EQ(staged, c.staged) << c.name;
    EXPECT_EQ(plan.own, c.own) << c.name;
    // These counts cover the whole cluster whatever ids were picked, which is why they are the
    // same in all four cases.
    EXPECT_EQ(plan.unknown, 2u) << c.name;
    EXPECT_EQ(plan.no_release, 1u) << c.name;
    EXPECT_EQ(plan.offline, 1u) << c.name;
    // Peers e and f make two; this node is the third when it already runs 1.16.0.
    EXPECT_EQ(plan.current, c.running == "1.16.0" ? 3u : 2u) << c.name;
  }
  auto plan = plan_cluster_update(peers, "self", "linux-x64", "1.15.71", releases, std::nullopt);
  // The second staged peer is h on linux-arm64, which gets the version of its own platform and not
  // 1.16.0.
  EXPECT_EQ(plan.peers[1].version, "1.16.2");
  // The notes come in a fixed order, and nodes that are current get none.
  EXPECT_EQ(update_skip_notes(plan),
            (std::vector<std::string>{"1 offline node(s) skipped", "2 node(s) that reported no version or platform skipped",
                                      "1 node(s) with no signed release for their platform skipped"}));
}

// Peers that answer after their own delay, with their own outcome; commits are recorded.
class FakePeers final : public PeerUpdates {
 public:
  struct Answer {
    std::chrono::milliseconds delay{0};
    std::optional<Result<std::string>> outcome;
  };
  std::vector<Peer> list;
  // Needs an entry for each peer that will be asked, since a missing one makes at() throw. A peer
  // that must not be asked can simply be left out.
  std::map<std::string, Answer> answers;
  std::set<std::string> unreachable;  // their commit cannot be sent
  // Asked is filled when staging starts, so it follows the order of the requests; committed holds
  // only signals that were delivered.
  std::vector<std::string> asked, committed;
  std::set<std::string> updating;      // marked in this node's status now
  std::set<std::string> marked_while_staging, marked_at_commit;

  std::optional<std::string> own_node_id() const override { return "self"; }
  std::vector<Peer> peers() const override { return list; }
  void sync_settings(const RemoteUpdateSettings&) override {}
  asio::awaitable<std::optional<Result<std::string>>> self_update_on(std::string id, std::string, std::optional<std::string>,
                                                                     bool, bool defer) override {
    // Each peer must be told to hold its restart until the commit; otherwise it would go down
    // while others are still downloading.
    EXPECT_TRUE(defer);
    asked.push_back(id);
    if (updating.contains(id)) marked_while_staging.insert(id);
    // The reference is still used after the wait. That holds because map entries do not move and
    // the tests change the answers only between runs.
    const Answer& a = answers.at(id);
    // The timer runs on the caller's executor without blocking it, so the delays of several peers
    // overlap on one thread.
    asio::steady_timer t(co_await asio::this_coro::executor, a.delay);
    co_await t.async_wait(asio::use_awaitable);
    co_return a.outcome;
  }
  asio::awaitable<Result<void>> commit_on(std::string id) override {
    // Recorded before the check for unreachable peers, so a signal that fails still shows whether
    // the peer was marked at that moment.
    if (updating.contains(id)) marked_at_commit.insert(id);
    if (unreachable.contains(id)) co_return fail("peer not connected");
    committed.push_back(id);
    co_return Result<void>{};
  }
  void announce_activity(const NodeActivity&) override {}
  std::vector<PeerActivity> peer_activity_snapshot() const override { return {}; }
  void mark_updating(const std::string& id, bool on) override {
    if (on) updating.insert(id);
    else updating.erase(id);
  }
};

class ClusterUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    services_->blocking = &pool_;
    services_->tasks = io_.get_executor();
    services_->running_version = "1.16.0";  // this node is current
    services_->platform = "linux-x64";
    services_->restart_delay = std::chrono::milliseconds(0);
    // The services share the same FakePeers object as the test, so peers and answers set after
    // SetUp are the ones the run sees.
    services_->peers = peers_;
    manifest_.version = "1.16.0";
    // Adds the daemon and the client in one version, the pair a platform needs to count as having
    // a release.
    for (auto p : {"linux-x64"}) {
      for (auto kind : {update::ArtifactKind::daemon, update::ArtifactKind::cli})
        manifest_.artifacts.push_back(testing::verified(testing::signed_artifact(kind, p, "f", "x", "1.16.0")));
    }
  }
  struct Ack {
    // Empty for messages about the whole cluster, otherwise the peer the message is about.
    std::optional<std::string> node;
    bool ok;
    std::string message;
  };
  std::vector<Ack> run(std::optional<std::vector<std::string>> node_ids = std::nullopt) {
    // Subscribes before the update starts, so the opening message is collected too.
    auto acks = services_->state->acks.subscribe();
    bool done = false;
    io_.restart();  // a context that ran out of work stays stopped
    asio::co_spawn(io_, [&]() -> asio::awaitable<void> {
      co_await drive_cluster_update(services_, "http://127.0.0.1:9/manifest.json", std::nullopt, false, manifest_, node_ids);
      done = true;
    }, asio::detached);
    // Runs the context in slices of 5 ms until the update reports its end, and gives up after 10
    // seconds so that a hang becomes a failed check. A slice can also end early when the context
    // has no work of its own, for instance while a job sits on the pool, hence the restart each
    // time.
    for (auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !done && std::chrono::steady_clock::now() < limit;) {
      io_.restart();
      io_.run_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(done);
    std::vector<Ack> out;
    for (auto r = acks.try_recv(); r.message; r = acks.try_recv())
      out.push_back({r.message->node_id, r.message->ok, r.message->message});
    return out;
  }

  // The context and the pool come first so that they are destroyed last: the services below hold a
  // pointer to the pool and an executor of the context.
  asio::io_context io_;
  asio::thread_pool pool_{1};
  std::shared_ptr<FakePeers> peers_ = std::make_shared<FakePeers>();
  std::shared_ptr<NodeUpdateServices> services_ = std::make_shared<NodeUpdateServices>();
  update::VerifiedManifest manifest_;
};

TEST_F(ClusterUpdate, NodesStageTogetherReportInCompletionOrderAndRestartOnlyWhenStaged) {
  peers_->list = {{"slow", "slow", "1.15.0", "linux-x64", true},
                  {"fails", "fails", "1.15.0", "linux-x64", true},
                  {"fast", "fast", "1.15.0", "linux-x64", true},
                  {"lost", "lost", "1.15.0", "linux-x64", true}};
  // The delays of 0, 240, 400 and 600 ms put the peers in an order different from the list above,
  // so results reported in list order would fail.
  peers_->answers = {{"slow", {std::chrono::milliseconds(600), Result<std::string>(std::string("slow staged"))}},
                     {"fails", {std::chrono::milliseconds(240), Result<std::string>(fail("disk full"))}},
                     {"fast", {std::chrono::milliseconds(0), Result<std::string>(std::string("fast staged"))}},
                     {"lost", {std::chrono::milliseconds(400), Result<std::string>(std::string("lost staged"))}}};
  peers_->unreachable = {"lost"};
  const auto start = std::chrono::steady_clock::now();
  auto acks = run();
  // Staged at once: the whole run takes about the slowest peer (600 ms), not the sum (1240 ms).
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1100));
  // One opening message, four results, one summary and one restart signal that failed.
  ASSERT_EQ(acks.size(), 7u);
  EXPECT_EQ(acks[0].message,
            "Updating 4 node(s) to v1.16.0. Each node downloads first, then they restart together. The cluster finishes "
            "this on its own - you can close the app.");
  std::vector<std::optional<std::string>> order;
  for (std::size_t i = 1; i <= 4; ++i) order.push_back(acks[i].node);
  EXPECT_EQ(order, (std::vector<std::optional<std::string>>{"fast", "fails", "lost", "slow"}));
  EXPECT_FALSE(acks[2].ok);
  EXPECT_EQ(acks[2].message, "disk full");
  EXPECT_FALSE(acks[5].node);
  // The summary counts as a success although one peer failed, because others were staged and
  // restart.
  EXPECT_TRUE(acks[5].ok);
  // Four peers less the failed one make three. Lost is among them, since its signal is sent only
  // afterwards and its failure follows as a message of its own.
  EXPECT_EQ(acks[5].message,
            "1 node(s) failed to stage the update and keep their version - see the per-node results. 3 node(s) restart now.");
  EXPECT_EQ(acks[6].node, "lost");
  EXPECT_FALSE(acks[6].ok);
  EXPECT_EQ(acks[6].message,
            "Staged, but the restart signal did not reach the node (peer not connected). It discards the staged update "
            "after 15 minutes; run the update again.");
  EXPECT_EQ(peers_->committed, (std::vector<std::string>{"fast", "slow"}));
  // Each peer shows as updating from its staging until its restart signal, and no mark is left.
  EXPECT_EQ(peers_->marked_while_staging, (std::set<std::string>{"slow", "fails", "fast", "lost"}));
  // Fails is absent because it was not staged and so gets no restart signal.
  EXPECT_EQ(peers_->marked_at_commit, (std::set<std::string>{"slow", "fast", "lost"}));
  EXPECT_TRUE(peers_->updating.empty());
}

TEST_F(ClusterUpdate, NothingRestartsWhenEveryNodeFailsAndCurrentNodesAreNotAsked) {
  peers_->list = {{"a", "a", "1.15.0", "linux-x64", true}, {"b", "b", "1.16.0", "linux-x64", true}};
  // Peer b has no answer on purpose: it is current, and asking it would throw.
  peers_->answers = {{"a", {std::chrono::milliseconds(0), Result<std::string>(fail("Relay failed: timed out"))}}};
  auto acks = run();
  ASSERT_EQ(acks.size(), 3u);
  // Unlike the run with some staged peers, the summary is a failure here, since no node is left to
  // restart.
  EXPECT_FALSE(acks[2].ok);
  EXPECT_EQ(acks[2].message,
            "1 node(s) failed to stage the update and keep their version - see the per-node results. 0 node(s) restart now.");
  EXPECT_EQ(peers_->asked, (std::vector<std::string>{"a"}));
  EXPECT_TRUE(peers_->committed.empty());
  EXPECT_TRUE(peers_->updating.empty());

  peers_->list = {{"b", "b", "1.16.0", "linux-x64", true}, {"c", "c", "1.15.0", "linux-x64", false}};
  // Picks just the offline peer, so there is nothing to stage. The run ends after a single
  // message, which carries the skip note in brackets.
  acks = run(std::vector<std::string>{"c"});
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].message,
            "The selected nodes already run the signed release for their platform (newest v1.16.0) (1 offline node(s) "
            "skipped).");
}

TEST(UpdateActivity, TheClockOnlyMovesForwardAndThePendingCellClears) {
  UpdateState state;
  struct Step {
    std::int64_t at, previous, now;
  };
  // The steps share one state, so their order matters. Each returns the value before it and the
  // larger of the old and new times: 50 after 100 leaves 100, and 160 moves it on.
  for (const auto& s : std::vector<Step>{{100, 0, 100}, {100, 100, 100}, {50, 100, 100}, {160, 100, 160}}) {
    auto step = state.note_user_active(s.at);
    EXPECT_EQ(step.previous, s.previous) << s.at;
    EXPECT_EQ(step.now, s.now) << s.at;
  }
  EXPECT_EQ(state.last_user_active(), 160);
  state.set_pending_update("1.16.0");
  EXPECT_EQ(state.pending_update(), "1.16.0");
  state.set_pending_update(std::nullopt);
  EXPECT_FALSE(state.pending_update());
}

}  // namespace
}  // namespace wendro::daemon::node_update
