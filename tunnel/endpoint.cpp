/*
 * Checks the optional relay URL and then binds the tunnel's endpoint over QUIC, if the build has
 * that transport. Without it, binding fails with an error that says so. Failures come back as
 * results with context added for the caller.
 */
#include "tunnel/endpoint.hpp"

#include <boost/url/parse.hpp>

#if WENDRO_HAVE_QUIC
#include "tunnel/transport/quic_endpoint.hpp"
#endif

namespace wendro::tunnel {

Result<void> check_tunnel_relay_url(const std::string& url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return std::unexpected(Error(parsed.error().message()).context("invalid tunnel relay URL"));
  if (parsed->host().empty()) return std::unexpected(Error("the URL names no host").context("invalid tunnel relay URL"));
  return {};
}

Result<std::shared_ptr<Endpoint>> bind_tunnel_endpoint(const boost::asio::any_io_executor& executor,
                                                       const identity::IdentityKeyPair& identity,
                                                       const std::optional<std::string>& relay_url, bool accept) {
  if (relay_url) {
    // Runs before the build switch, so a bad URL gives the same error in either build; its context
    // is already attached.
    if (auto ok = check_tunnel_relay_url(*relay_url); !ok) return std::unexpected(ok.error());
  }
#if WENDRO_HAVE_QUIC
  QuicEndpointOptions options;
  // Without accept the list is left as the options type starts it.
  if (accept) options.alpns.assign(kTunnelAlpns.begin(), kTunnelAlpns.end());
  options.relay_url = relay_url;
  auto bound = bind_quic_endpoint(executor, identity, std::move(options));
  if (!bound) return std::unexpected(std::move(bound.error()).context("failed to bind the peer-to-peer endpoint"));
  return bound;
#else
  (void)executor;
  (void)identity;
  (void)accept;
  return std::unexpected(
      Error("this build has no QUIC transport (ngtcp2 was not found)").context("failed to bind the peer-to-peer endpoint"));
#endif
}

}  // namespace wendro::tunnel
