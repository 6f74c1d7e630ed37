// How a guest's race to its share's home fails before any connection is made, and with what
// words when every attempt fails: refused addresses, a tunnel endpoint that is not the home's
// identity, and a tunnel dial on a node without a tunnel dialer (this test publishes none).

#include <gtest/gtest.h>

#include <cctype>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "daemon/factory_share/reach.hpp"
#include "tests/support/port_reservation.hpp"
#include "util/client_auth/connect_node.hpp"

namespace wendro::factory_share {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

const std::string kIdentity = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::string race(FactoryShareSide home) {
  asio::io_context io;
  std::string out = "(not finished)";
  asio::co_spawn(io, reach_share_home(std::move(home)), [&](std::exception_ptr e, auto got) {
    if (e) out = "(threw)";
    else out = got ? std::string("connected") : got.error().to_string();
  });
  io.run_for(20s);
  return out;
}

TEST(ShareDial, TheRaceFailsWithWhatEachAttemptSaid) {
  const test_support::PortReservation refusing;  // bound, never listening
  const std::string refused = "127.0.0.1:" + std::to_string(refusing.port());
  std::string upper = kIdentity;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* what;
    std::string identity;
    std::vector<std::string> addresses;
    std::optional<std::string> tunnel;
    std::string starts, ends;  // of the failure; with `exact`, the whole of it
    bool exact;
  } cases[] = {
      {"nothing to dial", kIdentity, {"no port here", "host:99999"}, std::nullopt, "the share names no way to reach its node", "", true},
      {"an identity that is not hexadecimal", "xyz", {refused}, std::nullopt, "malformed node identity", "", false},
      {"a tunnel endpoint of another length", kIdentity, {refused}, kIdentity + "00",
       "the share's tunnel endpoint is not its node identity", "", true},
      {"a tunnel endpoint in upper case is the identity: dialed at once", kIdentity, {}, upper,
       "could not reach the sharing node (tunnel: this node has no tunnel dialer)", "", true},
      {"a refused address, then the tunnel after its head start", kIdentity, {refused}, kIdentity,
       "could not reach the sharing node (" + refused + ": ", "; tunnel: this node has no tunnel dialer)", false},
  };
  for (const auto& k : cases) {
    FactoryShareSide home;
    home.identity = k.identity;
    home.addresses = k.addresses;
    home.tunnel_endpoint_id = k.tunnel;
    const std::string got = race(home);
    EXPECT_TRUE(got.starts_with(k.starts)) << k.what << ": " << got;
    EXPECT_TRUE(got.ends_with(k.ends)) << k.what << ": " << got;
    if (k.exact) {
      EXPECT_EQ(got, k.starts) << k.what;
    }
  }
}

}  // namespace
}  // namespace wendro::factory_share
