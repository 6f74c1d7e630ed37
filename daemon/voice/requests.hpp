#pragma once
// The six voice request kinds: the node they name is reached through the cluster (150 s), and
// every request gets exactly one voice reply of its own shape, its failure inside as `error`.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/server/dispatch/request_handlers.hpp"
#include "daemon/voice/service.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::server {
class PeerForwarder;
}

namespace wendro::daemon::voice {

struct VoiceServices {
  std::shared_ptr<VoiceService> service;  // null: the data folder could not be found
  std::string service_error;              // why there is no service
  boost::asio::thread_pool* blocking = nullptr;  // file work; null: on the calling thread
  std::shared_ptr<server::PeerForwarder> cluster;  // null: this node runs alone
  std::optional<Uuid> node_id;                     // this node's cluster id
  std::function<std::string()> node_name;          // the configured name, else the host name
};

// Serves one voice request here (its `node_id` is not looked at). Blocking: file work.
ServerMessage handle_voice_request(VoiceService& service, const ClientMessage& request, std::optional<Uuid> node_id,
                                   std::string node_name);

// Routes by the request's `node_id`, then serves it here.
boost::asio::awaitable<ServerMessage> serve_voice_request(std::shared_ptr<const VoiceServices> services,
                                                          ClientMessage request);

void add_voice_handlers(server::HandlerTable& table, std::shared_ptr<const VoiceServices> services);

}  // namespace wendro::daemon::voice
