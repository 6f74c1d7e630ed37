#include "daemon/forge/cluster/routing.hpp"

namespace wendro::forge {

namespace asio = boost::asio;

std::vector<Uuid> host_list(const Uuid& host, const std::vector<Uuid>& standby) {
  std::vector<Uuid> out{host};
  for (const auto& node : standby)
    if (std::find(out.begin(), out.end(), node) == out.end()) out.push_back(node);
  return out;
}

Uuid preferred_host(const std::vector<Uuid>& hosts, const std::optional<Uuid>& local, const std::set<Uuid>& online) {
  if (hosts.empty()) return Uuid{};
  if (!local) return hosts.front();
  for (const auto& node : hosts)
    if (node == *local || online.contains(node)) return node;
  return hosts.front();
}

bool may_host(const std::vector<Uuid>& hosts, const std::optional<Uuid>& local) {
  return !local || std::find(hosts.begin(), hosts.end(), *local) != hosts.end();
}

void ForgeNodes::join(std::shared_ptr<daemon::server::PeerForwarder> cluster) {
  std::lock_guard hold(mutex_);
  cluster_ = std::move(cluster);
}

daemon::server::PeerForwarder* ForgeNodes::cluster() const {
  std::lock_guard hold(mutex_);
  return cluster_.get();
}

void ForgeNodes::join_peers(std::shared_ptr<const ForgePeers> peers) {
  std::lock_guard hold(mutex_);
  peers_ = std::move(peers);
}

std::shared_ptr<const ForgePeers> ForgeNodes::peers() const {
  std::lock_guard hold(mutex_);
  return peers_;
}

std::optional<Uuid> ForgeNodes::local_node_id() const {
  std::lock_guard hold(mutex_);
  if (cluster_) return cluster_->local_node();
  if (peers_) return peers_->local_node_id;
  return std::nullopt;
}

bool ForgeNodes::set_node_online(const Uuid& node, bool up) {
  std::lock_guard hold(mutex_);
  return up ? online_.insert(node).second : online_.erase(node) > 0;
}

std::set<Uuid> ForgeNodes::online() const {
  std::lock_guard hold(mutex_);
  std::set<Uuid> out = online_;
  if (cluster_)
    for (const auto& peer : cluster_->linked_peers()) out.insert(peer);
  return out;
}

asio::awaitable<ServerMessage> forward_client_request(daemon::server::PeerForwarder* cluster, const Uuid& node,
                                                      const ClientMessage& request, const ForgeKindTexts& texts,
                                                      daemon::server::RefusalReply refusal) {
  co_return co_await daemon::server::forward_request_to_node_with_timeout(cluster, node, request, kForgeForwardTimeout,
                                                                          texts.standalone, std::move(refusal));
}

asio::awaitable<ServerMessage> route_forge_request(const ForgeRoute& route, const ClientMessage& request,
                                                   std::optional<Uuid> account_id) {
  if (!account_id) co_return route.refusal(std::string(route.texts.no_account));
  auto hosts = route.lookup(*account_id);
  if (!hosts) co_return route.refusal(hosts.error().to_string());
  const auto local = route.nodes.local_node_id();
  const Uuid target = preferred_host(*hosts, local, route.nodes.online());
  if (local && target != *local)
    co_return co_await forward_client_request(route.nodes.cluster(), target, request, route.texts, route.refusal);
  co_return co_await route.local();
}

}  // namespace wendro::forge
