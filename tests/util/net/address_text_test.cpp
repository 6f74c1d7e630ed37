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
  for (const auto& c : cases) {
    EXPECT_EQ(address_port_text(ip::make_address(c.address), c.port), c.want) << c.address;
    EXPECT_EQ(endpoint_text({ip::make_address(c.address), c.port}), c.want) << c.address;
  }
  EXPECT_EQ(host_port_text("example.org", 443), "example.org:443");
  EXPECT_EQ(host_port_text("::1", 2), "[::1]:2");
  EXPECT_EQ(host_port_text("[::1]", 2), "[::1]:2");  // already bracketed
}

TEST(AddressText, OnlyMappedAddressesAreUnmapped) {
  EXPECT_EQ(unmapped(ip::make_address("::ffff:127.0.0.1")), ip::make_address("127.0.0.1"));
  EXPECT_TRUE(unmapped(ip::make_address("::ffff:127.0.0.1")).is_v4());
  for (auto a : {"::1", "127.0.0.1", "2001:db8::5"}) EXPECT_EQ(unmapped(ip::make_address(a)), ip::make_address(a)) << a;
}

}  // namespace
}  // namespace wendro::net
