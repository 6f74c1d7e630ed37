// The fetch task of an agent's missing workspace files, with a stand-in for the transfer and a
// test clock: sources in their order, a pass per request, retries that back off while files
// stay missing, and one task per agent.

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <filesystem>

#include "daemon/agent/workspace/sync/fetches.hpp"
#include "daemon/db/agents/agents.hpp"

namespace wendro::daemon::agent {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// The order of sources is tested as a plain function, while the retry task runs for real on an
// io_context that the test drives by hand. The transfer hook stands in for the network and counts
// its calls, and the test clock decides when a back-off ends. A test therefore runs the loop until
// the task is asleep, checks the counts and the next deadline, then advances the clock.
TEST(WorkspaceFetchSources, RuntimeAndPinFirstThenLinkedPeers) {
  db::AgentInfoRow agent;
  agent.runtime_node_id = "b";
  agent.pinned_node_id = "z";  // not linked: left out
  EXPECT_EQ(workspace_fetch_sources(agent, {"a", "b", "me", "c"}, "me"), (std::vector<std::string>{"b", "a", "c"}));
  agent.runtime_node_id = "me";
  EXPECT_EQ(workspace_fetch_sources(agent, {"a"}, "me"), std::vector<std::string>{"a"});
}

class FetchTask : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ws-fetch-" + Uuid::v4().to_string());
    fs::create_directories(dir_);
    auto opened = db::open_database(dir_ / "data.sqlite3");
    ASSERT_TRUE(opened);
    auto s = std::make_shared<AgentServices>();
    s->db = *opened;
    s->blocking = &pool_;
    s->loop = io_.get_executor();
    s->clock = &clock_;
    s->this_node = "me";
    services_ = s;
    auto created = db::create_agent(*s->db, {.title = "a", .workspace_dir = (dir_ / "ws").string()});
    ASSERT_TRUE(created);
    agent_ = *Uuid::parse(created->id);
    // One pending row means one transfer call per pass, so transfers_ can be read as the number of
    // passes.
    ASSERT_TRUE(db::replace_agent_workspace_pending(*s->db, created->id, {{{"a.txt", false, 1, std::string(64, 'a'), false}, std::nullopt}}));
    hooks_->linked_peers = [] { return std::vector<std::string>{"peer"}; };
    hooks_->transfer = [this](Uuid agent, db::PendingWorkspaceFile file, std::vector<std::string> sources)
        -> asio::awaitable<Result<FileFetch>> {
      ++transfers_;
      last_sources_ = sources;
      // A failure leaves the row in place, which is what makes the task wait and try again.
      // Success has to delete the row as a real copy would, or the task would still find a file
      // missing.
      if (!peer_has_it_) co_return FileFetch::failed;
      if (auto r = db::delete_agent_workspace_pending_file(*services_->db, agent.to_string(), file.entry.path, std::nullopt); !r)
        co_return std::unexpected(r.error());
      co_return FileFetch::fetched;
    };
  }
  void TearDown() override {
    // Gives handlers that are still queued a chance to finish before the pool is joined and the
    // folder removed.
    io_.run_for(std::chrono::milliseconds(50));
    pool_.join();
    fs::remove_all(dir_);
  }
  // Runs the loop until the condition holds (or a few seconds pass).
  bool settle(const std::function<bool()>& done) {
    for (int i = 0; i < 100 && !done(); ++i) io_.run_for(std::chrono::milliseconds(10));
    return done();
  }

  asio::io_context io_;
  asio::thread_pool pool_{1};
  TestClock clock_;
  fs::path dir_;
  std::shared_ptr<const AgentServices> services_;
  Uuid agent_;
  // Shared by both starts in the test, since this object is what tells the second one that a task
  // is already running.
  std::shared_ptr<WorkspaceFetches> fetches_ = std::make_shared<WorkspaceFetches>();
  std::shared_ptr<WorkspaceFetchHooks> hooks_ = std::make_shared<WorkspaceFetchHooks>();
  int transfers_ = 0;
  bool peer_has_it_ = false;
  std::vector<std::string> last_sources_;
};

TEST_F(FetchTask, MissingFilesAreTriedAgainLaterThenTheTaskEnds) {
  start_workspace_fetch(services_, fetches_, hooks_, agent_);
  // One waiter on the clock means the pass is over and the task is asleep in its back-off.
  ASSERT_TRUE(settle([&] { return clock_.waiters() == 1; }));
  EXPECT_EQ(transfers_, 1);
  EXPECT_EQ(last_sources_, std::vector<std::string>{"peer"});
  EXPECT_EQ(*clock_.next_deadline() - clock_.now_steady(), std::chrono::seconds(30));

  // A second start while the task waits runs no second task.
  start_workspace_fetch(services_, fetches_, hooks_, agent_);
  // The second start left a request behind, so this one advance leads to two passes and the count
  // goes from 1 to 3.
  clock_.advance(std::chrono::seconds(30));
  ASSERT_TRUE(settle([&] { return transfers_ >= 3 && clock_.waiters() == 1; }));
  EXPECT_EQ(transfers_, 3) << "the pass after the wait, then the one asked for meanwhile";
  EXPECT_EQ(*clock_.next_deadline() - clock_.now_steady(), std::chrono::seconds(30)) << "a requested pass restarts the back-off";

  clock_.advance(std::chrono::seconds(30));
  ASSERT_TRUE(settle([&] { return transfers_ == 4 && clock_.waiters() == 1; }));
  // No pass was requested this time, so a second failure in a row doubles the wait from 30 to 60
  // seconds.
  EXPECT_EQ(*clock_.next_deadline() - clock_.now_steady(), std::chrono::seconds(60));

  peer_has_it_ = true;
  clock_.advance(std::chrono::seconds(60));
  ASSERT_TRUE(settle([&] { return transfers_ == 5; }));
  // The count reaches 5 as the transfer begins, before the row is deleted and the task ends. The
  // condition is never true, so the loop gets its full number of turns.
  settle([&] { return false; });  // let the task finish its pass
  // begin succeeds only when no task is registered for the agent, so it doubles as the check that
  // the old one has left.
  EXPECT_TRUE(fetches_->begin(agent_)) << "the task ended once nothing was missing";
  EXPECT_EQ(clock_.waiters(), 0u);
}

}  // namespace
}  // namespace wendro::daemon::agent
