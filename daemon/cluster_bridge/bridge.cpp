#include "daemon/cluster_bridge/bridge.hpp"

#include "cluster/node/cluster_node.hpp"
#include "daemon/cluster_bridge/sessions/peer_pty_input.hpp"
#include "daemon/cluster_bridge/sessions/serve_output.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/server/dispatch/forward/forwarded_service.hpp"
#include "protocol/peer_message/streams.hpp"

namespace wendro::daemon::cluster_bridge {

namespace asio = boost::asio;
namespace pm = peer_message;

std::shared_ptr<const server::ForwardedSlot> empty_forwarded_slot() { return std::make_shared<server::ForwardedSlot>(); }

const Log& bridge_log() {
  static const Log log("wendro_daemon::cluster_bridge");
  return log;
}

void start_output_stream(BridgeLoop& loop, const Uuid& requester, const pm::SubscribeOutput& request) {
  std::erase_if(loop.output_streams, [](const auto& entry) { return entry.second.finished->load(); });
  BridgeLoop::OutputStream stream{.peer = requester};
  spawn_logged(loop.services->executor, "remote output stream",
               [bridge = std::weak_ptr<ClusterBridge>(loop.services), requester, request, stop = stream.stop,
                finished = stream.finished]() -> asio::awaitable<void> {
                 co_await serve_remote_output(bridge, requester, request, stop);
                 finished->store(true);
               });
  // A second subscription under the same id replaces the first, which is stopped.
  if (auto it = loop.output_streams.find(request.subscriber_id); it != loop.output_streams.end()) it->second.stop.stop();
  loop.output_streams.insert_or_assign(request.subscriber_id, std::move(stream));
}

void stop_output_stream(BridgeLoop& loop, const Uuid& subscriber_id) {
  auto it = loop.output_streams.find(subscriber_id);
  if (it == loop.output_streams.end()) return;
  it->second.stop.stop();
  loop.output_streams.erase(it);
}

asio::awaitable<void> run_cluster_bridge(std::shared_ptr<ClusterBridge> services) {
  BridgeLoop loop{.services = services};
  if (auto input = services->node->take_pty_input())
    spawn_logged(services->executor, "peer terminal input", apply_peer_pty_input(std::move(input), services->sessions, services->node));
  auto& events = services->node->events();
  while (auto event = co_await events.receive()) co_await handle_node_event(loop, std::move(*event));
  // The node is gone: the streams this node served end with it.
  for (auto& [id, stream] : loop.output_streams) stream.stop.stop();
  for (auto& [id, stop] : loop.project_file_watchers) stop();
}

}  // namespace wendro::daemon::cluster_bridge
