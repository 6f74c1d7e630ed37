/*
 * Exercises the holder's building blocks directly, without a running holder: the output ring, hop
 * timings, the deadline and back-pressure state, the input queue, grace conversion and the kill of
 * a child's tree. Output is addressed by its byte offset in the whole stream, so ring reads,
 * timing marks and the sent position can be compared with each other. Attachments and spawned
 * children carry numbers, and calls with an outdated number must leave the state alone. Time is
 * mostly passed in or compared as values; the kill test alone starts real processes and waits for
 * them.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "daemon/pty_holder/holder/hop_timing.hpp"
#include "daemon/pty_holder/daemon_side/link.hpp"
#include "daemon/pty_holder/holder/output_ring.hpp"
#include "daemon/pty_holder/holder/state.hpp"
#include "tests/support/process_end.hpp"
#include "util/platform/process/process.hpp"

namespace wendro::daemon::pty_holder {
namespace {
using namespace std::chrono_literals;

// Byte i is the letter for stream offset from + i, so a piece cut from the middle of a stream can
// be rebuilt on its own: pattern(3, 9) is "jkl", the same as bytes 9 to 11 of pattern(12).
std::string pattern(std::size_t n, std::size_t from = 0) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (from + i) % 26);
  return s;
}

TEST(OutputRing, KeepsTheNewestBytesAndCountsWhatItDropped) {
  OutputRing one_chunk;
  one_chunk.append(pattern(5'000'000));
  // 5,000,000 bytes less the 4,194,304 kept leaves 805,696 dropped, which is also the offset of
  // the oldest byte still held, even when a single append exceeds the limit.
  EXPECT_EQ(one_chunk.start(), 805'696u);
  EXPECT_EQ(one_chunk.size(), 4'194'304u);
  EXPECT_EQ(one_chunk.read(0, 3).second, pattern(3, 805'696));

  OutputRing nearly_full;
  nearly_full.append(pattern(4'194'000));
  nearly_full.append(pattern(1'000, 4'194'000));
  // The second append overfills the ring by 4,195,000 - 4,194,304 = 696 bytes, and just those are
  // dropped, not the whole first chunk.
  EXPECT_EQ(nearly_full.start(), 696u);
  EXPECT_EQ(nearly_full.end(), 4'195'000u);
}

TEST(OutputRing, ReadsClampAndFollowTheWrapAround) {
  OutputRing ring(10);
  ring.append(pattern(8));
  ring.append(pattern(6, 8));  // wraps: holds offsets 4..13
  struct Case {
    std::uint64_t from;
    std::size_t max;
    std::uint64_t offset;
    std::string bytes;
  } cases[] = {
      {0, 100, 4, pattern(10, 4)},   // below the start: from the start
      {9, 3, 9, pattern(3, 9)},      // across the storage's end
      {14, 10, 14, ""},              // at the end
      {99, 10, 14, ""},              // beyond the end
      {5, 0, 5, ""},                 // nothing asked
  };
  for (const auto& c : cases) {
    // The returned offset is where the bytes really begin, which differs from the one asked for
    // when the read was clamped; a caller has to continue from it.
    auto [offset, bytes] = ring.read(c.from, c.max);
    EXPECT_EQ(offset, c.offset) << c.from;
    EXPECT_EQ(bytes, c.bytes) << c.from;
  }
}

TEST(HopTiming, SamplesEachChunkFromItsOwnReadTime) {
  HopStats hops;
  auto t0 = std::chrono::steady_clock::time_point{};
  for (int i = 1; i <= 10; ++i) hops.record_output_produced(static_cast<std::uint64_t>(i) * 100, t0 + i * 1ms);
  // One send up to offset 1000 completes all ten marks. Each keeps its own read time: the first
  // waited 20 - 1 = 19 ms and the last 20 - 10 = 10 ms, stored in microseconds.
  hops.record_output_sent(1000, t0 + 20ms);
  auto out = hops.out();
  ASSERT_EQ(out.filled(), 10u);
  EXPECT_EQ(out.sample(0), 19'000u);
  EXPECT_EQ(out.sample(9), 10'000u);

  HopStats many;
  for (int i = 0; i < 2000; ++i) many.record_input_received(1, t0);
  // Nothing takes these marks, so the pending list stops at its bound of 1024 instead of growing
  // with the input.
  EXPECT_EQ(many.in().pending(), 1024u);

  HopHalf half;
  for (int i = 0; i < 600; ++i) {
    half.mark(static_cast<std::uint64_t>(i), t0);
    // Each mark is taken at once, so the samples, not the pending marks, reach their bound. Of 600
    // samples 512 stay, and the next write position is 600 - 512 = 88.
    half.take_up_to(static_cast<std::uint64_t>(i), t0 + 2h);
  }
  EXPECT_EQ(half.filled(), 512u);
  EXPECT_EQ(half.total(), 600u);
  EXPECT_EQ(half.next(), 88u);
  // Two hours are 7,200,000,000 microseconds, more than 32 bits hold, so the sample stays at the
  // maximum instead of wrapping to a small, believable value.
  EXPECT_EQ(half.sample(0), 4'294'967'295u);
}

TEST(HolderState, DeadlinesFollowTheChildAndTheDaemon) {
  HolderState state(Uuid::v4());
  EXPECT_EQ(state.deadline(), state.started_at + 60s);
  // Attaching without starting a child does not extend the first 60 seconds. The returned number
  // identifies this attachment in later calls.
  auto first = state.attach_daemon();
  EXPECT_EQ(state.deadline(), state.started_at + 60s);  // however often daemons attach
  auto second = state.attach_daemon();
  state.detach_daemon(first);  // stale: a newer daemon is attached
  EXPECT_TRUE(state.attached);
  state.detach_daemon(second);
  EXPECT_FALSE(state.attached);

  state.child_state = holder::HeldChildState{holder::HeldChildState::Running{}};
  // A running child keeps the holder alive with no daemon attached; that is what lets a session
  // outlast its daemon.
  EXPECT_FALSE(state.deadline());
  state.child_state = holder::HeldChildState{holder::HeldChildState::Exited{0}};
  // The 900 seconds count from the detach, and an attached daemon lifts the deadline again.
  EXPECT_EQ(state.deadline(), state.detached_at + 900s);
  state.attach_daemon();
  EXPECT_FALSE(state.deadline());
}

TEST(HolderState, TerminateWhileIdleEndsTheHolderWithoutAChild) {
  HolderState state(Uuid::v4());
  EXPECT_FALSE(state.finished());
  // No child exists to report an exit or close its output, so terminating sets both flags itself;
  // finished() turns true without any later event.
  state.terminate_child();
  EXPECT_EQ(state.child_state, (holder::HeldChildState{holder::HeldChildState::Exited{}}));
  EXPECT_TRUE(state.output_ended);
  EXPECT_TRUE(state.exit_reported);
  EXPECT_TRUE(state.finished());
}

TEST(HolderState, EventsOfAReplacedChildChangeNothing) {
  HolderState state(Uuid::v4());
  state.spawn_generation = 2;
  state.child_state = holder::HeldChildState{holder::HeldChildState::Running{}};
  // Generation 1 was replaced by 2, so its late exit is refused and its end of output ignored; the
  // same exit code under generation 2 is recorded.
  EXPECT_FALSE(state.record_child_exit(1, 3));
  state.mark_output_ended(1);
  EXPECT_TRUE(state.child_state.running());
  EXPECT_FALSE(state.output_ended);
  EXPECT_TRUE(state.record_child_exit(2, 3));
  EXPECT_EQ(state.child_state, (holder::HeldChildState{holder::HeldChildState::Exited{3}}));
}


TEST(HolderState, TheReaderWaitsOnlyWhileAnAttachedDaemonWouldLoseUnsentOutput) {
  constexpr std::size_t kRead = 65536;
  HolderState state(Uuid::v4());
  const std::string chunk(kRead, 'x');
  auto fill_ring = [&] {
    for (std::uint64_t n = 0; n < state.ring.limit() / kRead; ++n) state.append_output(chunk, MonoTime{});
  };
  fill_ring();
  EXPECT_TRUE(state.has_room(kRead)) << "a detached holder keeps reading and drops the oldest";

  const auto daemon = state.attach_daemon();  // sent from the ring's end on
  EXPECT_TRUE(state.has_room(kRead));
  fill_ring();
  EXPECT_FALSE(state.has_room(kRead)) << "a whole ring is unsent";
  // Moves the sent position to one read past the ring's oldest byte. The unsent part is then the
  // limit less kRead, so one more read overwrites nothing unsent.
  state.note_sent(daemon, state.ring.end() - state.ring.limit() + kRead);
  EXPECT_TRUE(state.has_room(kRead)) << "one read fits again";

  const auto newer = state.attach_daemon();
  fill_ring();
  state.note_sent(daemon, state.ring.end());  // the replaced connection's pump counts for nothing
  EXPECT_FALSE(state.has_room(kRead));
  // With the newest daemon gone nobody is owed the unsent bytes, so the reader may go on and
  // overwrite them.
  state.detach_daemon(newer);
  EXPECT_TRUE(state.has_room(kRead));
}
TEST(PtyInputQueue, AFullQueueRefusesAndAClosedOneIsGone) {
  auto id = Uuid::v4();
  BoundedQueue<std::string> queue(2);
  EXPECT_TRUE(try_queue_pty_input(queue, "a", id));
  EXPECT_TRUE(try_queue_pty_input(queue, "b", id));
  auto full = try_queue_pty_input(queue, "c", id);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().to_string(), "session " + id.to_string() + " PTY input is backlogged; retry shortly");
  // Takes out "a", which frees one of the two places; the queue then holds "b" and "d" in that
  // order.
  queue.try_pop();
  EXPECT_TRUE(try_queue_pty_input(queue, "d", id));
  EXPECT_EQ(*queue.try_pop(), "b");
  EXPECT_EQ(*queue.try_pop(), "d");  // the refused input was not kept
  queue.close();
  EXPECT_EQ(try_queue_pty_input(queue, "e", id).error().to_string(), "session " + id.to_string() + " PTY writer is gone");
}

TEST(HolderLink, GracePeriodsBecomeWholeMillisecondsSaturating) {
  EXPECT_EQ(grace_millis(2s), 2000u);
  // 5,000,000 seconds are 5,000,000,000 ms, above the 32-bit maximum, so the longest grace that
  // fits is used.
  EXPECT_EQ(grace_millis(std::chrono::seconds(5'000'000)), 4'294'967'295u);
}

// A shell with a background job, as a held child's tree; the job's pid is read from its output.
std::pair<platform::Child, pid_t> shell_with_job() {
  platform::ProcessOptions o{.program = "/bin/sh",
                             .args = {"-c", "sleep 100 & echo $!; wait"},
                             .out = platform::Stdio::pipe(),
                             .err = platform::Stdio::null()};
  o.new_session = true;
  auto child = platform::spawn(o);
  EXPECT_TRUE(child) << child.error().to_string();
  std::string line;
  // Reading stops at the newline. Waiting for end of file would block until the sleep ends,
  // because the background job holds the pipe's write end too.
  char c = 0;
  while (::read(child->out().get(), &c, 1) == 1 && c != '\n') line.push_back(c);
  pid_t job = 0;
  std::from_chars(line.data(), line.data() + line.size(), job);
  EXPECT_GT(job, 0) << line;
  return {std::move(*child), job};
}

// Once the held child was reaped its pid number may be given to another process: the kill then
// leaves that process's tree alone. A live shell stands for the process given the number.
TEST(HeldChild, KillsTheTreeOfItsLiveChildButNotWhatAReapedChildsPidNames) {
  auto ended = platform::spawn({.program = "/bin/true"});
  ASSERT_TRUE(ended);
  HeldChild reaped;
  // The duplicate is made before the wait and is owned by the HeldChild. It keeps referring to the
  // ended process, whatever its pid number is given to later.
  reaped.pidfd.reset(::fcntl(ended->pidfd(), F_DUPFD_CLOEXEC, 3));
  ASSERT_TRUE(ended->wait());
  auto [other, other_job] = shell_with_job();
  // From here the two fields disagree: pid names a live shell, pidfd a process already reaped. The
  // kill has to go by the pidfd.
  reaped.pid = other.pid();
  reaped.kill_tree();
  auto still = other.wait_for(200ms);
  ASSERT_TRUE(still);
  EXPECT_FALSE(*still) << "the reaped child's kill reached the process given its pid";
  EXPECT_FALSE(wendro::testing::ends_within(other_job, 100ms));

  HeldChild live;
  // Now pid and pidfd name the same live shell. The job's end shows that the kill reaches
  // descendants, and the shell's status shows that it died of SIGKILL.
  live.pid = other.pid();
  live.pidfd.reset(::fcntl(other.pidfd(), F_DUPFD_CLOEXEC, 3));
  live.kill_tree();
  EXPECT_TRUE(wendro::testing::ends_within(other_job, 5s));
  auto status = other.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
}

}  // namespace
}  // namespace wendro::daemon::pty_holder
