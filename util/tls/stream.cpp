#include "util/tls/stream.hpp"

#include "util/tls/client_hello.hpp"

namespace wendro::tls::detail {

Step start_handshake(Transport& transport, std::unique_ptr<Engine>& engine,
                     const std::shared_ptr<const ClientConfig>& client, const ServerChoice& server) {
  if (!engine) {
    Result<std::unique_ptr<Engine>> made;
    if (client) {
      made = Engine::client(client, transport);
    } else {
      std::shared_ptr<const ServerConfig> chosen = server.raw_key;
      // The whole ClientHello comes first: it chooses the settings, and a first flight that is
      // no ClientHello (or an oversized one) is refused at once rather than waited on.
      std::span<const std::uint8_t> received(transport.input_data(), transport.input_available());
      auto scan = scan_client_hello(received);
      if (scan.state == ClientHelloScan::State::incomplete) {
        if (transport.input_eof) return {Want::nothing, make_error_code(error::stream_truncated), 0};
        return {Want::input, {}, 0};
      }
      if (scan.state == ClientHelloScan::State::not_client_hello)
        return {Want::nothing, gnutls_error(GNUTLS_E_UNEXPECTED_PACKET), 0};
      if (server.certificate && !offers_raw_public_key(scan.message)) chosen = server.certificate;
      if (!chosen) return {Want::nothing, make_error_code(error::not_connected), 0};
      made = Engine::server(chosen, transport);
    }
    if (!made) return {Want::nothing, gnutls_error(GNUTLS_E_INTERNAL_ERROR), 0};
    engine = std::move(*made);
  }
  return engine->handshake();
}

}  // namespace wendro::tls::detail
