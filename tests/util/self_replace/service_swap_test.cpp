// The swap under a service manager: the staged build is checked again and renamed in with the
// running file kept, or refused with the running file untouched; and when a service manager
// counts as running this process; the watch that puts the previous build back when the new one
// the unit started does not answer.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <thread>
#include <map>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/util/platform/temp_dir.hpp"
#include "util/crypto/hash.hpp"
#include "util/self_replace/guarded_swap.hpp"

namespace wendro::self_replace {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
void write(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary | std::ios::trunc) << text; }

TEST(ServiceSwap, AVerifiedBuildIsRenamedInAndAnyOtherRefused) {
  platform::testing::TempDir temp;
  const fs::path target = temp.path() / "wendrod", staged = temp.path() / "wendrod.new";
  struct Case {
    const char* what;
    std::string staged_bytes, signed_bytes;
    bool installed;
  };
  for (const auto& c : std::vector<Case>{{"digest differs", "new buil!", "new build", false},
                                         {"verified", "new build", "new build", true}}) {
    write(target, "running build");
    write(staged, c.staged_bytes);
    GuardedSwap swap{.target = target, .staged = staged,
                     .sha256 = crypto::sha256_hex(crypto::as_bytes(c.signed_bytes)), .size = c.signed_bytes.size()};
    auto done = swap_for_service_manager(swap);
    EXPECT_EQ(static_cast<bool>(done), c.installed) << c.what;
    EXPECT_EQ(read(target), c.installed ? "new build" : "running build") << c.what;
    EXPECT_EQ(fs::exists(kept_path(target)), c.installed) << c.what;
    EXPECT_FALSE(fs::exists(staged)) << c.what;
  }
  EXPECT_EQ(read(kept_path(target)), "running build");
}

TEST(ServiceSwap, OnlyTheProcessSystemdStartedCounts) {
  std::map<std::string, std::optional<std::string>> saved;
  for (const char* name : {"SYSTEMD_EXEC_PID", "INVOCATION_ID", "NOTIFY_SOCKET"}) {
    const char* v = std::getenv(name);
    saved[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  const std::string me = std::to_string(::getpid()), parent = std::to_string(::getppid());
  struct Case {
    std::optional<std::string> exec_pid, invocation;
    bool expected;
  };
  for (const auto& c : std::vector<Case>{{std::nullopt, std::nullopt, false},
                                         {me, "abc", true},
                                         {parent, "abc", false},  // inherited from the unit's process
                                         {std::nullopt, "abc", ::getppid() == 1}}) {
    for (auto [name, value] : {std::pair{"SYSTEMD_EXEC_PID", c.exec_pid}, std::pair{"INVOCATION_ID", c.invocation}}) {
      if (value) ::setenv(name, value->c_str(), 1);
      else ::unsetenv(name);
    }
    ::unsetenv("NOTIFY_SOCKET");
    EXPECT_EQ(under_service_manager(), c.expected) << c.exec_pid.value_or("-") << " " << c.invocation.value_or("-");
  }
  for (const auto& [name, value] : saved) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
}

// A loopback port with a listener that answers every connection with `status_line`, or
// (without one) a port nothing listens on.
class IdentifyStandIn {
 public:
  explicit IdentifyStandIn(bool answers) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (!answers) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    ::listen(fd_, 8);
    server_ = std::thread([fd = fd_] {
      for (int c; (c = ::accept(fd, nullptr, nullptr)) >= 0; ::close(c)) {
        char buf[512];
        (void)::recv(c, buf, sizeof buf, 0);
        const std::string_view reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
        (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    });
  }
  ~IdentifyStandIn() {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);
    server_.join();
    ::close(fd_);
  }
  unsigned short port() const { return port_; }

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
  std::thread server_;
};

// The unit started the new build: when it answers the kept file goes; when it does not, the
// kept build is renamed back and the new one killed, so the unit starts the previous one.
TEST(ServiceSwap, ANewBuildThatDoesNotAnswerIsPutBack) {
  platform::testing::TempDir temp;
  const fs::path target = temp.path() / "wendrod";
  for (bool answers : {true, false}) {
    fs::copy_file("/bin/sleep", target, fs::copy_options::overwrite_existing);
    write(kept_path(target), "previous build");
    auto started = start_detached(target, {"60"});
    ASSERT_TRUE(started) << started.error().to_string();
    IdentifyStandIn identify(answers);
    GuardedSwap swap{.target = target, .version = "9.9.9", .port = identify.port(), .answer_limit = std::chrono::milliseconds(500)};
    auto confirmed = confirm_service_swap(swap);
    ASSERT_TRUE(confirmed) << confirmed.error().to_string();
    EXPECT_EQ(*confirmed, answers);
    EXPECT_EQ(fs::exists(kept_path(target)), false) << answers;
    if (answers) {
      EXPECT_NE(read(target), "previous build");
      ::kill(*started, SIGKILL);
    } else {
      EXPECT_EQ(read(target), "previous build");
    }
    int status = 0;
    ASSERT_EQ(::waitpid(*started, &status, 0), *started);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << answers;
  }
}

}  // namespace
}  // namespace wendro::self_replace
