#include "daemon/startup/services.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stop_token>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <spdlog/sinks/ostream_sink.h>

#include "daemon/core/logging.hpp"
#include "tests/util/platform/temp_dir.hpp"
#include "util/platform/process/priority.hpp"

namespace wendro::daemon {
namespace {

TEST(ServerBroadcasts, ChannelsHaveTheirCapacities) {
  ServerBroadcasts b;
  std::vector<std::size_t> caps = {
      b.sessions_changed.capacity(), b.projects_changed.capacity(),  b.teams_changed.capacity(),
      b.tasks_changed.capacity(),    b.agent_events.capacity(),      b.forge_events.capacity(),
      b.report_events.capacity(),    b.knowledge_events.capacity(),  b.factory_events.capacity(),
      b.cluster_events.capacity(),   b.notes_changed.capacity(),     b.session_events.capacity(),
      b.plugin_events.capacity(),    b.remote_update_available.capacity(), b.time_sync_events.capacity(),
      b.preferences_changed.capacity()};
  EXPECT_EQ(caps, (std::vector<std::size_t>{16, 16, 16, 16, 64, 64, 64, 64, 512, 64, 64, 64, 16, 64, 4, 16}));
}

// Unreadable cluster preferences never stop the start: they start empty, with a warning unless
// the file is simply not there.
TEST(DaemonServices, ClusterPreferencesStartEmptyWhenUnreadable) {
  namespace fs = std::filesystem;
  platform::testing::TempDir temp;
  const fs::path& dir = temp.path();
  std::ostringstream log;
  install_log_sinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(log)}, LogFilter::parse("info"));
  const char* kWarning = "failed to load cluster preferences - starting empty";

  auto missing = create_daemon_services({}, dir);
  EXPECT_EQ(missing.cluster_preferences->preferences.updated_at, 0);
  EXPECT_EQ(log.str().find(kWarning), std::string::npos) << log.str();

  std::ofstream(dir / "cluster_preferences.json") << "{\"values\": {\"a\": 1}, \"updated_at\": 7}";
  EXPECT_EQ(create_daemon_services({}, dir).cluster_preferences->preferences.updated_at, 7);

  std::ofstream(dir / "cluster_preferences.json") << "{not json";
  auto damaged = create_daemon_services({}, dir);
  EXPECT_EQ(damaged.cluster_preferences->preferences.updated_at, 0);
  EXPECT_NE(log.str().find(kWarning), std::string::npos) << log.str();

  install_log_sinks({}, LogFilter::parse("off"));
}

// The facts learnt off the start path: the executable's hash, as 64 lowercase hex characters.
TEST(ProgramFacts, LearntFromTheRunningExecutable) {
  ProgramFacts facts;
  EXPECT_FALSE(facts.daemon_hash);
  learn_program_facts(facts);
  ASSERT_TRUE(facts.daemon_hash);
  EXPECT_EQ(facts.daemon_hash->size(), 64u);
  EXPECT_EQ(facts.daemon_hash->find_first_not_of("0123456789abcdef"), std::string::npos) << *facts.daemon_hash;
}

// The background form: its thread alone runs at the lowest priority (the daemon's own threads
// keep theirs), it learns the same facts, and a handle dropped early stops the hashing rather
// than waiting for it.
TEST(ProgramFacts, LearntInTheBackgroundAtTheLowestPriorityOfOneThread) {
  const int before = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  auto facts = std::make_shared<ProgramFacts>();
  learn_program_facts_in_background(facts).join();
  ASSERT_TRUE(facts->daemon_hash);
  ProgramFacts direct;
  learn_program_facts(direct);
  EXPECT_EQ(facts->daemon_hash, direct.daemon_hash);
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), before);

  int nice_seen = 0;
  std::jthread([&] {
    platform::lower_current_thread_priority();
    nice_seen = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  }).join();
  EXPECT_EQ(nice_seen, 19);
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), before);
}

// The daemon starts the background form with a wait of seconds: the facts come once it is
// over, and a daemon stopping during it is not held up by it (nor does it learn anything).
TEST(ProgramFacts, LearntAfterTheWaitAndNotAtAllWhenStoppedDuringIt) {
  auto facts = std::make_shared<ProgramFacts>();
  learn_program_facts_in_background(facts, std::chrono::milliseconds{50}).join();
  EXPECT_TRUE(facts->daemon_hash);

  auto stopped = std::make_shared<ProgramFacts>();
  const auto before = std::chrono::steady_clock::now();
  { auto handle = learn_program_facts_in_background(stopped, std::chrono::hours{1}); }
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds{10});
  EXPECT_FALSE(stopped->daemon_hash);
  EXPECT_FALSE(stopped->cli_version);
}

TEST(ProgramFacts, StopAskedForLeavesTheFactsUnlearnt) {
  platform::testing::TempDir temp;
  const auto file = temp.path() / "blob";
  std::ofstream(file) << std::string(300 * 1024, 'x');
  EXPECT_TRUE(file_sha256_hex(file));
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(file_sha256_hex(file, stop.get_token()));
  ProgramFacts facts;
  learn_program_facts(facts, stop.get_token());
  EXPECT_FALSE(facts.daemon_hash);
  EXPECT_FALSE(facts.cli_version);
}

}  // namespace
}  // namespace wendro::daemon
