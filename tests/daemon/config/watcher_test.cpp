// Hot reload: one reload per save, none for other files, a broken file keeps the configuration,
// and live settings reach their owners.

#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/config/file/save.hpp"
#include "daemon/config/file/watcher.hpp"

#include "load_support.hpp"
#include "tests/support/eventually.hpp"

namespace wendro::config::test {
namespace {

using namespace std::chrono_literals;

// A log sink that may be read while the reload thread writes.
class LockedSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Takes the mutex that base_sink holds while it logs, and returns a copy, so the caller can
  // search the text after the lock is released.
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 protected:
  // The base class calls this with mutex_ already held. Locking it again here would deadlock,
  // because std::mutex is not recursive.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    text_.append(buf.data(), buf.size());
  }
  void flush_() override {}

 private:
  std::string text_;
};

// Plays all four owners that a reload informs. The calls arrive on another thread than the test's,
// so each one takes the mutex, and tests must hold it when they read the fields directly.
struct Recorder : SandboxRegistry, ClusterNodeControl, AuthPeerExemptions, FeatureReconfigure {
  std::mutex mutex;
  int reloads = 0;
  std::vector<std::map<std::string, std::string>> sandboxes;
  // Keeps every call in order, and keeps an absent set apart from an empty one.
  std::vector<std::optional<std::set<Uuid>>> controllers;
  std::vector<std::string> reconnects;
  std::set<boost::asio::ip::address> exempt;

  void set_sandboxes(const std::map<std::string, std::string>& s) override {
    std::lock_guard l(mutex);
    sandboxes.push_back(s);
  }
  void set_controllers(const std::optional<std::set<Uuid>>& c) override {
    std::lock_guard l(mutex);
    controllers.push_back(c);
  }
  void spawn_reconnect_loop(const std::string& a) override {
    std::lock_guard l(mutex);
    reconnects.push_back(a);
  }
  void set_auth_peer_whitelist(const std::set<boost::asio::ip::address>& p) override {
    std::lock_guard l(mutex);
    exempt = p;
  }
  void reconfigure_features(const DaemonConfig&) override {
    std::lock_guard l(mutex);
    // Tests wait for this count and then read the other fields, so a reload has to tell the other
    // owners before it calls this one.
    ++reloads;
  }
  int reload_count() {
    std::lock_guard l(mutex);
    return reloads;
  }
};

class Watcher : public ConfigHome {
 protected:
  void SetUp() override {
    // The order matters: the sink comes first so that messages from the load on are captured, and
    // the state must be complete before the watcher receives it. The io thread starts last.
    sink_ = std::make_shared<LockedSink>();
    daemon::install_log_sinks({sink_}, daemon::LogFilter::parse("debug"));
    initial_ = load().config;
    state_.config = std::make_shared<SharedConfig>(initial_);
    state_.cluster_node = recorder_;
    state_.auth_limiter = recorder_;
    state_.sandboxes = recorder_;
    state_.features = recorder_;
    state_.plaintext_networks = std::make_shared<LivePlaintextNetworks>();
    before_watch();
    start_config_watcher(io_.get_executor(), pool_.get_executor(), config_path(), state_);
    thread_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    // The io thread is joined before the base class cleans up and before the members it uses are
    // destroyed. Destroying a std::thread that is still joinable would end the program.
    stop();
    ConfigHome::TearDown();
  }
  // Runs after the load, before the watch begins.
  virtual void before_watch() {}
  void stop() {
    // Dropping the guard is not enough while the watch still has an operation pending, so the
    // context is stopped as well. The joinable check makes a repeated call harmless.
    work_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // Waits (up to a generous deadline) for `done`; the deadline only keeps a broken build from
  // hanging.
  template <class F>
  bool eventually(F done) {
    return test_support::eventually(done, 10s);
  }
  // Long enough for a second settle window to pass: the watcher reads the real file system on
  // real time, and what is checked is that nothing more happens.
  static void quiet() { std::this_thread::sleep_for(kReloadSettle * 4); }

  void save(const DaemonConfig& c) { ASSERT_TRUE(save_config(config_path(), c)); }
  bool sink_has(std::string_view s) { return sink_->text().find(s) != std::string::npos; }

  std::shared_ptr<LockedSink> sink_;
  DaemonConfig initial_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  ReloadState state_;
  boost::asio::io_context io_;
  // Keeps run() from returning when no handler is pending. It is built from io_, so it must be
  // declared after it.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
  // With a single thread, jobs given to the pool run one after the other.
  boost::asio::thread_pool pool_{1};
  std::thread thread_;
};

TEST_F(Watcher, OneReloadPerSaveAndPortNeedsARestart) {
  DaemonConfig c = initial_;
  c.port = 9311;
  save(c);
  ASSERT_TRUE(eventually([&] { return recorder_->reload_count() == 1; }));
  // One save can raise several file events. The pause gives a second reload time to show up, which
  // would make the count 2.
  quiet();
  EXPECT_EQ(recorder_->reload_count(), 1);
  // The shared configuration takes the new port at once, although the log says that using it needs
  // a restart.
  EXPECT_EQ(state_.config->snapshot()->port, 9311);
  std::string log = sink_->text();
  EXPECT_NE(log.find("config.toml changed on disk - reloading"), std::string::npos);
  EXPECT_NE(log.find("config change: `port` changed - restart required for this to take effect old=9178 new=9311"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("config hot-reload complete"), std::string::npos);
  // Only settings that differ are reported.
  EXPECT_EQ(log.find("`token` changed"), std::string::npos);
}

TEST_F(Watcher, OtherFilesAndReadsDoNotReload) {
  // Both files lie in the same folder as config.toml, and one name even begins with it, so events
  // must be matched on the whole file name. Reading the file must not count as a change either.
  std::ofstream(config_path().parent_path() / "notes.txt") << "x";
  std::ofstream(config_path().parent_path() / "config.toml.tmp") << "x";
  ASSERT_TRUE(platform::read_file(config_path()));
  quiet();
  EXPECT_EQ(recorder_->reload_count(), 0);
  EXPECT_FALSE(sink_has("reloading"));
}

TEST_F(Watcher, BrokenFileKeepsTheConfigurationInForce) {
  std::string good = file_text();
  write_file("port = [\n");
  // A failed reload does not raise the count, so the log line is the only sign that the broken
  // file was seen.
  ASSERT_TRUE(eventually([&] { return sink_has("failed to reload config - keeping existing config"); }));
  EXPECT_EQ(*state_.config->snapshot(), initial_);
  EXPECT_EQ(recorder_->reload_count(), 0);

  // The failure must not end the watch: the next good save is still picked up.
  write_file(replaced(good, "port = 9178", "port = 9312"));
  ASSERT_TRUE(eventually([&] { return recorder_->reload_count() == 1; }));
  EXPECT_EQ(state_.config->snapshot()->port, 9312);
}

// An edit made between the load and the start of the watch raised no event: it is reloaded
// when the watch begins.
class WatcherAfterAnEdit : public Watcher {
 protected:
  // The line goes in front because a TOML key added at the end would belong to the last table
  // opened there.
  void before_watch() override { write_file("display_name = \"edited\"\n" + file_text()); }
};

TEST_F(WatcherAfterAnEdit, IsReloadedWhenTheWatchBegins) {
  ASSERT_TRUE(eventually([&] { return recorder_->reload_count() == 1; })) << sink_->text();
  EXPECT_EQ(state_.config->snapshot()->display_name, "edited");
  EXPECT_TRUE(sink_has("config.toml changed since it was loaded - reloading"));
}

TEST_F(Watcher, LiveSettingsReachTheirOwners) {
  DaemonConfig c = initial_;
  c.transport.plaintext_networks = {"10.0.0.7/8", "lan"};
  c.sandboxes = {{"alice", "box-1"}};
  c.cluster->peers = {"10.9.9.9:9179", "peer.example:9179"};
  c.cluster->controllers = std::vector<Uuid>{};
  save(c);
  ASSERT_TRUE(eventually([&] { return recorder_->reload_count() == 1; }));

  auto nets = state_.plaintext_networks->get();
  // Of the two entries "lan" is no network and is skipped; the other is stored with its host bits
  // cleared.
  ASSERT_EQ(nets.size(), 1u);
  EXPECT_EQ(nets[0], *parse_network_entry("10.0.0.0/8"));
  std::lock_guard l(recorder_->mutex);
  EXPECT_EQ(recorder_->sandboxes, (std::vector<std::map<std::string, std::string>>{{{"alice", "box-1"}}}));
  // Both peers get a reconnect loop, the host name included, but only the one given as an IP
  // address can enter the exemption set below.
  EXPECT_EQ(recorder_->reconnects, (std::vector<std::string>{"10.9.9.9:9179", "peer.example:9179"}));
  EXPECT_EQ(recorder_->exempt, (std::set{boost::asio::ip::make_address("10.9.9.9")}));
  ASSERT_EQ(recorder_->controllers.size(), 1u);
  // An empty list arrives as a set that is present and empty, not as an absent one.
  EXPECT_EQ(recorder_->controllers[0], std::set<Uuid>{});
}

TEST_F(Watcher, RemovingTheControllerListGivesAnAbsentSet) {
  DaemonConfig c = initial_;
  c.cluster->controllers = std::vector<Uuid>{Uuid::v4()};
  save(c);
  // The first reload must finish before the second save. Saved back to back, both changes could
  // settle into one reload and the count would not reach 2.
  ASSERT_TRUE(eventually([&] { return recorder_->reload_count() == 1; }));
  c.cluster->controllers.reset();
  save(c);
  ASSERT_TRUE(eventually([&] { return recorder_->reload_count() == 2; }));
  std::lock_guard l(recorder_->mutex);
  ASSERT_EQ(recorder_->controllers.size(), 2u);
  EXPECT_EQ(recorder_->controllers[1], std::nullopt);
}

TEST(WatcherStart, NoParentFolderDisablesReload) {
  boost::asio::io_context io;
  boost::asio::thread_pool pool{1};
  auto sink = std::make_shared<LockedSink>();
  daemon::install_log_sinks({sink}, daemon::LogFilter::parse("debug"));
  // A bare file name has no parent folder to watch. The io context is not run in this test, so
  // both refusals have to be logged during the call itself.
  start_config_watcher(io.get_executor(), pool.get_executor(), "config.toml", ReloadState{});
  start_config_watcher(io.get_executor(), pool.get_executor(), "/nonexistent-dir-xyz/config.toml", ReloadState{});
  std::string log = sink->text();
  EXPECT_NE(log.find("config path has no parent directory - config watcher disabled"), std::string::npos) << log;
  EXPECT_NE(log.find("failed to watch config directory - config hot-reload disabled"), std::string::npos) << log;
  // Takes this test's sink out again so that later tests do not log into it.
  daemon::install_log_sinks({}, daemon::LogFilter::parse("off"));
}

}  // namespace
}  // namespace wendro::config::test
