/*
 * Compares the whole plaintext refusal notice for a missing, an IPv4, a mapped and an IPv6 peer
 * address, so a change of its wording has to be made here too.
 */
#include "daemon/server/http/tls/plaintext_refusal.hpp"

#include <gtest/gtest.h>

namespace wendro::daemon::server {
namespace {

TEST(PlaintextRefusal, NamesThePeerAddress) {
  namespace ip = boost::asio::ip;
  const std::string tail =
      ". Connect with the Wendro desktop or mobile app (always encrypted), over Tailscale, or through the Wendro "
      "Tunnel. An operator can allow this network with [transport] plaintext_networks.";
  // A missing address reads as "this address"; an IPv4 address mapped into IPv6 is shown in plain
  // IPv4 form.
  const std::pair<std::optional<ip::address>, std::string> cases[] = {
      {std::nullopt, "this address"},
      {ip::make_address("192.168.1.20"), "192.168.1.20"},
      {ip::make_address("::ffff:192.168.1.20"), "192.168.1.20"},
      {ip::make_address("fd00::1"), "fd00::1"},
  };
  for (const auto& [peer, shown] : cases)
    EXPECT_EQ(plaintext_refusal_notice(peer), "This Wendro node refuses unencrypted connections from " + shown + tail);
}

}  // namespace
}  // namespace wendro::daemon::server
