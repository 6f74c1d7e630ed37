// A terminal holder outlives the daemon that started it without keeping anything of it open:
// the daemon stops and starts again on the same port and folders, takes its lock and binds,
// while the holder keeps its session.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "holder_harness.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/process_group.hpp"

namespace wendro::daemon::pty_holder::testing {
namespace {

using test_support::read_file;

::testing::AssertionResult wait_for_text(const fs::path& file, std::string_view text) {
  return test_support::file_holds_within(file, text, 60s);
}

// What the descriptors of a process lead to.
std::vector<std::string> fd_targets(pid_t pid) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(fmt::format("/proc/{}/fd", pid), ec)) {
    auto target = fs::read_symlink(e.path(), ec);
    if (!ec) out.push_back(target.string());
  }
  return out;
}

std::string socket_inode(int fd) {
  struct stat st {};
  ::fstat(fd, &st);
  return fmt::format("socket:[{}]", st.st_ino);
}

class Restart : public HolderTest {
 protected:
  ~Restart() override {
    for (pid_t pid : daemons_) test_support::end_group(pid);
  }
  pid_t start_daemon(int n) {
    const pid_t pid = test_support::start_isolated({
        .program = kDaemon,
        .argv = {"wendrod", "--config", (root_ / "config" / "config.toml").string()},
        .env = test_support::environment_with({"HOME=" + root_.string(), "NO_COLOR=1", "WENDRO_LOG=info"}),
        .stderr_file = root_ / fmt::format("stderr-{}", n),
    });
    daemons_.push_back(pid);
    return pid;
  }
  int wait_exit(pid_t pid) {
    const int status = test_support::wait_exit_within(pid, 30s);
    if (status >= 0) std::erase(daemons_, pid);
    return status;
  }
  fs::path root_ = tmp_.path();
  std::vector<pid_t> daemons_;
};

TEST_F(Restart, TheDaemonRestartsUnderALiveHolder) {
  fs::path data = root_ / "data";
  fs::create_directories(root_ / "config");
  fs::create_directories(data);

  // The starting side holds what a daemon holds, and deliberately without close-on-exec: a
  // listening port and the flock of its instance lock.
  int port_fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(port_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(port_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(port_fd, 8), 0);
  socklen_t len = sizeof addr;
  ::getsockname(port_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  unsigned short port = ntohs(addr.sin_port);
  int lock_fd = ::open((data / "wendrod.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(lock_fd, LOCK_EX | LOCK_NB), 0);
  std::string port_socket = socket_inode(port_fd);

  Collected out;
  // The holder's endpoint stays outside the daemon's holders folder: a daemon ends, at its
  // start, every holder there that no stored session owns, and this one has no stored session.
  auto start = fixture_start(out);
  auto launched = launch(start);
  ASSERT_TRUE(out.wait_for("ready"));
  for (const auto& target : fd_targets(static_cast<pid_t>(launched.record.holder_pid))) {
    EXPECT_EQ(target.find("wendrod.lock"), std::string::npos) << target;
    EXPECT_NE(target, port_socket);
  }
  ::close(port_fd);
  ::close(lock_fd);
  auto record = launched.record;
  record.source_offset = out.last_offset();
  launched.link.reset();

  std::ofstream(root_ / "config" / "config.toml")
      << "bind = \"127.0.0.1\"\nport = " << port << "\ntoken = \"" << std::string(64, 'a') << "\"\n";
  pid_t first = start_daemon(1);
  ASSERT_TRUE(wait_for_text(root_ / "stderr-1", "listening: ")) << read_file(root_ / "stderr-1");
  ::kill(first, SIGTERM);
  EXPECT_EQ(wait_exit(first), 0) << read_file(root_ / "stderr-1");
  pid_t second = start_daemon(2);
  ASSERT_TRUE(wait_for_text(root_ / "stderr-2", "listening: ")) << read_file(root_ / "stderr-2");
  EXPECT_NE(read_file(root_ / "stderr-2").find("instance lock acquired"), std::string::npos);
  EXPECT_EQ(read_file(data / "wendrod.lock"), std::to_string(second));
  ::kill(second, SIGTERM);
  EXPECT_EQ(wait_exit(second), 0) << read_file(root_ / "stderr-2");

  // The holder kept its session all along.
  Collected later;
  auto again = reattach(record, later);
  ASSERT_TRUE(std::holds_alternative<Attached>(again)) << std::get<Gone>(again).reason;
  ASSERT_TRUE(std::get<Attached>(again).link->send_input("echo after restart\n"));
  EXPECT_TRUE(later.wait_for("after restart\r\nafter restart\r\n"));
}

}  // namespace
}  // namespace wendro::daemon::pty_holder::testing
