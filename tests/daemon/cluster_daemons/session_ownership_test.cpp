// The owner's periodic word on which sessions it runs: a peer that kept the record of a session
// whose removal it missed drops it at the owner's next announcements, with no link-up between;
// a standalone daemon sends none.

#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include "tests/daemon/cluster_daemons/cluster_daemons.hpp"

namespace wendro::daemon::process_test {
namespace {

// An environment entry the daemons started meanwhile inherit; gone again at the end.
class EnvFor {
 public:
  EnvFor(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~EnvFor() { ::unsetenv(name_); }
  EnvFor(const EnvFor&) = delete;
  EnvFor& operator=(const EnvFor&) = delete;

 private:
  const char* name_;
};

constexpr std::string_view kStarted = "session ownership announcements started";
constexpr std::string_view kPruned = "pruning phantom session absent from owner's consecutive announces";
const std::string kOwnershipLog = "info,wendro_daemon::start_phases=debug,wendro_daemon::session::cluster=debug";

TEST_F(ClusterDaemons, APeerThatMissedARemovalDropsThePhantomAtTheOwnersNextAnnouncements) {
  log_filter_ = kOwnershipLog;
  // Long enough that the phantom is seen before two announcements have gone by.
  EnvFor every("WENDRO_TEST_OWNERSHIP_EVERY_MS", "4000");
  write_cluster(2);
  std::vector<pid_t> pids;
  {
    // Node 1's session removals stay in its own state: node 2 misses them.
    EnvFor keep("WENDRO_TEST_KEEP_REMOVALS_HERE", "1");
    pids.push_back(start_node(0));
  }
  pids.push_back(start_node(1));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(wait_for_log(i + 1, "cluster mode enabled")) << slurp(stderr_of(i + 1));
    ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "1"; }, 60s,
                                         "the peer linked"))
        << slurp(stderr_of(i + 1));
    EXPECT_EQ(count_in_log(i, kStarted), 1u) << slurp(stderr_of(i + 1));
  }

  const std::string session = open_session(0, "doomed", "sleep 600");
  ASSERT_FALSE(session.empty());
  ASSERT_TRUE(test_support::eventually([&] { return lists(1, session); }, 30s, "the session listed on node 2"));
  const std::size_t link_ups = count_in_log(1, "connected to peer (");

  auto owner = client_of(0);
  owner->send_text(R"({"type":"kill_session","session_id":")" + session + R"("})");
  ASSERT_TRUE(owner->next_of_type("session_killed")) << slurp(stderr_of(1));
  ASSERT_TRUE(test_support::eventually([&] { return !lists(0, session); }, 30s, "the session gone on its owner"));
  EXPECT_TRUE(lists(1, session)) << "node 2 missed the removal and keeps the session";

  // Two announcements without it, a period apart, and node 2 drops it.
  EXPECT_TRUE(wait_for_log(2, kPruned, 30s)) << slurp(stderr_of(2));
  EXPECT_TRUE(test_support::eventually([&] { return !lists(1, session); }, 30s, "the phantom gone on node 2"))
      << slurp(stderr_of(2));
  EXPECT_EQ(count_in_log(1, "connected to peer ("), link_ups) << "no link-up came between";

  // The task stops with the node: both daemons end cleanly (the sanitizers find nothing left).
  for (int i = 0; i < 2; ++i) {
    ::kill(pids[i], SIGTERM);
    EXPECT_EQ(wait_exit(pids[i]), 0) << slurp(stderr_of(i + 1));
  }
}

TEST_F(DaemonProcess, AStandaloneDaemonSendsNoOwnershipAnnouncements) {
  log_filter_ = kOwnershipLog;
  EnvFor every("WENDRO_TEST_OWNERSHIP_EVERY_MS", "100");
  start(1);
  // The task would start with the other upkeep, before the port is served.
  ASSERT_TRUE(wait_for_log(1, "listening: ")) << slurp(stderr_of(1));
  EXPECT_EQ(slurp(stderr_of(1)).find(kStarted), std::string::npos) << slurp(stderr_of(1));
}

}  // namespace
}  // namespace wendro::daemon::process_test
