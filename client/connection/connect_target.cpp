#include "client/connection/connect_target.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/arg_helpers.hpp"
#include "client/client_log.hpp"
#include "client/connection/pin_registry.hpp"
#include "util/net/address_text.hpp"
#include "util/text/ascii.hpp"

namespace wendro::client {

namespace {

// Nothing listens at the address: most often the daemon is not running there.
Error with_refused_hint(Error error, const std::string& addr) {
  for (const auto& text : error.chain()) {
    if (text::ascii_lower(text).find("connection refused") == std::string::npos) continue;
    return std::move(error).context(fmt::format(
        "nothing answers at {}: the daemon may not be running there (see `wendro daemon status`)", addr));
  }
  return error;
}

}  // namespace

Task<Result<DaemonConnection>> connect_target(const ConnectionTarget& target, const std::string& token,
                                              const Console& console) {
  if (target.nodes) {
    client_log().info("connecting to daemon (multi-node)", {log::kv("nodes", fmt::format("{}", fmt::join(*target.nodes, ",")))});
    auto nodes = *target.nodes;
    auto any = co_await connect_any_node(std::move(nodes), token, target.tls, console);
    if (!any) {
      client_log().error("failed to connect to any node", {log::kv("error", any.error().to_string())});
      co_return std::unexpected(std::move(any.error()));
    }
    client_log().info("authenticated successfully", {log::kv("addr", any->address)});
    print_connected_banner(console, any->connection.daemon_version, any->connection.platform, any->address);
    co_return std::move(any->connection);
  }
  if (auto pinned = pin_local_daemon_identity(PinRegistry::process(), target.host, target.port); !pinned)
    co_return std::unexpected(std::move(pinned.error()));
  const std::string addr = net::host_port_text(target.host, target.port);
  client_log().info("connecting to daemon", {log::kv("addr", addr)});
  DialRequest request{.host = target.host, .port = target.port, .token = token, .tls = target.tls};
  auto connected = co_await connect_daemon(std::move(request), console);
  if (!connected) {
    client_log().error("failed to connect to daemon", {log::kv("error", connected.error().to_string()), log::kv("addr", addr)});
    co_return std::unexpected(with_refused_hint(std::move(connected.error()), addr));
  }
  client_log().info("authenticated successfully");
  print_connected_banner(console, connected->daemon_version, connected->platform, std::nullopt);
  co_return std::move(*connected);
}

}  // namespace wendro::client
