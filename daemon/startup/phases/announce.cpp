// The client listener's address made known once it is bound: the mDNS announcement and the
// access file local clients find the daemon by.

#include "daemon/startup/phases/steps.hpp"

#include "daemon/mdns/mdns_avahi.hpp"
#include "daemon/mdns/mdns_registration.hpp"
#include "daemon/startup/endpoints/local_daemon_access.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon {
namespace asio = boost::asio;

Startup::Startup() = default;
Startup::~Startup() = default;

// Announces the address and port the client listener bound. D-Bus calls block.
asio::awaitable<void> announce(RunContext& ctx, Startup& s) {
  const std::string listened = s.address.address().to_string();
  const auto node_id = cluster_node_id(s.settings());
  s.announcement = co_await run_blocking(*ctx.blocking, [&] {
    return mdns::register_mdns({.bind = listened, .port = s.address.port(), .cluster_node_id = node_id},
                               mdns::create_avahi_responder);
  });
}

// A client of this account finds the daemon through the access file; failing to write it
// only costs that convenience.
asio::awaitable<void> write_local_access(RunContext& ctx, Startup& s, const std::string& identity_hex) {
  if (s.state->token.empty()) co_return;  // nothing a client could authenticate with
  auto access = local_daemon_access(s.address, s.state->token, identity_hex);
  auto written = co_await run_blocking(*ctx.blocking, [&]() -> Result<void> {
    auto path = local_daemon_access_path();
    if (!path) return std::unexpected(std::move(path.error()));
    return write_local_daemon_access(*path, access);
  });
  if (!written)
    start_log().warn("could not write the local daemon access file", {kv("error", written.error().to_string())});
}

}  // namespace wendro::daemon
