// The hourly rework pass against real git: a merged run whose files the owner changed again is
// marked reworked, on the run as it is stored when the decision is made, not on the copy read
// before the folder's log.

#include <unistd.h>

#include <cstdlib>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "daemon/factory/engine/run_script.hpp"
#include "daemon/factory/projects/rework.hpp"
#include "daemon/factory/runs/items.hpp"
#include "tests/daemon/factory/board/engine_fixture.hpp"
#include "util/platform/programs/run_as.hpp"

namespace wendro::factory {
namespace {

namespace fs = std::filesystem;
using S = FactoryState;

constexpr std::string_view kAccount = "wendro-factorytest";
constexpr std::string_view kAccountHome = "/var/tmp/wendro-factorytest";

int sh(const std::string& command) { return std::system(command.c_str()); }

class ReworkPass : public testing::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    if (::geteuid() == 0) {
      // The folder's log is read as the run's account, never root: a regular account the test
      // makes (and leaves).
      const std::string account(kAccount), home(kAccountHome);
      if (sh("id -u " + account + " >/dev/null 2>&1") != 0 && sh("useradd -M -N -s /bin/sh -d " + home + " " + account) != 0)
        GTEST_SKIP() << "useradd could not create " << account;
      ASSERT_EQ(sh("mkdir -p " + home + " && chown " + account + " " + home), 0);
    }
    auto me = ::geteuid() == 0 ? platform::lookup_account(kAccount) : platform::current_account();
    ASSERT_TRUE(me) << me.error().to_string();
    account_ = *me;
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    folder_ = dir_.path() / "repo";
    fs::create_directories(folder_);
    ASSERT_EQ(::chown(folder_.c_str(), account_.uid, account_.gid), 0);
    ASSERT_EQ(as_account("git init -q -b main . && echo one > a.txt && git add a.txt && git -c user.name=o -c user.email=o@o commit -qm one"), 0);
  }
  int as_account(const std::string& script) {
    const std::string body = "cd " + sh_quote(folder_.string()) + " && " + script;
    if (::geteuid() == 0) return sh("runuser -u " + account_.name + " -- sh -c " + sh_quote(body));
    return sh("sh -c " + sh_quote(body));
  }
  std::string head() {
    std::string out;
    if (FILE* p = ::popen(("git -c safe.directory='*' -C " + sh_quote(folder_.string()) + " rev-parse main").c_str(), "r")) {
      char buf[128];
      while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
      ::pclose(p);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  platform::Account account_;
  fs::path folder_;
};

TEST_F(ReworkPass, TheDecisionKeepsWhatWasStoredWhileTheLogWasRead) {
  FactoryProject p = folder_project("rework");
  p.source.v = FactoryProjectSource::Folder{engine_->claim_id(), folder_.string(), std::nullopt};
  const FactoryProject project = saved(std::move(p));
  auto id = start_run(*engine_, card(project, "Change a.txt", FactoryColumn::Ready), project, std::nullopt, std::nullopt, Internal{},
                      std::nullopt);
  ASSERT_TRUE(id) << id.error().to_string();
  auto loaded = load_run(*engine_, *id);
  ASSERT_TRUE(loaded && *loaded);
  StoredRun run = std::move(**loaded);
  run.item.state = S::Merged;
  run.item.merged_at = Timestamp::now();
  run.internal.merge_sha = head();
  run.internal.default_branch = "main";
  run.internal.run_as = account_.name;
  run.internal.merged_files = {"a.txt"};
  ASSERT_TRUE(save_item(*engine_, run.item, run.internal));
  // The owner changes the merged file again the same day.
  ASSERT_EQ(as_account("echo two > a.txt && git -c user.name=o -c user.email=o@o commit -qam two"), 0);

  boost::asio::io_context io;
  bool deployed = false;
  boost::asio::co_spawn(io, check_reworks_now(*engine_, Timestamp::now()), boost::asio::detached);
  // Runs once the pass has read the runs and waits on git: a deploy stored as the owner's
  // action stores it, under the run's mark.
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        if (!engine_->try_mark_inflight(*id)) co_return;
        auto now = load_run(*engine_, *id);
        if (now && *now) {
          (*now)->item.deploy = FactoryDeploy{true, "shipped", Timestamp::now()};
          deployed = static_cast<bool>(save_item(*engine_, (*now)->item, (*now)->internal));
        }
        engine_->clear_inflight(*id);
      },
      boost::asio::detached);
  io.run();
  ASSERT_TRUE(deployed);

  auto after = load_run(*engine_, *id);
  ASSERT_TRUE(after && *after);
  EXPECT_EQ((*after)->internal.reworked, std::optional<bool>(true));
  ASSERT_TRUE((*after)->item.deploy) << "the pass wrote its older copy over the deploy";
  EXPECT_EQ((*after)->item.deploy->tail, "shipped");
}

// The hourly spacing is measured on the loop's clock, not read from the steady clock beside it.
using ReworkSpacing = testing::EngineFixture;

TEST_F(ReworkSpacing, APassStartsAtMostOnceAnHourOnTheLoopsClock) {
  TestClock clock;
  ReworkSchedule schedule;
  boost::asio::io_context io;
  auto pass = [&] {
    const bool started = check_reworks(engine_, io.get_executor(), clock, schedule);
    io.restart();
    io.run();
    return started;
  };
  EXPECT_TRUE(pass()) << "the first pass starts at once";
  EXPECT_FALSE(pass());
  clock.advance(std::chrono::minutes(59));
  EXPECT_FALSE(pass());
  clock.advance(std::chrono::minutes(1));
  EXPECT_TRUE(pass()) << "an hour on the loop's clock later";
  EXPECT_FALSE(pass());
}

}  // namespace
}  // namespace wendro::factory
