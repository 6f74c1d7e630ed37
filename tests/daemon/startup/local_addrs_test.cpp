/*
 * Checks how the daemon's list of local addresses is put together and how single addresses and
 * interface names are classified. The table test feeds fixed sources to the detection, so its
 * results are exact. The tests that read this host's real interfaces can only check properties
 * that hold on any machine, such as loopback being present.
 */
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
  // The DNS name is left out because it would go in front of the sorted addresses and break the
  // order checked below.
  auto list = detect_local_addresses(system_address_sources(), false);
  EXPECT_NE(std::find(list.begin(), list.end(), "127.0.0.1"), list.end());
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
}

TEST(LocalAddresses, SortKeysAndVirtualInterfaces) {
  const std::pair<const char*, int> keys[] = {
      {"100.100.1.2", 0}, {"100.63.0.1", 1}, {"100.200.0.1", 0}, {"172.17.0.1", 2}, {"172.32.0.1", 1}, {"10.42.0.5", 2},
      {"10.1.2.3", 1},    {"127.0.0.1", 3},  {"fd7a::1", 1},     {"10", 1},         {"100.+64.0.1", 0}, {"100.256.0.1", 1},
  };
  for (auto [address, key] : keys) EXPECT_EQ(address_sort_key(address), key) << address;
  EXPECT_TRUE(is_container_network_address("10.43.0.1"));
  EXPECT_FALSE(is_container_network_address("192.168.1.5"));
  // A bridge name needs exactly twelve hex digits after "br-": thirteen fail, and so does a "g".
  // Case matters too, so vEthernet does not count as a veth name.
  const std::pair<const char*, bool> names[] = {
      {"br-0123456789ab", true}, {"br-0123456789abc", false}, {"br-0123456789ag", false}, {"docker0", true},
      {"veth12ab", true},        {"cni0", true},              {"vEthernet", false},       {"eth0", false},
  };
  for (auto [name, virtual_one] : names) EXPECT_EQ(is_virtual_interface_name(name), virtual_one) << name;
  // This reads the real host, so an empty list passes; loopback and link-local addresses must not
  // appear in it.
  for (const auto& a : lan_ipv4_addresses()) {
    EXPECT_FALSE(a.starts_with("127.")) << a;
    EXPECT_FALSE(a.starts_with("169.254.")) << a;
  }
}

}  // namespace
}  // namespace wendro::daemon
