#include "daemon/startup/endpoints/in_session_listener.hpp"
#include <boost/asio/ip/tcp.hpp>

#include "util/net/address_text.hpp"

#include "daemon/config/derived.hpp"
#include "daemon/core/logging.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

Result<InSessionListener> bind_in_session_listener(asio::any_io_executor io) {
  static const Log log("wendro_daemon");
  InSessionListener out;
  tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  acceptor.open(loopback.protocol(), ec);
  if (!ec) acceptor.bind(loopback, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    log.warn("could not bind the in-session loopback listener; sessions dial the client port with raw-key TLS",
             {kv("error", ec.message())});
    return out;
  }
  auto address = acceptor.local_endpoint(ec);
  if (ec) return std::unexpected(Error(ec.message()).context("failed to read the in-session loopback listener address"));
  out.address = address;
  out.listener.emplace(std::move(acceptor));
  return out;
}

std::string session_daemon_socket(const tcp::endpoint& listen, const std::optional<tcp::endpoint>& loopback,
                                  const std::vector<std::string>& local_addresses) {
  if (loopback) return net::endpoint_text(*loopback);
  if (!listen.address().is_unspecified()) return net::endpoint_text(listen);
  std::string host = local_addresses.empty() ? std::string("127.0.0.1") : local_addresses.front();
  return net::host_port_text(host, listen.port());
}

std::map<std::string, std::string> session_base_env(const config::DaemonConfig& config, std::string_view socket,
                                                    bool sessions_use_tls, std::string_view identity_hex) {
  auto env = config.env;
  std::optional<std::string> key;
  if (config.openrouter && config.openrouter->api_key && !text::trim_space(*config.openrouter->api_key).empty())
    key = config.openrouter->api_key;
  else
    key = config::configured_openrouter_api_key(config);
  if (key) env["OPENROUTER_API_KEY"] = *key;
  else env.erase("OPENROUTER_API_KEY");
  env["ZAPH_DAEMON_SOCKET"] = std::string(socket);
  env["ZAPH_TLS"] = sessions_use_tls ? "true" : "false";
  env["ZAPH_DAEMON_IDENTITY"] = std::string(identity_hex);
  return env;
}

}  // namespace wendro::daemon
