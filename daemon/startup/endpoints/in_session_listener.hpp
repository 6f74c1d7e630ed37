#pragma once
// The in-session loopback listener: plain TCP on 127.0.0.1 with a port the system picks, for the
// agents and tools inside this daemon's sessions, and what sessions learn of it from their
// environment: the address they dial and whether they must speak raw-key TLS.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "daemon/config/daemon_config.hpp"
#include "util/error.hpp"

namespace wendro::daemon {

struct InSessionListener {
  std::optional<boost::asio::ip::tcp::acceptor> listener;  // none: sessions dial the client port with TLS
  std::optional<boost::asio::ip::tcp::endpoint> address;
  bool sessions_use_tls() const { return !address.has_value(); }
};

// Binds 127.0.0.1:0; a bind failure is logged and leaves no listener, an unreadable address
// after a bind fails the start.
Result<InSessionListener> bind_in_session_listener(boost::asio::any_io_executor io);

// The address text sessions dial: the loopback listener's; else the listen address when it
// names a specific IP; else the first local address (or 127.0.0.1) with the listen port.
std::string session_daemon_socket(const boost::asio::ip::tcp::endpoint& listen,
                                  const std::optional<boost::asio::ip::tcp::endpoint>& loopback,
                                  const std::vector<std::string>& local_addresses);

// The environment every session starts from: the configured `env`, with OPENROUTER_API_KEY from
// the configuration's key when set (removed when no key is set anywhere), and the daemon's
// socket, TLS flag and identity key replacing any configured entries of those names.
std::map<std::string, std::string> session_base_env(const config::DaemonConfig& config, std::string_view socket,
                                                    bool sessions_use_tls, std::string_view identity_hex);

}  // namespace wendro::daemon
