#include "daemon/server/dispatch/forward/context_file.hpp"

#include "daemon/server/ws/send_to_client.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "protocol/server_message/auth.hpp"

namespace wendro::daemon::server {

namespace asio = boost::asio;

asio::awaitable<Result<std::string>> fetch_context_file_from_node(PeerForwarder* cluster, std::string path,
                                                                  Uuid agent_id, Uuid node) {
  const ClientMessage request =
      ClientMessage::make(client_message::ReadAgentContextFile{.agent_id = agent_id, .path = std::move(path), .node_id = node});
  const ServerMessage reply = co_await forward_request_to_node_with_timeout(
      cluster, node, request, kForwardTimeout, "target node is remote but this daemon is standalone",
      [](std::string text) { return error_reply(std::move(text)); });
  if (const auto* error = reply.get<server_message::Error>()) co_return fail(error->message);
  const auto* file = reply.get<server_message::AgentContextFile>();
  if (!file) co_return fail("unexpected reply from the owning node");
  if (file->stale) co_return fail("the owning node served a snapshot instead of the file");
  co_return file->content;
}

}  // namespace wendro::daemon::server
