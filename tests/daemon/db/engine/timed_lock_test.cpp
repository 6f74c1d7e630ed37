// The timed lock: slow wait and hold reports, and poisoning by a failing holder.

#include <deque>
#include <stdexcept>
#include <thread>

#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::db {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;

// Readings are taken from the script in order; the last one repeats.
class ScriptedClock final : public MonotonicClock {
 public:
  // Replaces any readings left from an earlier script. The list must hold at least one, since
  // `now()` reads the front without checking.
  void script(std::initializer_list<std::chrono::nanoseconds> readings) { readings_.assign(readings); }
  std::chrono::nanoseconds now() const override {
    auto v = readings_.front();
    if (readings_.size() > 1) readings_.pop_front();
    return v;
  }

 private:
  // Starts with one reading so that a lock taken before any script, as in the poisoning tests,
  // still gets a time.
  mutable std::deque<std::chrono::nanoseconds> readings_{0ns};
};

struct TimedLockTest : ::testing::Test {
  ScriptedClock clock;
  LockSlot slot{Connection(), clock};
  LogCapture logs{{kLockTarget}};
};

TEST_F(TimedLockTest, HoldOfHalfASecondWarnsJustBelowDoesNot) {
  struct Case {
    std::chrono::nanoseconds held;
    bool warns;
  };
  // The limit itself warns: 500 ms does, 499.9 ms does not.
  for (Case c : {Case{500ms, true}, Case{499'900'000ns, false}, Case{2s, true}}) {
    logs.sink().clear();
    // start, end of the wait, acquired_at, release
    clock.script({0ns, 0ns, 0ns, c.held});
    { auto g = lock_db(slot); ASSERT_TRUE(g); }
    EXPECT_EQ(logs.sink().contains("slow database lock hold"), c.warns) << c.held.count();
  }
  // The sink is cleared at the top of each round, so what is left here comes from the 2 s case.
  EXPECT_TRUE(logs.sink().contains("held_ms=2000"));
}

TEST_F(TimedLockTest, WaitReportsTruncatedMillisecondsAndTheCaller) {
  // The wait is 1999.6 ms, which rounding would report as 2000. The release repeats the last
  // reading, so the hold is zero and adds no second line.
  clock.script({0ns, 1'999'600'000ns, 1'999'600'000ns});
  { auto g = lock_db(slot); ASSERT_TRUE(g); }
  auto lines = logs.sink().lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("slow database lock wait"), std::string::npos);
  EXPECT_NE(lines[0].find("waited_ms=1999"), std::string::npos);
  EXPECT_NE(lines[0].find("timed_lock_test.cpp:"), std::string::npos);
  EXPECT_EQ(lines[0].rfind("warning", 0), 0u);
}

TEST_F(TimedLockTest, FailureWhileHoldingPoisonsEveryLaterAcquisition) {
  try {
    auto g = lock_db(slot);
    ASSERT_TRUE(g);
    throw std::runtime_error("statement sequence broke");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(slot.poisoned());
  // Two rounds show that a refused acquisition does not clear the poison.
  for (int i = 0; i < 2; ++i) {
    auto g = lock_db(slot);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().to_string(), "database mutex poisoned");
  }
}

TEST_F(TimedLockTest, PoisonedAcquisitionAfterALongWaitGivesNoWaitWarning) {
  try {
    auto g = lock_db(slot);
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  logs.sink().clear();
  // Two readings are enough for the start and end of the wait.
  clock.script({0ns, 3s});
  EXPECT_FALSE(lock_db(slot));
  EXPECT_TRUE(logs.sink().lines().empty());
}

// Takes and releases the lock from a destructor that runs during unwinding.
struct LocksWhileUnwinding {
  LockSlot& slot;
  // The guard is created and destroyed while the same exception is in flight. Poisoning on any
  // exception in flight would wrongly mark the slot here.
  ~LocksWhileUnwinding() { auto g = lock_db(slot); }
};

TEST_F(TimedLockTest, HolderThatWasAlreadyUnwindingDoesNotPoison) {
  try {
    LocksWhileUnwinding probe{slot};
    throw std::runtime_error("unrelated failure");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(slot.poisoned());
  EXPECT_TRUE(lock_db(slot));
}

TEST(TimedLock, SecondCallerWaitsForTheFirst) {
  LockSlot slot{Connection()};
  std::atomic<int> order{0};
  int second_saw = -1;
  // Declared outside the block so that the join comes after `g` is released; joining while holding
  // the lock would deadlock.
  std::thread other;
  {
    auto g = lock_db(slot);
    ASSERT_TRUE(g);
    other = std::thread([&] {
      auto h = lock_db(slot);
      second_saw = order.load();
    });
    std::this_thread::sleep_for(50ms);  // the other thread reaches the lock and blocks on it; nothing announces that
    // Set before `g` is released, so a second caller that really waited reads 1 and one let in
    // early reads 0.
    order = 1;
  }
  other.join();
  EXPECT_EQ(second_saw, 1);
}

}  // namespace
}  // namespace wendro::db
