/*
 * Answers a request for the daemon's log in two steps: `get_daemon_log` settles the node id and
 * the line count, and `read_daemon_log` fetches the lines. The reading goes to the blocking pool
 * when the services carry one. A failed read is logged and becomes an `error` reply.
 */
#include "daemon/node_admin/host/daemon_log.hpp"

#include "daemon/core/log_tail.hpp"
#include "daemon/node_admin/log.hpp"
#include "daemon/server/dispatch/forward/forward.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/node/diagnostics.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::node_admin {

namespace asio = boost::asio;

asio::awaitable<Result<std::vector<std::string>>> read_daemon_log(const NodeAdminServices& services,
                                                                  std::size_t lines) {
  // Captures by reference, which holds because this frame, and `lines` with it, stays until the
  // awaited read is done.
  auto read = [&]() -> Result<std::vector<std::string>> {
    return services.daemon_log_tail ? services.daemon_log_tail(lines) : daemon_log_tail(lines);
  };
  // Without a pool the file is read right here, holding up the calling thread for as long as that
  // takes.
  if (!services.blocking) co_return read();
  co_return co_await run_blocking(*services.blocking, read);
}

asio::awaitable<std::vector<ServerMessage>> get_daemon_log(const NodeAdminServices& services,
                                                           const client_message::GetDaemonLog& request) {
  // Only a running cluster node has an id to name; the caller carried a request for another node there.
  std::string own = "standalone";
  if (services.cluster)
    if (auto id = services.cluster->local_node()) own = id->to_string();
  auto value = request.lines.value_or(kDefaultDaemonLogLines);
  auto lines = co_await read_daemon_log(services, std::move(value));
  if (!lines) {
    const std::string text = "failed to read daemon log: " + lines.error().chain().front();
    node_admin_log().warn(text);
    co_return std::vector{ServerMessage::make(server_message::Error{text})};
  }
  co_return std::vector{ServerMessage::make(server_message::DaemonLog{.node_id = std::move(own), .lines = std::move(*lines)})};
}

}  // namespace wendro::daemon::node_admin
