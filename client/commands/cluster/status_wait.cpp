/*
 * Asks the connected node for its cluster record in two steps: one function sends the request,
 * then hands over to the other, which waits for the answer. A caller that has sent the request
 * itself can use the wait alone.
 */
#include "client/commands/cluster/status_wait.hpp"

#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/node/cluster.hpp"

namespace wendro::client {

namespace sm = server_message;

Task<Result<ClusterInfo>> await_cluster_status(DaemonConnection& connection, const Console& console) {
  DaemonConnection::Accepts status = accept_kind(ServerMessageKind::ClusterStatus);
  auto reply = co_await connection.recv_response(std::move(status), console);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (const auto* e = reply->get<sm::Error>()) co_return fail("error: " + e->message);
  // The error check has to come first, because this pointer is dereferenced without a test.
  co_return std::move(reply->get<sm::ClusterStatus>()->cluster);
}

Task<Result<ClusterInfo>> request_cluster_status(DaemonConnection& connection, const Console& console) {
  ClientMessage request = ClientMessage::of(ClientMessageKind::ClusterStatus);
  if (auto sent = co_await connection.send(std::move(request)); !sent) co_return std::unexpected(std::move(sent.error()));
  co_return co_await await_cluster_status(connection, console);
}

}  // namespace wendro::client
