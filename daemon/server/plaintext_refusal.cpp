#include "daemon/server/plaintext_refusal.hpp"

namespace wendro::daemon::server {

std::string plaintext_refusal_notice(const std::optional<boost::asio::ip::address>& peer) {
  std::string address = "this address";
  if (peer) {
    auto shown = *peer;
    if (shown.is_v6() && shown.to_v6().is_v4_mapped())
      shown = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, shown.to_v6());
    address = shown.to_string();
  }
  return "This Wendro node refuses unencrypted connections from " + address +
         ". Connect with the Wendro desktop or mobile app (always encrypted), over Tailscale, or through the Wendro "
         "Tunnel. An operator can allow this network with [transport] plaintext_networks.";
}

}  // namespace wendro::daemon::server
