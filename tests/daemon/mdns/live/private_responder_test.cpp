// Registers through a real avahi-daemon that answers only on the loopback interface of a
// private network namespace, reached over a private system bus, and reads the announcements
// back with avahi-browse. Needs root and avahi-daemon, dbus-daemon, unshare, ip, avahi-browse
// and timeout; skips when any is missing. Nothing reaches the machine's own network or bus.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "daemon/mdns/mdns_avahi.hpp"
#include "daemon/mdns/mdns_registration.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/private_avahi.hpp"

namespace wendro::daemon::mdns {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kNodeId = "5f0c6b1e-3a2d-4c8e-9b7a-0d1e2f3a4b5c";

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  return test_support::eventually(done, limit);
}

// The resolved entries ("=;" lines) that avahi-browse finds for one service type.
std::string browse(std::string_view type) {
  std::string command = "timeout 10 avahi-browse -rtp " + std::string(type) + " 2>/dev/null";
  std::string out;
  if (FILE* f = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}

std::string resolved_line(std::string_view instance, std::string_view type, std::uint16_t port,
                          std::string_view txt) {
  return fmt::format("=;lo;IPv4;{};{};local;{}.local;127.0.0.1;{};{}", instance, type, test_support::PrivateAvahi::kHost, port, txt);
}

// One private bus and responder for the whole suite: the bus library keeps the first bus
// address a process uses, so every test must talk to the same bus.
class PrivateResponder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    avahi_ = new test_support::PrivateAvahi;
    skip_ = avahi_->start([] { return static_cast<bool>(create_avahi_responder()); });
    if (skip_.empty() && !test_support::on_path("avahi-browse")) skip_ = "avahi-browse is not installed";
  }
  static void TearDownTestSuite() {
    delete avahi_;
    avahi_ = nullptr;
  }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
  }
  void TearDown() override {
    for (auto& pid : publishers_) test_support::PrivateAvahi::end(pid);
  }
  pid_t publish(std::vector<std::string> args) { return avahi_->publish(std::move(args)); }

  static inline std::string skip_;
  static inline test_support::PrivateAvahi* avahi_ = nullptr;
  std::vector<pid_t> publishers_;
};

TEST_F(PrivateResponder, AnnouncesBothTypesAndWithdrawsThemOnRelease) {
  auto handle = register_mdns({.bind = "0.0.0.0", .port = 9178, .cluster_node_id = std::string(kNodeId)},
                              create_avahi_responder, [] { return std::string("wendro-live"); });
  ASSERT_NE(handle, nullptr);
  const std::string txt = fmt::format("\"node_id={}\"", kNodeId);
  for (std::string_view type : {"_zaph._tcp", "_wendro._tcp"}) {
    std::string last;
    EXPECT_TRUE(eventually([&] {
      last = browse(type);
      return last.find(resolved_line("wendro-live", type, 9178, txt)) != std::string::npos;
    })) << type << ":\n" << last;
  }

  handle.reset();
  EXPECT_TRUE(eventually([&] { return browse("_wendro._tcp").find("wendro-live") == std::string::npos; }));
}

TEST_F(PrivateResponder, NameHeldByAnotherLocalServiceGetsTheNextName) {
  publishers_.push_back(publish({"-s", "wendro-live", "_wendro._tcp", "7000"}));
  ASSERT_TRUE(eventually([&] {
    return browse("_wendro._tcp").find(resolved_line("wendro-live", "_wendro._tcp", 7000, "")) != std::string::npos;
  }));

  auto handle = register_mdns({.bind = "0.0.0.0", .port = 9178}, create_avahi_responder,
                              [] { return std::string("wendro-live"); });
  ASSERT_NE(handle, nullptr);
  // avahi-browse writes the space and "#" of "wendro-live #2" as decimal escapes.
  std::string last;
  EXPECT_TRUE(eventually([&] {
    last = browse("_wendro._tcp");
    return last.find(resolved_line("wendro-live\\032\\0352", "_wendro._tcp", 9178, "")) != std::string::npos;
  })) << last;
  // The legacy type had no holder, so it keeps the name.
  EXPECT_TRUE(eventually([&] {
    return browse("_zaph._tcp").find(resolved_line("wendro-live", "_zaph._tcp", 9178, "")) != std::string::npos;
  }));
}

}  // namespace
}  // namespace wendro::daemon::mdns
