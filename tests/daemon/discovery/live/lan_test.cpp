// The LAN source against a real avahi-daemon that answers only on the loopback interface of a
// private network namespace, reached over a private system bus: services announced there with
// avahi-publish point at identity servers of this test on 127.0.0.1. Skips without root or
// the Avahi programs.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "daemon/discovery/sources/lan.hpp"
#include "daemon/mdns/mdns_browse.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/loopback_http.hpp"
#include "tests/support/private_avahi.hpp"

namespace wendro::daemon::discovery {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::LoopbackHttp;

// Announces services through a private avahi-daemon and checks what discover_lan reports for them.
// Each test starts loopback servers that answer any request with a node name, publishes their
// ports and browses again and again until the expected nodes appear. The daemon is shared by the
// whole suite, while the publishers belong to a single test.
LoopbackHttp::Handler identify_as(std::string name) {
  return [name](const testing::HttpRequest&) {
    return LoopbackHttp::response(200, "OK", fmt::format(R"({{"name":"{}"}})", name));
  };
}

SourceFindings browse_once() {
  asio::io_context io;
  DiscoveryEnvironment env;
  // The coroutine only runs inside io.run(), which returns once no work is left. By then the
  // future is ready, and get() also rethrows an exception from the search.
  auto done = asio::co_spawn(io, discover_lan(env), asio::use_future);
  io.run();
  return done.get();
}

class LanDiscovery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    avahi_ = new test_support::PrivateAvahi;
    // start returns the reason why the daemon cannot be used, or an empty string when it is ready.
    // The reason is kept so that SetUp can skip each test with it.
    skip_ = avahi_->start([] { return static_cast<bool>(mdns::create_avahi_browser()); });
  }
  static void TearDownTestSuite() {
    delete avahi_;
    avahi_ = nullptr;
  }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
  }
  void TearDown() override {
    // Ends the announcements of this test, so that the next one does not find them on the shared
    // daemon.
    for (auto& pid : publishers_) test_support::PrivateAvahi::end(pid);
  }

  static inline std::string skip_;
  static inline test_support::PrivateAvahi* avahi_ = nullptr;
  std::vector<pid_t> publishers_;
};

TEST_F(LanDiscovery, AnnouncedDaemonsAreFoundOncePerNode) {
  LoopbackHttp a(identify_as("node-a")), b(identify_as("node-b")), c(identify_as("node-c"));
  const auto port = [](const LoopbackHttp& s) { return std::to_string(s.port()); };
  publishers_.push_back(avahi_->publish({"-s", "node-a", "_wendro._tcp", port(a), "node_id=id-a"}));
  publishers_.push_back(avahi_->publish({"-s", "node-b", "_wendro._tcp", port(b)}));
  // One node announced under both types with one id: one target, one candidate.
  publishers_.push_back(avahi_->publish({"-s", "node-c", "_zaph._tcp", port(c), "node_id=id-c"}));
  publishers_.push_back(avahi_->publish({"-s", "node-c", "_wendro._tcp", port(c), "node_id=id-c"}));

  SourceFindings found;
  // Sorted because the order in which nodes are found is not part of what is checked.
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& n : found.nodes) out.push_back(n.display_name.value_or("?") + "@" + n.address);
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> expected = {"node-a@127.0.0.1:" + port(a), "node-b@127.0.0.1:" + port(b),
                                             "node-c@127.0.0.1:" + port(c)};
  // Announcements take time to spread, so an early browse may see only some of them. The lists
  // must match exactly, so node-c appearing twice would keep this from succeeding.
  EXPECT_TRUE(test_support::eventually(
      [&] {
        found = browse_once();
        return names() == expected;
      },
      40s, "the three announced daemons", [&] { return fmt::format("{}", fmt::join(names(), ", ")); }));
  // Checked on the findings of the last browse, which the lambda left in found.
  EXPECT_FALSE(found.note);
  for (const auto& n : found.nodes) {
    EXPECT_EQ(n.source, "lan");
    EXPECT_FALSE(n.hostname);
    EXPECT_TRUE(n.is_wendro_daemon);
  }
}

TEST_F(LanDiscovery, AnAnnouncementThatDoesNotAnswerIsStillACandidate) {
  int closed_port = 0;
  {
    // The server exists only to obtain a free port. Once the block ends nothing listens there, and
    // the announcement points at a port that refuses connections.
    LoopbackHttp gone(identify_as("x"));
    closed_port = gone.port();
  }
  publishers_.push_back(avahi_->publish({"-s", "silent", "_wendro._tcp", std::to_string(closed_port)}));
  const std::string address = fmt::format("127.0.0.1:{}", closed_port);
  SourceFindings found;
  EXPECT_TRUE(test_support::eventually(
      [&] {
        found = browse_once();
        return std::any_of(found.nodes.begin(), found.nodes.end(), [&](const auto& n) { return n.address == address; });
      },
      40s, "the silent announcement"));
  // Failing to answer does not remove the node from the findings, it only marks it as not
  // reachable.
  for (const auto& n : found.nodes) {
    if (n.address == address) {
      EXPECT_FALSE(n.reachable);
    }
  }
}

}  // namespace
}  // namespace wendro::daemon::discovery
