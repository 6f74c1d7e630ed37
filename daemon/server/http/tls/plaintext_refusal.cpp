/*
 * Builds the refusal text for an unencrypted client around its address, or around a neutral phrase
 * when the address is unknown, so that the sentence reads whole either way.
 */
#include "daemon/server/http/tls/plaintext_refusal.hpp"

#include "util/net/address_text.hpp"

namespace wendro::daemon::server {

std::string plaintext_refusal_notice(const std::optional<boost::asio::ip::address>& peer) {
  std::string address = "this address";
  if (peer) address = net::unmapped(*peer).to_string();
  return "This Wendro node refuses unencrypted connections from " + address +
         ". Connect with the Wendro desktop or mobile app (always encrypted), over Tailscale, or through the Wendro "
         "Tunnel. An operator can allow this network with [transport] plaintext_networks.";
}

}  // namespace wendro::daemon::server
