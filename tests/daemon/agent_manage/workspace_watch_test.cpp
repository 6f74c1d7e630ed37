// The watch of an agent's shared workspace folder: the first watch lists the folder, a change
// later is listed after its quiet moment, one watcher per agent, none for agents whose folder is
// not theirs to list here, and a stopped watcher ends.

#include <fstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "daemon/agent/workspace/sync/watch.hpp"
#include "daemon/db/agents/workspace_files.hpp"
#include "daemon/db/engine/tables/row_columns.hpp"
#include "tests/support/eventually.hpp"

namespace wendro::daemon::agent {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs watch_shared_agent_workspace against a real temporary folder and database, with the event
// loop on a thread of its own and a two-thread pool for blocking work. The tests stay on the main
// thread: agent() stores a row, watch() runs the coroutine on the loop and waits for it, and
// listed() reads back what reached the database. SetUp fills the services before the loop thread
// starts, and TearDown stops and joins the loop, then joins the pool, before the folder is
// deleted.
class WorkspaceWatchTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("workspace-watch-" + Uuid::v4().to_string());
    fs::create_directories(root_ / "ws");
    std::ofstream(root_ / "ws" / "a.txt") << "a";
    auto opened = db::open_database(root_ / "data.sqlite3");
    ASSERT_TRUE(opened);
    auto s = std::make_shared<AgentServices>();
    s->db = *opened;
    s->blocking = &pool_;
    s->loop = io_.get_executor();
    services_ = s;
    runner_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    work_.reset();
    io_.stop();
    runner_.join();
    pool_.join();
    fs::remove_all(root_);
  }
  db::AgentInfoRow agent(AgentWorkspaceKind kind, std::optional<std::string> pin = std::nullopt) {
    db::AgentSettingsRow settings;
    settings.pinned_node_id = std::move(pin);
    auto created = db::create_agent(*services_->db, {.title = "a", .settings = settings, .workspace_kind = kind,
                                                     .workspace_dir = (root_ / "ws").string()});
    EXPECT_TRUE(created);
    return *created;
  }
  // get() blocks the test thread until the coroutine has finished on the loop thread, so this must
  // not be called from the loop itself, which would then wait for its own work.
  void watch(const db::AgentInfoRow& row) {
    asio::co_spawn(io_, watch_shared_agent_workspace(services_, row), asio::use_future).get();
  }
  std::vector<std::string> listed(const db::AgentInfoRow& row) {
    std::vector<std::string> out;
    auto guard = db::lock_db(services_->db->reader());
    if (!guard) return out;
    auto entries = db::query_agent_workspace_entries(guard->conn(), row.id);
    if (entries)
      for (const auto& e : *entries) out.push_back(e.path);
    return out;
  }

  fs::path root_;
  asio::io_context io_;
  // Keeps run() from returning while the loop has nothing to do, which could otherwise happen
  // before the first watch.
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  asio::thread_pool pool_{2};
  std::thread runner_;
  // Declared last, so this reference is dropped first, while the pool and the loop it points at
  // still exist.
  std::shared_ptr<AgentServices> services_;
};

TEST_F(WorkspaceWatchTest, ChangesAreListedAfterTheFirstWatch) {
  const auto row = agent(AgentWorkspaceKind::Dedicated);
  const Uuid id = *Uuid::parse(row.id);
  watch(row);
  EXPECT_EQ(listed(row), std::vector<std::string>{"a.txt"});  // the first watch lists the folder
  EXPECT_TRUE(services_->workspace_watchers->running(id));
  watch(row);  // one watcher is enough
  fs::create_directories(root_ / "ws" / "sub");
  std::ofstream(root_ / "ws" / "sub" / "b.txt") << "b";
  // The three entries are a.txt, the folder sub and sub/b.txt, so a folder counts as an entry too.
  EXPECT_TRUE(test_support::eventually([&] { return listed(row).size() == 3; }, 20s, "the new file listed",
                                       [&] { return std::to_string(listed(row).size()) + " entries"; }));
  EXPECT_TRUE(services_->workspace_watchers->stop(id));
  EXPECT_FALSE(services_->workspace_watchers->running(id));
}

TEST_F(WorkspaceWatchTest, FoldersThatAreNotTheAgentsHereAreNotWatched) {
  // The third agent is Dedicated like the one in the test above, so the pin to a random node id is
  // what keeps it unwatched.
  const std::vector<db::AgentInfoRow> rows = {agent(AgentWorkspaceKind::Common), agent(AgentWorkspaceKind::Project),
                                              agent(AgentWorkspaceKind::Dedicated, Uuid::v4().to_string())};
  for (const auto& row : rows) {
    watch(row);
    EXPECT_FALSE(services_->workspace_watchers->running(*Uuid::parse(row.id)));
    // ws holds a.txt, so the list is not empty merely because the folder has nothing in it.
    EXPECT_TRUE(listed(row).empty());
  }
}

}  // namespace
}  // namespace wendro::daemon::agent
