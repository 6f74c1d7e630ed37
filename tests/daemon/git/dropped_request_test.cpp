// A git run ends with its request: when the coroutine that awaits it is cancelled (a forwarded
// request past its time-out), git is killed at once rather than left to its own limit.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/git/run_stop.hpp"
#include "daemon/git/runner.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/within.hpp"

namespace wendro::daemon::git {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A loopback port that takes connections and never answers them: git waits on it for ever.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ADD_FAILURE() << "cannot listen on loopback";
    port_ = ntohs(a.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/repo.git"; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST(GitRunStop, ARunWhoseRequestIsDroppedEndsAtOnce) {
  if (!platform::find_on_path("git")) GTEST_SKIP() << "git is not installed";
  SilentServer server;
  asio::thread_pool pool(1);
  asio::io_context io;
  const GitContext context{std::filesystem::temp_directory_path(), std::nullopt};
  std::optional<Result<GitOutput>> inner;
  auto request = [&]() -> asio::awaitable<Result<GitOutput>> {
    auto ran = co_await run_git_blocking(pool, [&] { return run_git(context, argv("ls-remote", server.url()), GitRun::network); });
    inner = ran;
    co_return ran;
  };
  const auto started = std::chrono::steady_clock::now();
  auto done = asio::co_spawn(io, within(1s, request()), asio::use_future);
  io.run();
  EXPECT_FALSE(done.get()) << "the request was dropped at its limit";
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "git was left running after its request was dropped";
  ASSERT_TRUE(inner);
  ASSERT_FALSE(*inner);
  EXPECT_EQ(inner->error().to_string(), "git ls-remote was stopped: its request was dropped");

  // Outside a dropped request nothing changes: the same wrapper runs git to its end.
  inner.reset();
  const auto repo = std::filesystem::temp_directory_path() / ("git-run-stop-" + std::to_string(::getpid()));
  auto make_repo = [&]() -> asio::awaitable<Result<GitOutput>> {
    co_return co_await run_git_blocking(pool, [&] { return run_git(context, argv("init", "--quiet", repo.string()), GitRun::change); });
  };
  auto made = asio::co_spawn(io, make_repo(), asio::use_future);
  io.restart();
  io.run();
  auto out = made.get();
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_TRUE(out->ok()) << out->err;
  EXPECT_TRUE(std::filesystem::is_directory(repo / ".git"));
  std::filesystem::remove_all(repo);
  pool.join();
}

}  // namespace
}  // namespace wendro::daemon::git
