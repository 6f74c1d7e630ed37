// The whole discovery request in a network namespace of its own, where every source finds
// something: identity servers on 127.0.0.x stand in for daemons, a private avahi-daemon holds
// the LAN announcements, a stand-in answers on Tailscale's local API port, a fixture program
// plays `docker`, and the subnet scan is pointed at 127.0.0.0/24. The test program runs itself
// again inside `unshare --net` for the scene; outside it only waits for that run.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "daemon/discovery/discover_nodes.hpp"
#include "daemon/mdns/mdns_browse.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/loopback_http.hpp"
#include "tests/support/private_avahi.hpp"

namespace wendro::daemon::discovery {
namespace {
namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LoopbackHttp;

constexpr const char* kInsideVariable = "WENDRO_DISCOVERY_SCENE_INSIDE";

LoopbackHttp::Handler identify_as(std::string name) {
  return [name](const testing::HttpRequest& r) {
    if (r.target != "/identify") return LoopbackHttp::response(404, "Not Found", "");
    return LoopbackHttp::response(200, "OK", fmt::format(R"({{"name":"{}","version":"1.0"}})", name));
  };
}

std::string self_exe() { return fs::read_symlink("/proc/self/exe").string(); }

TEST(DiscoveryScene, EverySourceFindsItsOwnAndTheMergeKeepsOnePerDaemon) {
  if (!std::getenv(kInsideVariable)) {
    if (::geteuid() != 0) GTEST_SKIP() << "a network namespace needs root";
    if (!test_support::on_path("unshare") || !test_support::on_path("ip")) GTEST_SKIP() << "unshare or ip is missing";
    // The same test, inside a namespace that has only its own loopback interface.
    const std::string command = fmt::format("{}=1 timeout 120 unshare --net sh -c 'ip link set lo up && exec {} "
                                            "--gtest_filter=DiscoveryScene.*'",
                                            kInsideVariable, self_exe());
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "the scene could not be set up (see the inner run's output)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the scene inside the namespace failed (its output is above)";
    return;
  }

  test_support::PrivateAvahi avahi;
  if (auto why = avahi.start([] { return static_cast<bool>(mdns::create_avahi_browser()); }); !why.empty()) {
    std::fprintf(stderr, "skipping the scene: %s\n", why.c_str());
    avahi.stop();
    std::_Exit(77);
  }
  // A is the node that asks (its client port 9178); B shares its machine; C and D are Tailscale
  // peers; E runs in a container; F is on the subnet.
  LoopbackHttp a(identify_as("node-a"), "127.0.0.1", 9178), b(identify_as("node-b"), "127.0.0.1", 9250),
      c(identify_as("node-c"), "127.0.0.2", 9210), d(identify_as("node-d"), "127.0.0.3", 9300),
      e(identify_as("node-e"), "127.0.0.1", 19178), f(identify_as("node-f"), "127.0.0.5", 9178);
  const std::string status = R"({"Self":{"HostName":"scene","TailscaleIPs":["127.0.0.1"]},"Peer":{
      "p1":{"Online":true,"HostName":"cee","TailscaleIPs":["127.0.0.2"]},
      "p2":{"Online":true,"DNSName":"dee.tailnet.","TailscaleIPs":["127.0.0.3"]}}})";
  LoopbackHttp api([&](const testing::HttpRequest&) { return LoopbackHttp::response(200, "OK", status); }, "127.0.0.1",
                   41112);
  for (const LoopbackHttp* s : {&a, &b, &c, &d, &e, &f, &api}) ASSERT_TRUE(s->bound());
  pid_t pa = avahi.publish({"-s", "node-a", "_wendro._tcp", "9178", "node_id=id-a"});
  pid_t pb = avahi.publish({"-s", "node-b", "_wendro._tcp", "9250"});

  const fs::path docker = avahi.dir() / "docker";
  std::ofstream(docker) << R"(#!/bin/sh
case "$1" in
  ps) echo c1 ;;
  inspect) echo '[{"Name":"/node-e","NetworkSettings":{"Ports":{"9178/tcp":[{"HostIp":"","HostPort":"19178"}]}}}]' ;;
esac
)";
  fs::permissions(docker, fs::perms::owner_all);

  asio::thread_pool blocking(2);
  DiscoveryServices services;
  services.env.blocking = &blocking;
  services.env.docker_command = docker.string();
  services.env.private_ipv4s = [] { return std::vector{asio::ip::make_address_v4("127.0.0.1")}; };
  services.client_port = [] { return std::uint16_t{9178}; };

  // Until the responder has both announcements, the LAN source sees fewer; the merge drops them
  // anyway, so the wait is for the answer to settle into its final form.
  const std::vector<std::string> expected = {
      "node-c@127.0.0.2:9210 tailscale cee", "node-d@127.0.0.3:9300 tailscale dee",
      "node-a@127.0.0.1:9178 tailscale scene", "node-b@127.0.0.1:9250 tailscale scene",
      "node-f@127.0.0.5:9178 lan 127.0.0.5", "node-e@127.0.0.1:19178 docker node-e"};
  server_message::DiscoveredNodes found;
  auto lines = [&] {
    std::vector<std::string> out;
    for (const auto& n : found.nodes)
      out.push_back(fmt::format("{}@{} {} {}", n.display_name.value_or("?"), n.address, n.source.value_or("?"),
                                n.hostname.value_or("-")));
    return out;
  };
  EXPECT_TRUE(test_support::eventually(
      [&] {
        asio::io_context io;
        auto done = asio::co_spawn(io, discover_nodes(services), asio::use_future);
        io.run();
        found = done.get();
        return lines() == expected;
      },
      60s, "the merged scene", [&] { return fmt::format("{}", fmt::join(lines(), " | ")); }));
  EXPECT_FALSE(found.message);
  test_support::PrivateAvahi::end(pa);
  test_support::PrivateAvahi::end(pb);
}

}  // namespace
}  // namespace wendro::daemon::discovery
