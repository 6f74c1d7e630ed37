// The vault folder watcher on a real folder: a burst of writes is one notes_changed, a vault
// that is not enabled is not watched.

#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "daemon/config/daemon_config.hpp"
#include "daemon/notes_sync/vault_watcher.hpp"
#include "tests/daemon/notes_sync/sync_fixture.hpp"
#include "tests/support/eventually.hpp"

namespace wendro::notes_sync::testing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

class NotesVaultWatcher : public SyncTest {
 protected:
  void start() {
    config::DaemonConfig c;
    config::VaultSection off = vault;
    off.id = "off";
    off.enabled = false;
    off.local_dir = (tmp / "off").string();
    fs::create_directories(tmp / "off");
    c.vaults = {vault, off};
    shared = std::make_shared<config::SharedConfig>(std::move(c));
    state.notes_changed = [this](std::string id) {
      std::lock_guard lock(mutex);
      changed.push_back(std::move(id));
    };
    start_vault_watcher(ioc.get_executor(), shared, state);
    runner = std::thread([this] { ioc.run(); });
  }
  void TearDown() override {
    ioc.stop();
    if (runner.joinable()) runner.join();
    SyncTest::TearDown();
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return changed;
  }

  NotesSyncState state;
  std::shared_ptr<config::SharedConfig> shared;
  std::mutex mutex;
  std::vector<std::string> changed;
  asio::io_context ioc;
  asio::executor_work_guard<asio::io_context::executor_type> work{ioc.get_executor()};
  std::thread runner;
};

TEST_F(NotesVaultWatcher, ABurstOfChangesIsOneNotice) {
  start();
  // The watches are set up on the loop's thread: probe until one write is heard, then let that
  // batch end (real time: the quiet period must pass) and start afresh.
  // (Each probe is followed by more than the quiet period, or the probes would extend one batch.)
  for (int i = 0; i < 20 && seen().empty(); ++i) {
    write_local("probe.md", "p");
    std::this_thread::sleep_for(2 * kVaultChangeQuiet);
  }
  ASSERT_FALSE(seen().empty()) << "the watch was never set up";
  std::this_thread::sleep_for(2 * kVaultChangeQuiet);
  {
    std::lock_guard lock(mutex);
    changed.clear();
  }
  for (int i = 0; i < 5; ++i) write_local("sub/n" + std::to_string(i) + ".md", "x");
  write_local("../off/ignored.md", "x");
  ASSERT_TRUE(test_support::eventually([&] { return !seen().empty(); }, 5s, "a notice"));
  std::this_thread::sleep_for(2 * kVaultChangeQuiet);  // real time: a second notice would come after the quiet period
  EXPECT_EQ(seen(), std::vector<std::string>{"v1"});
}

}  // namespace
}  // namespace wendro::notes_sync::testing
