// A terminal holder in the daemon's holders folder that no stored session owns (the daemon
// stopped between starting it and saving its rows) can never be reached again: the daemon's
// start ends it, with the program it holds, and still answers before the held sessions are
// restored.

#include <signal.h>

#include <fstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/pty_holder/daemon_side/flows.hpp"
#include "daemon/pty_holder/daemon_side/launcher.hpp"
#include "daemon/session/lifecycle/process_liveness.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/support/eventually.hpp"
#include "util/platform/process/kill.hpp"

namespace wendro::daemon::process_test {
namespace {

namespace asio = boost::asio;

class UnownedHolder : public DaemonProcess {
 protected:
  void TearDown() override {
    DaemonProcess::TearDown();
    if (launched_) (void)platform::kill_process_if_same(static_cast<pid_t>(launched_->holder_pid), launched_->holder_started);
  }

  // A holder running /bin/sleep in the daemon's holders folder, with no store rows.
  pty_holder::HolderRecord launch_unrecorded_holder() {
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::thread runner([&io] { io.run(); });
    asio::thread_pool blocking(2);
    pty_holder::TerminalStart start{.session_id = Uuid::v4(),
                                    .program = "/bin/sleep",
                                    .args = {"600"},
                                    .working_dir = "/",
                                    .holders_dir = pty_holder::holders_dir(data_dir()),
                                    .output = [](std::string, std::uint64_t) {},
                                    .holder_program = pty_holder::holder_executable(kDaemon)};
    auto held = asio::co_spawn(io, pty_holder::launch_holder(std::move(start), blocking), asio::use_future).get();
    work.reset();
    EXPECT_TRUE(held) << (held ? "" : held.error().to_string());
    if (held) {
      held->link.reset();  // the daemon that started it goes away
      launched_ = held->record;
    }
    io.stop();
    runner.join();
    blocking.join();
    return launched_.value_or(pty_holder::HolderRecord{});
  }

  // The start ended the holder and still answers.
  void expect_ended(int n, const pty_holder::HolderRecord& holder);

  std::optional<pty_holder::HolderRecord> launched_;
};

// Alone the start looks for holders once its port is served; a cluster start (a node with a
// peer to dial) looks while its store opens, before its peer port.
TEST_F(UnownedHolder, IsEndedByTheNextStart) {
  for (const bool cluster : {false, true}) {
    SCOPED_TRACE(cluster ? "cluster start" : "alone");
    // Beside the first configuration, so the data folder is the same.
    const fs::path config = root_ / "config" / (cluster ? "cluster.toml" : "config.toml");
    PortReservation peer_port;
    if (cluster)
      std::ofstream(config) << "bind = \"127.0.0.1\"\nport = " << port_ << "\ntoken = \"" << kToken
                            << "\"\n[cluster]\nnode_id = \"" << Uuid::v4().to_string() << "\"\npeer_port = " << peer_port.port()
                            << "\npeers = [\"127.0.0.1:1\"]\n";
    const auto holder = launch_unrecorded_holder();
    ASSERT_TRUE(launched_);
    const auto pid = static_cast<pid_t>(holder.holder_pid);
    ASSERT_TRUE(session::process_is_alive(pid, holder.holder_started));

    const pid_t daemon = start(cluster ? 2 : 1, config);
    ASSERT_NO_FATAL_FAILURE(expect_ended(cluster ? 2 : 1, holder));
    if (cluster) expect_in_order(2, {"ended a terminal holder", "peer server listening"});
    ::kill(daemon, SIGTERM);
    ASSERT_EQ(wait_exit(daemon), 0);
  }
}

void UnownedHolder::expect_ended(int n, const pty_holder::HolderRecord& holder) {
  const auto pid = static_cast<pid_t>(holder.holder_pid);
  ASSERT_TRUE(wait_for_log(n, "ended a terminal holder that no stored session owns")) << slurp(stderr_of(n));
  EXPECT_NE(slurp(stderr_of(n)).find(holder.session_id.to_string()), std::string::npos);
  EXPECT_TRUE(test_support::eventually([&] { return !session::process_is_alive(pid, holder.holder_started); }, 10s,
                                       "the unowned holder ended"));
  ASSERT_TRUE(wait_for_log(n, "listening: "));  // a cluster start serves its port after the re-attaches
  auto health = request(port_, http::verb::get, "/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200u);
}

}  // namespace
}  // namespace wendro::daemon::process_test
