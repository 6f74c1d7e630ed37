// The probes and the sources against stand-ins on loopback: identity servers on 127.0.0.x,
// fixture `docker` and `tailscale` programs, and a stand-in for Tailscale's local API. Nothing
// is sent beyond the loopback interface.

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "daemon/discovery/probes.hpp"
#include "daemon/discovery/sources/docker.hpp"
#include "daemon/discovery/sources/lan.hpp"
#include "daemon/discovery/sources/scans.hpp"
#include "daemon/discovery/sources/tailscale.hpp"
#include "tests/support/loopback_http.hpp"

namespace wendro::daemon::discovery {
namespace {
namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LoopbackHttp;

template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  auto done = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return done.get();
}

// A daemon's identity answer with the given display name.
LoopbackHttp::Handler identify_as(std::string name) {
  return [name](const testing::HttpRequest& r) {
    if (r.target != "/identify") return LoopbackHttp::response(404, "Not Found", "");
    return LoopbackHttp::response(200, "OK", fmt::format(R"({{"version":"9.9.9","name":"{}"}})", name),
                                  "Content-Type: application/json\r\n");
  };
}

std::string addr(const LoopbackHttp& server, const char* host = "127.0.0.1") {
  return fmt::format("{}:{}", host, server.port());
}

class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/wendro-discovery-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string script(const std::string& name, const std::string& body) {
    const fs::path path = dir_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }
  fs::path dir_;
};

TEST(DiscoveryProbes, IdentityAnswers) {
  struct Case {
    const char* what;
    std::string response;
    bool daemon;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"a daemon", LoopbackHttp::response(200, "OK", R"({"name":"node-a","version":"1"})"), true, "node-a"},
      {"an empty JSON array", LoopbackHttp::response(200, "OK", "[]"), true, std::nullopt},
      {"204 without a body", LoopbackHttp::response(204, "No Content", ""), false, std::nullopt},
      {"not found", LoopbackHttp::response(404, "Not Found", R"({"name":"x"})"), false, std::nullopt},
      {"not JSON", LoopbackHttp::response(200, "OK", "<html>"), false, std::nullopt},
      {"too large", LoopbackHttp::response(200, "OK", "\"" + std::string(kIdentityBodyLimit, 'x') + "\""), false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    LoopbackHttp server([&](const testing::HttpRequest&) { return c.response; });
    auto probe = run(probe_daemon_identity(addr(server)));
    EXPECT_EQ(probe.is_wendro_daemon, c.daemon) << c.what;
    EXPECT_EQ(probe.reachable, c.daemon) << c.what;
    EXPECT_EQ(probe.name, c.name) << c.what;
  }
  int closed_port = 0;
  {
    LoopbackHttp gone(identify_as("x"));
    closed_port = gone.port();
  }
  EXPECT_FALSE(run(probe_daemon_identity(fmt::format("127.0.0.1:{}", closed_port))).reachable);
  EXPECT_FALSE(run(probe_daemon_identity("no port")).reachable);
}

TEST(DiscoveryProbes, AnIdentityServerThatNeverAnswersIsGivenUpAfterThreeSeconds) {
  LoopbackHttp stuck([](const testing::HttpRequest&) {
    std::this_thread::sleep_for(5s);  // the server itself must outlast the probe's limit
    return LoopbackHttp::response(200, "OK", "{}");
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(run(probe_daemon_identity(addr(stuck))).reachable);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 4900ms);
}

TEST(DiscoveryProbes, PlainGetSendsOneBodilessRequest) {
  testing::HttpRequest seen;
  LoopbackHttp server([&](const testing::HttpRequest& request) {
    seen = request;
    return LoopbackHttp::response(200, "OK", "{}");
  });
  ASSERT_TRUE(run(plain_http_get(addr(server), "/a/b?c=d", 1s, 1024)));
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/a/b?c=d");
  EXPECT_EQ(seen.headers, (std::map<std::string, std::string>{{"host", addr(server)}, {"connection", "close"}}));
  EXPECT_EQ(seen.body, "");
}

TEST(DiscoveryProbes, PlainGetAnswers) {
  struct Case {
    const char* what;
    std::string response;
    std::size_t body_limit;
    std::optional<PlainAnswer> answer;
  };
  const std::string large(300 * 1024, 'y');  // more than one read
  const Case cases[] = {
      {"with a length", LoopbackHttp::response(404, "Not Found", "gone"), 64, PlainAnswer{404, "gone"}},
      {"to the end of the stream", LoopbackHttp::response(200, "OK", "until close", "", false), 64,
       PlainAnswer{200, "until close"}},
      {"chunked", LoopbackHttp::response(200, "OK", "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", "Transfer-Encoding: chunked\r\n", false),
       64, PlainAnswer{200, "abcde"}},
      {"large", LoopbackHttp::response(200, "OK", large), large.size(), PlainAnswer{200, large}},
      {"over the body limit", LoopbackHttp::response(200, "OK", "12345"), 4, std::nullopt},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", 64, std::nullopt},
      {"no answer at all", "", 64, std::nullopt},
      {"not HTTP", "SSH-2.0-x\r\n\r\n", 64, std::nullopt},
  };
  for (const auto& c : cases) {
    LoopbackHttp server([&](const testing::HttpRequest&) { return c.response; });
    auto answer = run(plain_http_get(addr(server), "/", 2s, c.body_limit));
    ASSERT_EQ(answer.has_value(), c.answer.has_value()) << c.what;
    if (!answer) continue;
    EXPECT_EQ(answer->status, c.answer->status) << c.what;
    EXPECT_EQ(answer->body, c.answer->body) << c.what;
  }
}

TEST(DiscoveryProbes, TcpProbeOpensOrNot) {
  LoopbackHttp open(identify_as("x"));
  EXPECT_TRUE(run(probe_tcp_port(addr(open), 500ms)));
  int closed_port = 0;
  {
    LoopbackHttp gone(identify_as("x"));
    closed_port = gone.port();
  }
  EXPECT_FALSE(run(probe_tcp_port(fmt::format("127.0.0.1:{}", closed_port), 500ms)));
  EXPECT_FALSE(run(probe_tcp_port("127.0.0.1", 500ms)));
}

asio::awaitable<void> hold(ProbePermits& permits, int& holding, int& most, asio::steady_timer::duration held) {
  co_await permits.acquire();
  most = std::max(most, ++holding);
  asio::steady_timer timer(co_await asio::this_coro::executor, held);
  co_await timer.async_wait(asio::use_awaitable);
  --holding;
  permits.release();
}

TEST(DiscoveryProbes, PermitsBoundWhatRunsAtOnceAndPassToTheWaiters) {
  ProbePermits permits(3);
  asio::io_context io;
  int holding = 0, most = 0;
  for (int i = 0; i < 7; ++i) asio::co_spawn(io, hold(permits, holding, most, 20ms), asio::detached);
  io.run_for(5ms);
  EXPECT_EQ(holding, 3);
  EXPECT_EQ(permits.waiting(), 4u);
  io.run();
  EXPECT_EQ(most, 3);
  EXPECT_EQ(permits.available(), 3u);
  EXPECT_EQ(permits.waiting(), 0u);
}

// A listener that never accepts, with its queue full, leaves further connection attempts
// hanging (the kernel drops their SYNs): the probes then hold their permits until their limits.
TEST(DiscoveryProbes, ThreeHundredProbesRunAtMostTwoHundredFiftySixAtOnce) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 0), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string target = fmt::format("127.0.0.1:{}", ntohs(a.sin_port));

  asio::io_context io;
  int opened = 0, finished = 0;
  for (int i = 0; i < 300; ++i)
    asio::co_spawn(io, probe_tcp_port(target, 400ms), [&](std::exception_ptr, bool ok) {
      opened += ok;
      ++finished;
    });
  io.run_for(200ms);
  ProbePermits& permits = discovery_probe_permits();
  EXPECT_EQ(permits.available(), 0u);
  EXPECT_GE(permits.waiting(), 40u);  // 300 less 256, less the few the listener's queue took
  io.run();
  ::close(fd);
  EXPECT_EQ(finished, 300);
  EXPECT_LE(opened, 4);
  EXPECT_EQ(permits.available(), kProbePermits);
}

TEST(DiscoverySources, SubnetScanFindsTheDaemonsOfTheNetwork) {
  LoopbackHttp five(identify_as("node-five"), "127.0.0.5");
  ASSERT_TRUE(five.bound());
  LoopbackHttp nine(identify_as("node-nine"), "127.0.0.9", five.port());
  if (!nine.bound()) GTEST_SKIP() << "127.0.0.9 has the port of 127.0.0.5 taken";
  auto found = run(discover_subnet(five.port(), {asio::ip::make_address_v4("127.0.0.1")}));
  EXPECT_FALSE(found.note);
  std::vector<std::string> seen;
  for (const auto& n : found.nodes) {
    seen.push_back(n.address);
    EXPECT_EQ(n.source, "lan");
    EXPECT_EQ(n.hostname, n.address.substr(0, n.address.rfind(':')));
    EXPECT_TRUE(n.is_wendro_daemon);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{addr(five, "127.0.0.5"), addr(nine, "127.0.0.9")}));
}

using DockerSource = ScratchDir;

TEST_F(DockerSource, ContainersArePublishedPortsOrNetworkAddresses) {
  LoopbackHttp published(identify_as("in-container-e"));
  LoopbackHttp own(identify_as("in-container-f"), "127.0.0.4");
  ASSERT_TRUE(own.bound());
  const std::uint16_t client_port = own.port();
  DiscoveryEnvironment env;
  env.docker_command = script("docker", fmt::format(R"(case "$1" in
  ps) printf 'abc\r\n\ndef\nghi\n' ;;
  inspect) [ "$2" = abc ] && [ "$3" = def ] && [ "$4" = ghi ] || exit 3
    cat <<'EOF'
[{{"Name":"/node-e","NetworkSettings":{{"Ports":{{"{0}/tcp":[{{"HostIp":"0.0.0.0","HostPort":"{1}"}}]}}}}}},
 {{"Name":"node-f","NetworkSettings":{{"Networks":{{"bridge":{{"IPAddress":"127.0.0.4"}}}}}}}},
 {{"Name":"nothing","NetworkSettings":{{}}}}]
EOF
  ;;
esac
)",
                                                    client_port, published.port()));
  auto found = run(discover_docker(env, client_port));
  ASSERT_EQ(found.nodes.size(), 2u);
  EXPECT_EQ(found.nodes[0].address, addr(published));
  EXPECT_EQ(found.nodes[0].hostname, "node-e");
  EXPECT_EQ(found.nodes[0].display_name, "in-container-e");
  EXPECT_EQ(found.nodes[1].address, addr(own, "127.0.0.4"));
  EXPECT_EQ(found.nodes[1].source, "docker");
  EXPECT_FALSE(found.note);
}

TEST_F(DockerSource, NoDockerOrAStuckOneGivesNothing) {
  DiscoveryEnvironment env;
  env.docker_command = (dir_ / "missing").string();
  EXPECT_TRUE(run(discover_docker(env, 9178)).nodes.empty());
  env.docker_command = script("failing", "echo 'Cannot connect to the Docker daemon' >&2; exit 1\n");
  EXPECT_TRUE(run(discover_docker(env, 9178)).nodes.empty());
  env.docker_command = script("stuck", "exec sleep 30\n");
  env.command_limit = 1s;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(run(discover_docker(env, 9178)).nodes.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

using TailscaleSource = ScratchDir;

TEST_F(TailscaleSource, OnlinePeersAreScannedAndOnlyDaemonsKept) {
  LoopbackHttp c(identify_as("node-c"), "127.0.0.2", 9210);
  LoopbackHttp d(identify_as("node-d"), "127.0.0.3", 9300);
  LoopbackHttp not_daemon([](const testing::HttpRequest&) { return LoopbackHttp::response(200, "OK", "hello"); },
                          "127.0.0.3", 9301);
  if (!c.bound() || !d.bound() || !not_daemon.bound()) GTEST_SKIP() << "a fixed scan port of 127.0.0.2/3 is taken";
  const std::string status = R"({"Peer":{
      "b":{"Online":true,"DNSName":"dee.tail.ts.net.","TailscaleIPs":["127.0.0.3"]},
      "a":{"Online":true,"HostName":"cee","TailscaleIPs":["127.0.0.2"]},
      "z":{"Online":false,"HostName":"off","TailscaleIPs":["127.0.0.6"]}}})";
  LoopbackHttp api([&](const testing::HttpRequest& r) {
    if (r.target != "/localapi/v0/status") return LoopbackHttp::response(404, "Not Found", "");
    return LoopbackHttp::response(200, "OK", status);
  });
  DiscoveryEnvironment env;
  env.tailscale_api = addr(api);
  auto found = run(discover_tailscale(env));
  EXPECT_FALSE(found.note);
  EXPECT_TRUE(found.self_ports.empty());
  ASSERT_EQ(found.nodes.size(), 2u);
  EXPECT_EQ(found.nodes[0].address, "127.0.0.2:9210");
  EXPECT_EQ(found.nodes[0].hostname, "cee");
  EXPECT_EQ(found.nodes[1].address, "127.0.0.3:9300");
  EXPECT_EQ(found.nodes[1].hostname, "dee");
  EXPECT_EQ(found.nodes[1].source, "tailscale");
}

TEST_F(TailscaleSource, NotesSayWhyNothingWasRead) {
  int closed_port = 0;
  {
    LoopbackHttp gone(identify_as("x"));
    closed_port = gone.port();
  }
  DiscoveryEnvironment env;
  env.tailscale_api = fmt::format("127.0.0.1:{}", closed_port);
  struct Case {
    std::vector<std::string> commands;
    std::string note;
  };
  const std::string missing_a = (dir_ / "a").string(), missing_b = (dir_ / "b").string();
  const Case cases[] = {
      {{script("logged-out", "echo '  Logged out.  ' >&2; exit 1\n")},
       "Tailscale not detected (`tailscale status` failed: Logged out.)"},
      {{missing_a, missing_b}, "Tailscale not detected (`" + missing_b + "`: No such file or directory)"},
      {{missing_a, script("no-peers", "echo '{\"Self\":{}}'\n")}, "no peers found in Tailscale status"},
      {{script("garbage", "echo 'not json'\n")}, "failed to parse Tailscale status: "},
  };
  for (const auto& c : cases) {
    env.tailscale_commands = c.commands;
    auto found = run(discover_tailscale(env));
    ASSERT_TRUE(found.note) << c.note;
    EXPECT_TRUE(found.note->starts_with(c.note)) << *found.note;
    EXPECT_TRUE(found.nodes.empty());
  }
}

TEST(DiscoveryLanNotes, NoResponderIsANoteAndNoCandidates) {
  DiscoveryEnvironment env;
  env.mdns_browser = []() -> Result<std::unique_ptr<mdns::Browser>> { return fail("Daemon not running"); };
  auto found = run(discover_lan(env));
  EXPECT_TRUE(found.nodes.empty());
  EXPECT_EQ(found.note, "mDNS init failed: Daemon not running");
}

}  // namespace
}  // namespace wendro::daemon::discovery
