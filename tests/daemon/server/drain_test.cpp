// The stop path: what stops the daemon, and the lines it writes.
#include "daemon/server/drain.hpp"

#include <signal.h>

#include "server_fixture.hpp"

namespace wendro::daemon::testing {
namespace {
using namespace std::chrono_literals;

using DrainTest = IoTest;

TEST_F(DrainTest, StopCausesAndTheirLines) {
  struct Case {
    int signo;  // 0: the shutdown trigger
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {SIGINT, {"ctrl+c received, shutting down", "drain complete, shutting down"}},
      {SIGTERM, {"shutdown signal received", "drain complete, shutting down"}},
      {0, {"daemon update complete - shutting down to hand off to replacement", "drain complete, handing off to replacement process"}},
  };
  for (const auto& c : cases) {
    // The case before may have logged the same closing line, so the log starts empty for each
    // cause.
    log_.str("");
    DrainInputs in{.signals = stop_signals(io_.get_executor()),
                   .trigger = std::make_shared<ShutdownTrigger>(),
                   .draining = std::make_shared<std::atomic<bool>>(false),
                   .server = std::make_shared<server::ClientServerHandle>()};
    // The test keeps its own shared pointers to the flag and the handle, so both can still be read
    // once the drain task has finished.
    auto draining = in.draining;
    auto handle = in.server;
    if (c.signo) ::raise(c.signo);  // caught already, though the task has not started
    else in.trigger->fire();
    // The wait is bounded, so a drain that hangs fails the test instead of blocking the run.
    ASSERT_EQ(spawn(drain_and_handoff(in)).wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(draining->load());
    EXPECT_TRUE(handle->graceful.fired());
    EXPECT_EQ(handle->deadline(), std::chrono::milliseconds(50000));
    auto text = log();
    // Each search starts where the previous line was found, so the lines must appear in the listed
    // order; other log text may stand between them.
    std::size_t at = 0;
    for (const auto& line : c.lines) {
      auto found = text.find(line, at);
      ASSERT_NE(found, std::string::npos) << line << "\n" << text;
      at = found;
    }
  }
}

}  // namespace
}  // namespace wendro::daemon::testing
