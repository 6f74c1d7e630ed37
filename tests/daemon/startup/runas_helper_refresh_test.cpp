// The run-as helper next to the daemon is made the copy the daemon carries, at every start.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "daemon/core/logging.hpp"
#include "daemon/startup/phases/runas_helper_refresh.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::daemon {
namespace {

namespace fs = std::filesystem;

// Points the refresh at a temporary folder and captures its log, since several outcomes show only
// there. The daemon path `exe_` is only a name: no file is created for it, and the helper is
// expected beside it.
class RunAsHelperRefresh : public ::testing::Test {
 protected:
  RunAsHelperRefresh() {
    install_log_sinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(log_)}, LogFilter::parse("debug"));
  }
  // The sink refers to `log_`, so it is removed here, before the members are destroyed.
  ~RunAsHelperRefresh() override { install_log_sinks({}, LogFilter::parse("off")); }

  void refresh() {
    refresh_runas_helper(std::span(reinterpret_cast<const unsigned char*>(kHelper.data()), kHelper.size()), exe_);
  }
  // Writes past 4 bytes fail (EFBIG) during the refresh, for root too.
  void refresh_with_writes_failing() {
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the process. With the signal ignored, the write returns
    // an error the refresh can handle.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit drops. The hard limit stays, so the saved value can be put back without
    // privileges.
    struct rlimit small = saved;
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    refresh();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, old_handler);
  }
  // A missing file reads as an empty string.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before a
  // refresh looks at it.
  static void write(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }
  bool logged(std::string_view text) const { return log_.str().find(text) != std::string::npos; }

  const std::string kHelper = "#!/bin/sh\necho the helper\n";
  platform::testing::TempDir dir_;
  fs::path exe_ = dir_ / "wendrod";
  fs::path helper_ = dir_ / "wendro-runas";
  fs::path aside_ = dir_ / "wendro-runas.old";
  std::ostringstream log_;
};

TEST_F(RunAsHelperRefresh, WritesAMissingHelperExecutableByEveryAccount) {
  refresh();
  EXPECT_EQ(read(helper_), kHelper);
  EXPECT_EQ(fs::status(helper_).permissions(), fs::perms(0755));
  EXPECT_FALSE(fs::exists(aside_));
  EXPECT_TRUE(logged("run-as helper refreshed from the daemon binary")) << log_.str();
  EXPECT_TRUE(logged("replaced=false")) << log_.str();
}

// Mode 0700 serves as the marker: a rewrite would leave 0755, as the test above shows.
TEST_F(RunAsHelperRefresh, LeavesAnIdenticalHelperAlone) {
  write(helper_, kHelper);
  fs::permissions(helper_, fs::perms(0700));
  refresh();
  EXPECT_EQ(fs::status(helper_).permissions(), fs::perms(0700));  // not rewritten
  EXPECT_TRUE(logged("run-as helper is current")) << log_.str();
  EXPECT_FALSE(logged("refreshed")) << log_.str();
}

// The leftover aside file occupies the name the old helper is moved to, and must not stop the
// replacement.
TEST_F(RunAsHelperRefresh, ReplacesADifferentHelperAndAStaleAsideFile) {
  write(helper_, "old helper");
  write(aside_, "left by an earlier failure");
  refresh();
  EXPECT_EQ(read(helper_), kHelper);
  EXPECT_FALSE(fs::exists(aside_));
  EXPECT_TRUE(logged("replaced=true")) << log_.str();
}

TEST_F(RunAsHelperRefresh, AHelperThatCannotBeMovedAsideIsKept) {
  write(helper_, "old helper");
  fs::create_directories(aside_ / "in the way");  // neither removed nor replaced by a rename
  refresh();
  EXPECT_EQ(read(helper_), "old helper");
  EXPECT_TRUE(logged("could not move the stale helper aside; keeping it")) << log_.str();
}

// "old helper" is 10 bytes and could not be written again under the 4-byte limit, so its return
// shows that the file itself was moved aside and back.
TEST_F(RunAsHelperRefresh, AFailedWritePutsThePreviousHelperBack) {
  write(helper_, "old helper");
  refresh_with_writes_failing();
  EXPECT_EQ(read(helper_), "old helper");
  EXPECT_FALSE(fs::exists(aside_));
  EXPECT_TRUE(logged("run-as helper: write failed; restoring the previous helper")) << log_.str();
}

// With no previous helper to restore, the partial file must simply go; otherwise up to 4 bytes of
// the helper would remain under its name.
TEST_F(RunAsHelperRefresh, AFailedFirstWriteLeavesNoHalfWrittenHelper) {
  refresh_with_writes_failing();
  EXPECT_FALSE(fs::exists(helper_));
}

TEST_F(RunAsHelperRefresh, ABuildWithoutAHelperOnlyWarns) {
  refresh_runas_helper({}, exe_);
  EXPECT_FALSE(fs::exists(helper_));
  EXPECT_TRUE(logged("this daemon carries no run-as helper; skipping refresh")) << log_.str();
}

}  // namespace
}  // namespace wendro::daemon
