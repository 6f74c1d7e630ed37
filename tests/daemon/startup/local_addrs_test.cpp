#include "daemon/startup/endpoints/local_addrs.hpp"

#include <gtest/gtest.h>

namespace wendro::daemon {
namespace {

TEST(LocalAddresses, SourcesMergeSortAndDnsName) {
  struct Case {
    const char* name;
    std::optional<std::string> status;
    std::vector<std::string> interfaces, container;
    bool dns;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"nothing found", std::nullopt, {}, {}, false, {"127.0.0.1"}},
      {"text order, not numeric", std::nullopt, {"9.9.9.9", "192.168.1.2", "10.0.0.5"}, {}, false,
       {"10.0.0.5", "127.0.0.1", "192.168.1.2", "9.9.9.9"}},
      {"tailscale address also on an interface is listed once",
       R"({"Self":{"TailscaleIPs":["100.64.0.7","fd7a:115c:a1e0::7",7,"nonsense"]}})", {"100.64.0.7"}, {"172.17.0.2"},
       false, {"100.64.0.7", "127.0.0.1", "172.17.0.2"}},
      {"TailscaleIPs not an array", R"({"Self":{"TailscaleIPs":"100.64.0.7"}})", {}, {}, false, {"127.0.0.1"}},
      {"status that is not JSON", "{", {}, {}, true, {"127.0.0.1"}},
      {"dns name first without its dots", R"({"Self":{"DNSName":"node.tail.ts.net.."}})", {"10.1.1.1"}, {}, true,
       {"node.tail.ts.net", "10.1.1.1", "127.0.0.1"}},
      {"dns name made of dots", R"({"Self":{"DNSName":"..."}})", {}, {}, true, {"127.0.0.1"}},
      {"dns name already listed", R"({"Self":{"DNSName":"127.0.0.1."}})", {}, {}, true, {"127.0.0.1"}},
      {"dns name not wanted", R"({"Self":{"DNSName":"node.ts.net"}})", {}, {}, false, {"127.0.0.1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int asked = 0;
    AddressSources s{.tailscale_status = [&]() -> std::optional<std::string> {
                       ++asked;
                       return c.status;
                     },
                     .interface_addresses = c.interfaces,
                     .container_addresses = c.container};
    EXPECT_EQ(detect_local_addresses(s, c.dns), c.want);
    EXPECT_EQ(asked, c.dns ? 2 : 1) << "the DNS name needs a second status query, and only then";
  }
}

TEST(LocalAddresses, ThisHostAlwaysHasLoopback) {
  auto list = detect_local_addresses(system_address_sources(), false);
  EXPECT_NE(std::find(list.begin(), list.end(), "127.0.0.1"), list.end());
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
}

}  // namespace
}  // namespace wendro::daemon
