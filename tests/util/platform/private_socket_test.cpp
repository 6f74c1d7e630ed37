/*
 * Checks local sockets that only their owner can reach. A listener makes its folder and socket
 * file private, and a shared helper then connects, accepts and reads the credentials at both ends
 * to show that the socket serves. Other cases cover the refusals: a second server on the same
 * path, a path with no socket, and a client under another account, which runs in a forked child
 * because the switch cannot be undone in the test process.
 */
#include "util/platform/private_socket.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace wendro::platform {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::TempDir;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Connects, accepts and checks that each side sees this process at the other end.
void expect_round_trip(const PrivateListener& listener) {
  // Connecting before accepting works in one thread, because the kernel queues a local connection
  // in the listener's backlog without waiting for accept.
  auto client = connect_private(listener.endpoint());
  ASSERT_TRUE(client) << client.error().to_string();
  UniqueFd server(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(server);
  for (int fd : {client->get(), server.get()}) {
    auto peer = peer_credentials(fd);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->pid, ::getpid());
    EXPECT_TRUE(peer_is_trusted(*peer));
  }
}

TEST(PrivateSocket, OnlyTheOwnerCanReachTheSocket) {
  TempDir tmp;
  // The folder "holders" does not exist yet; listen has to create it, with mode 0700.
  auto endpoint = tmp / "holders" / "one.sock";
  auto listener = PrivateListener::listen(endpoint);
  ASSERT_TRUE(listener) << listener.error().to_string();
  EXPECT_EQ(mode_of(tmp / "holders"), 0700u);
  EXPECT_EQ(mode_of(endpoint), 0600u);
  expect_round_trip(*listener);
}

TEST(PrivateSocket, ASecondServerIsRefusedAndAStaleSocketIsReplaced) {
  TempDir tmp;
  auto endpoint = tmp / "one.sock";
  {
    auto first = PrivateListener::listen(endpoint);
    ASSERT_TRUE(first);
    // The first listener is still open in this scope, so the path is in use and the second call
    // must leave it alone.
    auto second = PrivateListener::listen(endpoint);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().to_string(), "the endpoint is served by another process");
    expect_round_trip(*first);  // the first one still serves
  }
  // A server that died leaves its socket file behind; the next one takes the name.
  ::close(::open(endpoint.c_str(), O_CREAT | O_WRONLY, 0600));
  // Whether the first listener left its socket or the open above put an empty regular file there,
  // the name is taken with nobody serving it, and listen must still succeed.
  auto again = PrivateListener::listen(endpoint);
  ASSERT_TRUE(again) << again.error().to_string();
  expect_round_trip(*again);
}

TEST(PrivateSocket, PathsLongerThanASocketAddressWork) {
  TempDir tmp;
  auto dir = tmp.path();
  while (dir.string().size() < 150) dir /= "a-rather-long-folder-name";
  auto endpoint = dir / "wendro-pty-00000000-0000-4000-8000-000000000000.sock";
  // A Linux socket address holds 108 bytes of path, so this endpoint cannot be passed to bind or
  // connect as it stands. Its nested folders do not exist either, and listen has to create them.
  ASSERT_GT(endpoint.string().size(), 108u);
  auto listener = PrivateListener::listen(endpoint);
  ASSERT_TRUE(listener) << listener.error().to_string();
  EXPECT_EQ(mode_of(endpoint), 0600u);
  expect_round_trip(*listener);
}

TEST(PrivateSocket, NobodyListeningIsAConnectError) {
  TempDir tmp;
  auto r = connect_private(tmp / "absent.sock");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().to_string(), HasSubstr("No such file or directory"));
}

TEST(PrivateSocket, AnotherAccountCannotConnect) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to another account";
  TempDir tmp;
  auto listener = PrivateListener::listen(tmp / "holders" / "one.sock");
  ASSERT_TRUE(listener);
  pid_t pid = ::fork();
  if (pid == 0) {
    // The group is changed first, since after setuid the child has no right to change it. The exit
    // code carries the outcome: 0 connected, 1 permission denied, 2 could not switch, 3 another
    // error. _exit skips the destructors and exit handlers copied from the parent.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    auto r = connect_private(listener->endpoint());
    ::_exit(r ? 0 : (r.error().to_string().find("Permission denied") != std::string::npos ? 1 : 3));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // WEXITSTATUS means something only after a normal exit, so a child ended by a signal stops the
  // test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
}  // namespace wendro::platform
