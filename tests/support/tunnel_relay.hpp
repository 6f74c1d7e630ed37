#pragma once
// The tunnel's test relay (tests/fixtures/tunnel_relay), started for one test on a port of its
// own choosing and ended with it.

#include <csignal>
#include <string>

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace wendro::test_support {

class TunnelRelay {
 public:
  TunnelRelay() {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = std::string(WENDRO_TEST_BINARY_DIR) + "/fixtures/tunnel_relay";
    char* argv[] = {program.data(), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    EXPECT_EQ(line.rfind("listening ", 0), 0u) << line;
    url = "http://127.0.0.1:" + line.substr(std::min<std::size_t>(10, line.size()));
  }
  ~TunnelRelay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  TunnelRelay(const TunnelRelay&) = delete;
  TunnelRelay& operator=(const TunnelRelay&) = delete;

  std::string url;

 private:
  pid_t pid_ = -1;
};

}  // namespace wendro::test_support
