#pragma once
// Starts the built wendrod on a free loopback port with its own HOME and XDG folders, for the
// tests of what a client and an operator see of the daemon process. The HTTP client is
// compiled once, in daemon_process.cpp.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/http/verb.hpp>
#include <gtest/gtest.h>

#include "tests/support/port_reservation.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::daemon::process_test {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using namespace std::chrono_literals;

inline const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
inline const fs::path kDaemon = fs::path(WENDRO_TEST_BINARY_DIR) / ".." / "daemon" / "wendrod";

std::string slurp(const fs::path& p);
using test_support::PortReservation;

struct Reply {
  unsigned status = 0;
  std::string body;
  std::string allow;
};

// One HTTP/1.1 request to 127.0.0.1; none when the connection or the exchange fails.
std::optional<Reply> request(unsigned short port, http::verb method, const std::string& target,
                             std::optional<std::string> origin = std::nullopt);

class DaemonProcess : public ::testing::Test {
 protected:
  // Writes a configuration for a free port, given with --config, so the data directory is
  // root_/data (beside the "config" folder).
  void SetUp() override;
  // Kills the daemons still running.
  void TearDown() override;

  fs::path data_dir() const { return root_ / "data"; }
  fs::path stderr_of(int n) const { return root_ / ("stderr-" + std::to_string(n)); }

  // Starts daemon n (its standard error in stderr_of(n)) with the fixture's configuration or
  // another, in a session and process group of its own, reading nothing and writing nothing
  // but its standard error.
  pid_t start(int n, std::optional<fs::path> config = std::nullopt);

  // Waits until the file holds the text; a failure names the text, the time waited and the
  // file's last lines. The budgets hold for a sanitizer-built daemon on a machine the whole
  // suite loads; a wait ends as soon as the text is written.
  static ::testing::AssertionResult wait_for_text(const fs::path& file, std::string_view text,
                                                  std::chrono::milliseconds limit = 60s);
  // Waits until the standard error of daemon n holds the text.
  ::testing::AssertionResult wait_for_log(int n, std::string_view text, std::chrono::milliseconds limit = 60s);
  // The exit status, or -1 when it did not exit in time.
  int wait_exit(pid_t pid, std::chrono::milliseconds limit = 30s);
  // Asserts that the texts appear in the log of daemon n in this order.
  void expect_in_order(int n, std::initializer_list<std::string_view> texts);
  // Prints the lines of every daemon's log that tell of its port, sign-ins and troubles.
  void print_daemon_logs() const;

  wendro::platform::testing::TempDir temp_;
  fs::path root_ = temp_.path(), config_;
  fs::path program_ = kDaemon;  // a test may start a copy placed beside other programs
  // The daemons' log filter (WENDRO_LOG); a test that scans the log for secrets logs everything.
  std::string log_filter_ = "info,wendro_daemon::start_phases=debug";
  // The account the daemons run as (uid, gid); none: the test's own.
  std::optional<std::pair<uid_t, gid_t>> daemon_account_;
  PortReservation reserved_port_;  // held until the daemons are gone
  unsigned short port_ = 0;
  std::vector<pid_t> children_;
};

}  // namespace wendro::daemon::process_test
