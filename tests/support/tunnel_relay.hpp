#pragma once
// The tunnel's test relay (tests/fixtures/tunnel_relay), started for one test on a port of its
// own choosing and ended with it.

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace wendro::test_support {

class TunnelRelay {
 public:
  // With a certificate and key (PEM files) the relay speaks https, under `https_host`.
  TunnelRelay(const std::string& cert_file = {}, const std::string& key_file = {},
              const std::string& https_host = "localhost") {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = std::string(WENDRO_TEST_BINARY_DIR) + "/fixtures/tunnel_relay";
    std::string tls_flag = "--tls", cert = cert_file, key = key_file;
    std::vector<char*> argv{program.data()};
    if (!cert.empty()) argv.insert(argv.end(), {tls_flag.data(), cert.data(), key.data()});
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    EXPECT_EQ(line.rfind("listening ", 0), 0u) << line;
    auto port = line.substr(std::min<std::size_t>(10, line.size()));
    url = cert_file.empty() ? "http://127.0.0.1:" + port : "https://" + https_host + ":" + port;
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
