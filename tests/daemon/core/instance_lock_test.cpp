/*
 * Exercises taking the daemon's lock file in a temporary folder, with real file locks but a fake
 * process table. acquire() hands the folder, the probe and short timings to acquire_instance_lock,
 * which takes the lock, ends the holder or refuses. A test first prepares the file, perhaps a held
 * flock, and the process entries. It then compares the outcome with the file's text, the log and
 * the recorded signals.
 */
#include "daemon/core/instance_lock.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <spdlog/sinks/ostream_sink.h>

#include "daemon/core/logging.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::daemon {
namespace {
namespace fs = std::filesystem;

// The tests expect this number as the text "4242" in the lock file, so both must change together.
constexpr pid_t kOwnPid = 4242;
constexpr uid_t kOwnUid = 1000;

// Answers from `processes` and records signals instead of sending them, so no real process is
// touched. on_signal runs after the recording and lets a test act out how the daemon reacts.
class FakeProbe final : public ProcessProbe {
 public:
  std::map<pid_t, Info> processes;
  std::vector<std::pair<pid_t, int>> signals;
  std::function<void(pid_t, int)> on_signal;

  Info inspect(pid_t pid) override {
    auto it = processes.find(pid);
    // An unlisted PID yields a default Info, which the tests use for a process that does not
    // exist.
    return it == processes.end() ? Info{} : it->second;
  }
  bool signal(pid_t pid, int signo) override {
    signals.emplace_back(pid, signo);
    if (on_signal) on_signal(pid, signo);
    return true;
  }
  pid_t own_pid() override { return kOwnPid; }
  uid_t own_uid() override { return kOwnUid; }
  std::string own_program() override { return "wendrod-dev"; }
};

ProcessProbe::Info daemon_named(std::string name, uid_t owner = kOwnUid) {
  return {.alive = true, .terminal_holder = false, .program = std::move(name), .owner = owner};
}

class InstanceLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_log_sinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(log_)}, LogFilter::parse("debug"));
  }
  void TearDown() override {
    // The sink refers to log_, so it has to be removed before the fixture's members are destroyed.
    install_log_sinks({}, LogFilter::parse("off"));
    if (held_fd_ >= 0) ::close(held_fd_);
  }

  fs::path lock_path() const { return dir_ / "wendrod.lock"; }
  void write_lock(std::string_view content) { std::ofstream(lock_path()) << content; }
  std::string read_lock() const {
    std::ifstream in(lock_path());
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Holds the flock the way a running daemon would.
  void hold_lock() {
    // A flock belongs to the open file description, so this one conflicts with a second open even
    // within the same process. There is no O_CREAT: write_lock must have made the file first.
    held_fd_ = ::open(lock_path().c_str(), O_RDWR);
    ASSERT_EQ(::flock(held_fd_, LOCK_EX | LOCK_NB), 0);
  }
  void release_held() {
    ::close(held_fd_);
    // Keeps TearDown from closing the same descriptor again.
    held_fd_ = -1;
  }
  Result<InstanceLock> acquire() { return acquire_instance_lock(dir_, probe_, timing_); }
  std::string log() const { return log_.str(); }

  platform::testing::TempDir temp_;
  // Initialised from temp_, so it must be declared after it.
  fs::path dir_ = temp_.path();
  FakeProbe probe_;
  // kill_after stays below the deadline, which leaves room for the SIGKILL that the stubborn
  // daemon test expects before the start is refused.
  InstanceLockTiming timing_{.deadline = std::chrono::milliseconds(300), .pause = std::chrono::milliseconds(10),
                             .kill_after = std::chrono::milliseconds(100)};
  std::ostringstream log_;
  int held_fd_ = -1;
};

// White space around the number and one plus sign are accepted, and the range is 1 to 2147483647.
// 4294967296 would become 0 if cut to 32 bits, so a value that is too large must be refused before
// it is narrowed.
TEST(LockPid, Parsing) {
  const std::pair<std::string_view, std::optional<pid_t>> cases[] = {
      {"1234", 1234}, {" +1234\n", 1234}, {"2147483647", 2147483647}, {"", std::nullopt},
      {"-1", std::nullopt}, {"0", std::nullopt}, {"2147483648", std::nullopt}, {"4294967296", std::nullopt},
      {"++1", std::nullopt}, {"12a", std::nullopt}, {"1 2", std::nullopt}, {"+", std::nullopt},
  };
  for (const auto& [text, pid] : cases) EXPECT_EQ(parse_lock_pid(text), pid) << '"' << text << '"';
}

TEST(LockPid, ProgramNames) {
  EXPECT_EQ(normalize_program_name(" WENDROD.EXE "), "wendrod");
  EXPECT_EQ(normalize_program_name("zaphd.exe.old"), "zaphd");
  // Only the outer `.exe` goes here, whereas `.exe.old` above is removed entirely.
  EXPECT_EQ(normalize_program_name("wendrod.old.exe"), "wendrod.old");
  EXPECT_EQ(normalize_program_name("bash"), "bash");
}

// Lock files left behind with nobody holding the lock: the lock is always taken, the file then
// names us, and nothing is ever signalled.
TEST_F(InstanceLockTest, StaleFilesAreTakenOverWithoutSignals) {
  struct Case {
    std::optional<std::string> content;  // none: no file
    std::optional<ProcessProbe::Info> process_1234;
    std::string warning;  // "" means no WARN at all
  };
  // A terminal holder is reported as wendro-pty even though its program reads wendrod, and an
  // empty program name as `<unreadable>`. 4242 is our own PID, left by an earlier process with the
  // same number, and passes without a warning.
  const Case cases[] = {
      {std::nullopt, std::nullopt, ""},
      {"1234", std::nullopt, ""},
      {" +1234\n", std::nullopt, ""},
      {"", std::nullopt, "instance lock holds no valid PID; treating it as stale"},
      {"-1", std::nullopt, "instance lock holds no valid PID; treating it as stale"},
      {"0", std::nullopt, "instance lock holds no valid PID; treating it as stale"},
      {"2147483648", std::nullopt, "instance lock holds no valid PID; treating it as stale"},
      {"4242", std::nullopt, ""},
      {"1234", daemon_named("bash"), "instance lock names a PID now used by another program; treating it as stale other_pid=1234 program=\"bash\""},
      {"1234", ProcessProbe::Info{.alive = true, .terminal_holder = true, .program = "wendrod", .owner = kOwnUid},
       "program=\"wendro-pty\""},
      {"1234", ProcessProbe::Info{.alive = true}, "program=\"<unreadable>\""},
      // A daemon of ours that no longer holds the lock is on its way out; leave it be.
      {"1234", daemon_named("wendrod"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.value_or("<no file>"));
    fs::remove(lock_path());
    log_.str("");
    probe_.processes.clear();
    if (c.process_1234) probe_.processes[1234] = *c.process_1234;
    if (c.content) write_lock(*c.content);
    {
      // The lock lives only in this inner scope, so its destructor has removed the file by the
      // time the check below looks for it.
      auto lock = acquire();
      ASSERT_TRUE(lock) << lock.error().to_string();
      EXPECT_EQ(read_lock(), "4242");
      if (c.warning.empty()) EXPECT_EQ(log().find("warning"), std::string::npos) << log();
      else EXPECT_NE(log().find(c.warning), std::string::npos) << log();
      EXPECT_NE(log().find("instance lock acquired"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(lock_path())) << "released lock leaves its file";
  }
  EXPECT_TRUE(probe_.signals.empty());
}

TEST_F(InstanceLockTest, DirectoryAtLockPathFailsReading) {
  fs::create_directory(lock_path());
  auto lock = acquire();
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().to_string(), "reading lock file " + lock_path().string() + ": Is a directory");
}

TEST_F(InstanceLockTest, PreviousDaemonIsEndedAndReplaced) {
  for (std::string name : {"wendrod", "ZAPHD.exe", "wendrod.exe.old", "wendrod-dev"}) {
    SCOPED_TRACE(name);
    // The lock taken in the previous pass removed the file on release, so each pass writes it anew
    // before holding it.
    write_lock("1234");
    hold_lock();
    probe_.signals.clear();
    probe_.processes = {{1234, daemon_named(name)}};
    // Runs inside signal(), so the flock is already free when the acquiring code tries again, and
    // no SIGKILL follows.
    probe_.on_signal = [&](pid_t, int) { release_held(); };  // it exits on SIGTERM
    auto lock = acquire();
    ASSERT_TRUE(lock) << lock.error().to_string();
    EXPECT_EQ(probe_.signals, (std::vector<std::pair<pid_t, int>>{{1234, SIGTERM}}));
    EXPECT_EQ(read_lock(), "4242");
  }
}

TEST_F(InstanceLockTest, StubbornDaemonGetsKilledThenStartRefused) {
  write_lock("1234");
  hold_lock();
  probe_.processes = {{1234, daemon_named("wendrod")}};
  auto lock = acquire();
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().to_string(), "previous daemon instance (PID 1234) did not exit after kill; refusing to start");
  EXPECT_EQ(probe_.signals, (std::vector<std::pair<pid_t, int>>{{1234, SIGTERM}, {1234, SIGKILL}}));
  // A refused start must leave the holder's PID in place.
  EXPECT_EQ(read_lock(), "1234");
}

// Whoever holds the lock is never signalled unless it is provably our own daemon.
TEST_F(InstanceLockTest, UnverifiedHolderIsNeverSignalled) {
  // The reasons for leaving a holder alone: another owner, another program, an unreadable name, a
  // terminal holder, text that is no PID, and our own PID.
  const std::pair<std::string, std::optional<ProcessProbe::Info>> cases[] = {
      {"1234", daemon_named("wendrod", kOwnUid + 1)},
      {"1234", daemon_named("bash")},
      {"1234", ProcessProbe::Info{.alive = true}},
      {"1234", ProcessProbe::Info{.alive = true, .terminal_holder = true, .program = "wendrod", .owner = kOwnUid}},
      {"garbage", std::nullopt},
      {"4242", std::nullopt},
  };
  write_lock("");
  hold_lock();
  for (const auto& [content, info] : cases) {
    SCOPED_TRACE(content);
    // Emptied first because pwrite does not shorten a file: "4242" written over "garbage" would
    // leave "4242age".
    ASSERT_EQ(::ftruncate(held_fd_, 0), 0);
    ASSERT_EQ(::pwrite(held_fd_, content.data(), content.size(), 0), static_cast<ssize_t>(content.size()));
    probe_.processes.clear();
    if (info) probe_.processes[1234] = *info;
    auto lock = acquire();
    ASSERT_FALSE(lock);
    EXPECT_NE(lock.error().to_string().find("refus"), std::string::npos) << lock.error().to_string();
  }
  EXPECT_TRUE(probe_.signals.empty());
}

}  // namespace
}  // namespace wendro::daemon
