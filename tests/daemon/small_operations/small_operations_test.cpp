// The small operations: the accounts usage reading looks into, the failed usage reply, the
// republish throttle of forge snapshots, a share link's error slot, the timer step error text,
// the holder hop metrics text and the task claims a failing holder poisons.

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "daemon/small_operations/cli_version.hpp"
#include "daemon/small_operations/hop_metrics.hpp"
#include "daemon/small_operations/small_operations.hpp"
#include "daemon/small_operations/task_claims.hpp"
#include "daemon/small_operations/usage_helpers.hpp"

namespace wendro::daemon::small_operations {
namespace {

// Checks small daemon helpers one by one: which accounts to read usage for, the usage error reply,
// a version read from program output, snapshot throttling, a share link's error slot, timer error
// text, metrics text and task claims. Most are given plain values and compared with exact results.
// The throttle and the claims keep state between calls, so the order of the steps in those tests
// is part of what they check. Time is passed in as a value, so the throttle test does not wait.
SessionInfo session_as(std::optional<std::string> user, std::optional<Uuid> node = std::nullopt) {
  SessionInfo s;
  s.run_as_user = std::move(user);
  s.node_id = node;
  return s;
}

// Names are trimmed and compared without case, and sessions come before agents, then the map, then
// the last list. "  build  " therefore gives "build", and the later BUILD and Build add nothing;
// "deploy" from the map likewise beats "Deploy". Blank or absent users are passed over, and so is
// a session on another node, while one on this node or on none counts.
TEST(UsageAccounts, EachAccountOnceInItsFirstSpellingRootNever) {
  const Uuid here = Uuid::v4(), elsewhere = Uuid::v4();
  AgentRecord agent;
  agent.run_as_user = "BUILD";
  AgentRecord no_user;
  auto accounts = collect_run_as_accounts(
      {session_as("  build  "), session_as("Root"), session_as("remote", elsewhere), session_as("mine", here),
       session_as(std::nullopt), session_as("   ")},
      {agent, no_user}, {{"a", "Build"}, {"b", "deploy"}}, {"ROOT", "Deploy", "extra"}, here);
  EXPECT_EQ(accounts, (std::vector<std::string>{"build", "mine", "deploy", "extra"}));
}

// An absent request id leaves its key out of the JSON altogether; it is not written as null.
TEST(UsageAccounts, AFailedRequestIsAnsweredUsageError) {
  EXPECT_EQ(to_json(usage_error_reply(std::nullopt, "no usage")), R"({"type":"usage_error","message":"no usage"})");
  EXPECT_EQ(to_json(usage_error_reply("r1", "no usage")),
            R"({"type":"usage_error","message":"no usage","request_id":"r1"})");
}

// The output is taken as words across all lines, so a line break before "version 2.0.0" does not
// matter. Output of blanks alone has no last word and gives no version.
TEST(CliVersion, TheLastWordPrinted) {
  struct Case {
    std::string output;
    std::optional<std::string> version;
  } cases[] = {
      {"wendro 1.2.3\n", "1.2.3"},
      {"wendro 1.2.3 \r\n", "1.2.3"},
      {"1.2.3", "1.2.3"},
      {"wendro\nversion 2.0.0\n", "2.0.0"},
      {" \n\t", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(version_from_output(c.output), c.version) << c.output;
}

// Each step works on the stamp the previous one left. The forced publish at 20 s restarts the five
// minutes, so 319.9 s is still too early and 320 s is due.
TEST(SnapshotPublish, DueOnceEveryFiveMinutesUnlessForced) {
  using namespace std::chrono;
  // A fixed point, not the present time, so the results do not depend on when the test runs.
  const auto t0 = steady_clock::time_point{} + hours(1);
  // With no stamp yet, the first call is due without force.
  std::optional<steady_clock::time_point> stamp;
  struct Step {
    steady_clock::duration after;  // since t0
    bool force, due;
    steady_clock::duration stamp_after;  // the stamp afterwards, since t0
  } steps[] = {
      {seconds(0), false, true, seconds(0)},
      {seconds(10), false, false, seconds(0)},
      {seconds(20), true, true, seconds(20)},
      {milliseconds(319'900), false, false, seconds(20)},
      {seconds(320), false, true, seconds(320)},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(snapshot_publish_due(stamp, s.force, t0 + s.after), s.due) << duration_cast<milliseconds>(s.after).count();
    // A step that is not due must leave the stamp alone; moving it would put off the next publish
    // each time someone asked.
    EXPECT_EQ(stamp, t0 + s.stamp_after);
  }
}

TEST(ShareLinkError, TheSlotHoldsTheLastTextOrNone) {
  ShareLinkErrorSlot slot;
  set_share_last_error(slot, "link lost");
  EXPECT_EQ(slot.text, "link lost");
  // An absent text clears the slot, so an old error does not outlive the link's recovery.
  set_share_last_error(slot, std::nullopt);
  EXPECT_EQ(slot.text, std::nullopt);
}

TEST(TimerStep, OnlyTheOutermostMessageIsShown) {
  Error e("disk I/O error");
  // Wraps the disk error in an outer message. The expected text shows that the inner one is left
  // out.
  e.context("reading the timers table");
  EXPECT_EQ(timer_step_error("start the timer", e), "failed to start the timer: reading the timers table");
}

TEST(HopMetrics, PerHopQuantilesThenCountsSessionsInOneOrder) {
  std::string out;
  // With no sessions nothing is written, not even the HELP and TYPE lines.
  write_hop_metrics(out, {});
  EXPECT_EQ(out, "");
  const auto a = *Uuid::parse("00000000-0000-4000-8000-00000000000a");
  const auto b = *Uuid::parse("00000000-0000-4000-8000-00000000000b");
  // In each group of four the first number is the sample count and the other three are the
  // quantiles 0.5, 0.95 and 1. The values all differ, so a mixed-up session, direction or quantile
  // would show.
  write_hop_metrics(out, {{a, {5, 10, 20, 30}, {6, 1, 2, 3}}, {b, {7, 11, 21, 31}, {8, 4, 5, 6}}});
  const std::string ida = a.to_string(), idb = b.to_string();
  std::string expected;
  // One pass for each direction: the quantiles of both sessions come first, then the counts of
  // both, so that the lines of a metric family stay together under their HELP and TYPE lines.
  for (auto [family, description, qa, qb, ca, cb] :
       {std::tuple{"wendro_pty_holder_hop_in_us", "Input frame decoded to PTY write returned", std::array{10, 20, 30},
                   std::array{11, 21, 31}, 5, 7},
        std::tuple{"wendro_pty_holder_hop_out_us", "PTY read returned to Output frame flushed to the daemon",
                   std::array{1, 2, 3}, std::array{4, 5, 6}, 6, 8}}) {
    // The tuple holds a C string; as a std::string it can be joined with +.
    const std::string f = family;
    expected += "# HELP " + f + " Terminal holder relay hop, " + description +
                ", microseconds over the last 512 samples.\n# TYPE " + f + " gauge\n";
    for (auto [id, q] : {std::pair{ida, qa}, {idb, qb}}) {
      expected += f + "{session=\"" + id + "\",quantile=\"0.5\"} " + std::to_string(q[0]) + "\n";
      expected += f + "{session=\"" + id + "\",quantile=\"0.95\"} " + std::to_string(q[1]) + "\n";
      expected += f + "{session=\"" + id + "\",quantile=\"1\"} " + std::to_string(q[2]) + "\n";
    }
    expected += "# HELP " + f + "_count Samples the holder took since it started.\n# TYPE " + f + "_count counter\n";
    expected += f + "_count{session=\"" + ida + "\"} " + std::to_string(ca) + "\n";
    expected += f + "_count{session=\"" + idb + "\"} " + std::to_string(cb) + "\n";
  }
  EXPECT_EQ(out, expected);
}

TEST(TaskClaims, AnExecutionIsClaimedOnceAndAFailedHolderPoisonsTheLock) {
  TaskExecutionClaims claims;
  const Uuid task = Uuid::v4();
  EXPECT_EQ(claims.try_claim(task), true);
  // A claim already held is an ordinary false, not an error; errors are kept for a poisoned lock.
  EXPECT_EQ(claims.try_claim(task), false);
  EXPECT_EQ(claims.release(task), true);

  // The callback throws while the claims are locked. The exception is caught inside the thread
  // because one that leaves a thread's function ends the whole program.
  std::thread holder([&] {
    try {
      (void)claims.with_claims([](std::set<Uuid>&) -> bool { throw std::runtime_error("holder failed"); });
    } catch (const std::runtime_error&) {
    }
  });
  // The calls below must come after the failure, so the thread has to be finished first.
  holder.join();
  // Once poisoned, claiming, asking and releasing all fail, although the task itself was released
  // before and nobody holds it.
  for (auto attempt : {claims.try_claim(task), claims.is_claimed(task), claims.release(task)}) {
    ASSERT_FALSE(attempt);
    EXPECT_EQ(attempt.error().to_string(), "task execution claim mutex poisoned");
  }
}

}  // namespace
}  // namespace wendro::daemon::small_operations
