#include "daemon/node_admin/daemon_log.hpp"

#include "daemon/core/log_tail.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/diagnostics.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::node_admin {

namespace asio = boost::asio;

asio::awaitable<Result<std::vector<std::string>>> read_daemon_log(const NodeAdminServices& services,
                                                                  std::size_t lines) {
  auto read = [&]() -> Result<std::vector<std::string>> {
    return services.daemon_log_tail ? services.daemon_log_tail(lines) : daemon_log_tail(lines);
  };
  if (!services.blocking) co_return read();
  co_return co_await run_blocking(*services.blocking, read);
}

asio::awaitable<std::vector<ServerMessage>> get_daemon_log(const NodeAdminServices& services,
                                                           const client_message::GetDaemonLog& request) {
  const auto config = services.config ? services.config->snapshot() : std::make_shared<const config::DaemonConfig>();
  std::string own = "standalone";
  if (config->cluster && config->cluster->node_id) own = config->cluster->node_id->to_string();
  if (request.node_id && *request.node_id != own && *request.node_id != "standalone")
    co_return std::vector{ServerMessage::make(server_message::Error{"target node is remote but this daemon is standalone"})};
  auto lines = co_await read_daemon_log(services, request.lines.value_or(kDefaultDaemonLogLines));
  if (!lines)
    co_return std::vector{ServerMessage::make(server_message::Error{"failed to read daemon log: " + lines.error().chain().front()})};
  co_return std::vector{ServerMessage::make(server_message::DaemonLog{.node_id = std::move(own), .lines = std::move(*lines)})};
}

}  // namespace wendro::daemon::node_admin
