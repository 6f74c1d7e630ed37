#include <gtest/gtest.h>

#include "daemon/session_supervision/dev_server.hpp"
#include "tests/daemon/session_control/fixture.hpp"

namespace wendro::daemon::session_supervision {
namespace {

struct AddressCase {
  const char* output;
  std::optional<DevServerAddress> found;
};

TEST(DevServerAddress, TheFirstLocalAddressWithAValidPortIsFound) {
  const AddressCase cases[] = {
      {"  Local:   http://localhost:5173/", DevServerAddress{"localhost", 5173}},
      {"listening on 0.0.0.0:8000", DevServerAddress{"0.0.0.0", 8000}},
      {"\x1b[32m127.0.0.1\x1b[0m:\x1b[1m3000\x1b[0m ready", DevServerAddress{"127.0.0.1", 3000}},
      {"serving at [::1]:8080", DevServerAddress{"[::1]", 8080}},
      {"https://192.168.1.20:80 and http://localhost:9000", DevServerAddress{"192.168.1.20", 80}},
      {"999.1.2.3:4000", DevServerAddress{"999.1.2.3", 4000}},  // no range check of the quad
      {"localhost:123456", DevServerAddress{"localhost", 12345}},  // five digits at most
      {"localhost:3", std::nullopt},
      {"localhost:00", std::nullopt},
      {"localhost:99999", std::nullopt},
      {"example.com:8080", std::nullopt},
      {"__WENDRO_RESIZE__:80x24", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_dev_server_address(c.output), c.found) << c.output;
}

TEST(DevServerAddress, AddressesAreSortedIntoTailnetInternalAndLan) {
  struct Case {
    const char* address;
    bool tailnet, internal;
  };
  const Case cases[] = {
      {"100.64.0.1", true, false},  {"100.100.1.1", true, false}, {"100.127.255.255", true, false},
      {"100.63.1.1", false, false}, {"100.128.0.1", false, false}, {"100.x.1.1", false, false},
      {"127.0.0.1", false, true},   {"172.17.0.1", false, true},  {"172.31.0.1", false, true},
      {"172.32.0.1", false, false}, {"10.42.0.5", false, true},   {"10.43.1.1", false, true},
      {"10.1.2.3", false, false},   {"192.168.1.20", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_tailnet_address(c.address), c.tailnet) << c.address;
    EXPECT_EQ(is_loopback_or_container_address(c.address), c.internal) << c.address;
  }
}

std::vector<std::string> url_texts(const std::vector<DevServerUrl>& urls) {
  std::vector<std::string> out;
  for (const auto& u : urls) out.push_back(std::string(u.kind == DevServerUrlKind::Tailnet ? "tailnet " : u.kind == DevServerUrlKind::Lan ? "lan " : "localhost ") + u.url);
  return out;
}

TEST(DevServerAddress, UrlsListTheTailnetThenTheLanThenLocalhost) {
  const std::vector<std::string> addresses{"10.1.2.3", "100.100.1.1", "127.0.0.1", "172.17.0.1", "192.168.1.20",
                                           "100.101.0.9", "100.128.0.1"};
  EXPECT_EQ(url_texts(dev_server_urls(3000, addresses, std::nullopt)),
            (std::vector<std::string>{"tailnet http://100.100.1.1:3000", "lan http://10.1.2.3:3000",
                                      "lan http://192.168.1.20:3000", "lan http://100.128.0.1:3000",
                                      "localhost http://localhost:3000"}));
  EXPECT_EQ(url_texts(dev_server_urls(5173, addresses, "box.tail.ts.net")).front(), "tailnet http://box.tail.ts.net:5173");
  EXPECT_EQ(url_texts(dev_server_urls(5173, {}, std::nullopt)), (std::vector<std::string>{"localhost http://localhost:5173"}));
  // The same url is listed once.
  EXPECT_EQ(dev_server_urls(80, {"192.168.1.20", "192.168.1.20"}, std::nullopt).size(), 2u);
}

TEST(DevServerAddress, TheTailnetNameComesFromTheStatusDocument) {
  EXPECT_EQ(tailnet_dns_name(R"({"Self":{"DNSName":"box.tail.ts.net.."}})"), "box.tail.ts.net");
  EXPECT_EQ(tailnet_dns_name(R"({"Self":{"DNSName":"..."}})"), std::nullopt);
  EXPECT_EQ(tailnet_dns_name(R"({"Self":{"DNSName":7}})"), std::nullopt);
  EXPECT_EQ(tailnet_dns_name(R"({"Peer":{}})"), std::nullopt);
  EXPECT_EQ(tailnet_dns_name("not json"), std::nullopt);
  EXPECT_EQ(tailnet_dns_name(std::nullopt), std::nullopt);
}

TEST(DevServerAddress, OnlyTheExactTagIsWatched) {
  EXPECT_TRUE(has_dev_server_tag({"build", "dev-server"}));
  EXPECT_FALSE(has_dev_server_tag({"dev-server-2", "Dev-Server"}));
}

TEST(DevServerAddress, AnEqualValueIsNotPublishedAgain) {
  session_control::testing::ManagerFixture f;
  auto s = f.add(SessionMode::Pty);
  auto updates = f.manager->updates().subscribe();
  DevServerInfo info{.port = 3000, .bound_host = "localhost", .urls = dev_server_urls(3000, {}, std::nullopt)};
  ASSERT_TRUE(set_dev_server(*f.manager, s->id(), info));
  const auto touched = s->info().last_active;
  ASSERT_TRUE(set_dev_server(*f.manager, s->id(), info));
  EXPECT_EQ(updates.try_recv().kind, Broadcast<SessionInfo>::Received::Kind::message);
  EXPECT_EQ(updates.try_recv().kind, Broadcast<SessionInfo>::Received::Kind::empty);
  EXPECT_EQ(s->info().last_active, touched);
  EXPECT_EQ(s->info().dev_server->port, 3000);
  EXPECT_EQ(set_dev_server(*f.manager, Uuid::v4(), info).error().message().find("not found") != std::string::npos, true);
}

}  // namespace
}  // namespace wendro::daemon::session_supervision
