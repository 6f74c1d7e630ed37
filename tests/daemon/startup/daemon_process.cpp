#include "tests/daemon/startup/daemon_process.hpp"

#include "tests/support/file_text.hpp"
#include "tests/support/process_group.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace wendro::daemon::process_test {

namespace asio = boost::asio;

std::string slurp(const fs::path& p) { return test_support::read_file(p); }

std::optional<Reply> request(unsigned short port, http::verb method, const std::string& target,
                             std::optional<std::string> origin) {
  try {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    http::request<http::string_body> req{method, target, 11};
    req.set(http::field::host, "127.0.0.1");
    if (origin) req.set(http::field::origin, *origin);
    req.prepare_payload();
    http::write(s, req);
    boost::beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(s, buf, res);
    return Reply{res.result_int(), res.body(), std::string(res[http::field::allow])};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void DaemonProcess::SetUp() {
  ASSERT_TRUE(fs::exists(kDaemon)) << kDaemon;
  fs::create_directories(root_ / "config");
  port_ = reserved_port_.port();
  config_ = root_ / "config" / "config.toml";
  std::ofstream(config_) << "bind = \"127.0.0.1\"\nport = " << port_ << "\ntoken = \"" << kToken << "\"\n";
}

void DaemonProcess::TearDown() {
  // Each daemon leads a group of its own: what it started and has not moved to a session of its
  // own ends with it. Terminal holders do move (they outlive a daemon by design); they end with
  // the temporary folder their command lines name, and whatever escapes both with the run guard.
  for (pid_t pid : children_) test_support::end_group(pid);
  if (HasFailure()) print_daemon_logs();
}

// What a failed test's daemons said of their ports, their clients' sign-ins and their troubles,
// for a failure that does not come back when run again.
void DaemonProcess::print_daemon_logs() const {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root_, ec)) {
    const auto name = entry.path().filename().string();
    if (!name.starts_with("stderr-")) continue;
    std::istringstream log(slurp(entry.path()));
    std::string shown;
    for (std::string line; std::getline(log, line);) {
      for (std::string_view mark : {"listening", "port in use", "auth", " warning ", " error ", "start-up phase"}) {
        if (line.find(mark) == std::string::npos) continue;
        shown += "  " + line + "\n";
        break;
      }
    }
    std::fprintf(stderr, "daemon log %s (port %u), its lines on ports, sign-ins and troubles:\n%s", name.c_str(), port_,
                 shown.c_str());
  }
}

pid_t DaemonProcess::start(int n, std::optional<fs::path> config) {
  // The start-up phases are logged at debug, with their durations, so that a start that took
  // too long shows where it spent its time.
  const pid_t pid = test_support::start_isolated({
      .program = program_,
      .argv = {"wendrod", "--config", config.value_or(config_).string()},
      .env = test_support::environment_with({"HOME=" + root_.string(), "XDG_DATA_HOME=" + (root_ / "xdg-data").string(),
                                             "XDG_CONFIG_HOME=" + (root_ / "xdg-config").string(), "NO_COLOR=1",
                                             "WENDRO_LOG=" + log_filter_}),
      .stderr_file = stderr_of(n),
      .account = daemon_account_,
  });
  children_.push_back(pid);
  return pid;
}

::testing::AssertionResult DaemonProcess::wait_for_text(const fs::path& file, std::string_view text,
                                                        std::chrono::milliseconds limit) {
  return test_support::file_holds_within(file, text, limit);
}

::testing::AssertionResult DaemonProcess::wait_for_log(int n, std::string_view text, std::chrono::milliseconds limit) {
  return wait_for_text(stderr_of(n), text, limit);
}

int DaemonProcess::wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  const int status = test_support::wait_exit_within(pid, limit);
  if (status >= 0) std::erase(children_, pid);
  return status;
}

void DaemonProcess::expect_in_order(int n, std::initializer_list<std::string_view> texts) {
  auto log = slurp(stderr_of(n));
  std::size_t at = 0;
  for (auto t : texts) {
    auto found = log.find(t, at);
    ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << t << "\n" << log;
    at = found + t.size();
  }
}

}  // namespace wendro::daemon::process_test
