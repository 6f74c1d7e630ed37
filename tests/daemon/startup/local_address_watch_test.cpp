/*
 * Checks how an address is judged local and how the stored list of local addresses is replaced.
 * The first test swaps the interface query for lambdas, one counting its calls and one failing, so
 * the host's own network plays no part. The second updates one list in steps, each call being
 * compared with what the previous one left.
 */
#include "daemon/startup/endpoints/local_address_watch.hpp"

#include <gtest/gtest.h>

#include "util/log/capture.hpp"

namespace wendro::daemon {
namespace {
namespace ip = boost::asio::ip;

TEST(LocalAddressCheck, LoopbackAlwaysInterfacesOtherwise) {
  int asked = 0;
  InterfaceAddresses interfaces = [&]() -> Result<std::vector<ip::address>> {
    ++asked;
    return std::vector<ip::address>{ip::make_address("192.168.1.20"), ip::make_address("fd00::5")};
  };
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1", true},     {"127.8.9.10", true},      {"::1", true},
      {"::ffff:127.0.0.1", true}, {"192.168.1.20", true}, {"::ffff:192.168.1.20", true},
      {"fd00::5", true},       {"192.168.1.21", false},   {"::ffff:c0a8:0115", false},
  };
  for (auto [text, local] : cases) EXPECT_EQ(is_local_address(ip::make_address(text), interfaces), local) << text;
  // The table above has already run the query, so the count restarts here.
  asked = 0;
  (void)is_local_address(ip::make_address("127.0.0.1"), interfaces);
  EXPECT_EQ(asked, 0) << "loopback needs no interface list";

  log::Capture capture;
  InterfaceAddresses broken = []() -> Result<std::vector<ip::address>> { return fail("no netlink"); };
  EXPECT_FALSE(is_local_address(ip::make_address("192.168.1.20"), broken));
  EXPECT_TRUE(is_local_address(ip::make_address("127.0.0.1"), broken));
  // Two checks give one line, since loopback is answered without the failing query.
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].line, "cannot list interface addresses; only loopback counts as local error=\"no netlink\"");
}

TEST(LocalAddressWatch, StoresAndLogsOnlyAChangedList) {
  LocalAddressList list;
  list.addresses = {"127.0.0.1", "192.168.1.20"};
  log::Capture capture(log::Level::info);
  EXPECT_FALSE(store_local_addresses(list, {"127.0.0.1", "192.168.1.20"}));
  EXPECT_TRUE(store_local_addresses(list, {"192.168.1.20", "127.0.0.1"}));  // another order is a change
  EXPECT_TRUE(store_local_addresses(list, {"127.0.0.1"}));
  EXPECT_EQ(list.addresses, std::vector<std::string>{"127.0.0.1"});
  auto lines = capture.lines();
  // Three calls give two lines because the first passed an equal list, so lines[1] belongs to the
  // last call.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].target, "wendro_daemon");
  EXPECT_EQ(lines[1].line, R"(local addresses changed addresses="[\"127.0.0.1\"]")");
}

}  // namespace
}  // namespace wendro::daemon
