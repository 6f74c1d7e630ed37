/*
 * Checks how addresses and ports are turned into text, which hosts are kept as endpoints for other
 * machines, and how IPv4-mapped IPv6 addresses are reduced to IPv4. Everything works on literal
 * values, without opening a connection or looking up a name.
 */
#include <gtest/gtest.h>

#include "util/net/address_text.hpp"

namespace wendro::net {
namespace {
namespace ip = boost::asio::ip;

TEST(AddressText, AnIpv6AddressIsBracketedBeforeItsPort) {
  const struct {
    const char* address;
    std::uint16_t port;
    const char* want;
  } cases[] = {
      {"127.0.0.1", 9178, "127.0.0.1:9178"},
      {"::1", 47393, "[::1]:47393"},
      {"fe80::1", 1, "[fe80::1]:1"},
      {"::ffff:10.1.2.3", 80, "10.1.2.3:80"},  // mapped: its IPv4 form
      {"::", 0, "[::]:0"},
  };
  // Both functions must give the same text, whether address and port come apart or as an endpoint.
  for (const auto& c : cases) {
    EXPECT_EQ(address_port_text(ip::make_address(c.address), c.port), c.want) << c.address;
    EXPECT_EQ(endpoint_text({ip::make_address(c.address), c.port}), c.want) << c.address;
  }
  EXPECT_EQ(host_port_text("example.org", 443), "example.org:443");
  EXPECT_EQ(host_port_text("::1", 2), "[::1]:2");
  EXPECT_EQ(host_port_text("[::1]", 2), "[::1]:2");  // already bracketed
}

// The endpoints another machine could dial: loopback hosts in every spelling are left out, and
// the container and cluster bridges too when asked.
TEST(AddressText, EndpointsLeaveOutLoopbackAndOnRequestBridges) {
  // Near misses surround the bridge ranges: 172.17 is left out but 172.15 and 172.32 stay, and
  // 10.42 and 10.43 go while 10.4 stays.
  const std::vector<std::string> hosts{"127.0.0.1", "LOCALHOST", "::1", "[::1]", "::ffff:127.0.0.1", "fe80::1",
                                       "[fe80::1]", "192.168.1.5", "build-box", "172.17.0.1", "10.42.0.7",
                                       "10.1.2.3", "172.32.0.1", "172.15.0.1", "10.43.1.1", "10.4.0.1"};
  // The link-local address appears twice because its bare and bracketed spellings give the same
  // text and duplicates are kept.
  const std::vector<std::string> dialable{"[fe80::1]:9178", "[fe80::1]:9178", "192.168.1.5:9178", "build-box:9178"};
  // Results keep the order of hosts. The four shared entries come before the others there, so
  // appending gives the full expected order.
  auto with = [&](std::vector<std::string> more) {
    auto all = dialable;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  EXPECT_EQ(host_port_endpoints(hosts, 9178, true),
            with({"10.1.2.3:9178", "172.32.0.1:9178", "172.15.0.1:9178", "10.4.0.1:9178"}));
  EXPECT_EQ(host_port_endpoints(hosts, 9178, false),
            with({"172.17.0.1:9178", "10.42.0.7:9178", "10.1.2.3:9178", "172.32.0.1:9178", "172.15.0.1:9178",
                  "10.43.1.1:9178", "10.4.0.1:9178"}));
  for (const char* other : {"172.1a.0.1", "10.420.0.1", "fd00::1", "bridge.example"})
    EXPECT_FALSE(is_bridge_address(other)) << other;
}

TEST(AddressText, OnlyMappedAddressesAreUnmapped) {
  EXPECT_EQ(unmapped(ip::make_address("::ffff:127.0.0.1")), ip::make_address("127.0.0.1"));
  EXPECT_TRUE(unmapped(ip::make_address("::ffff:127.0.0.1")).is_v4());
  // The IPv6 loopback ::1 stays as it is and does not become 127.0.0.1.
  for (auto a : {"::1", "127.0.0.1", "2001:db8::5"}) EXPECT_EQ(unmapped(ip::make_address(a)), ip::make_address(a)) << a;
}

}  // namespace
}  // namespace wendro::net
