// The node administration requests that change a cluster-wide setting (members, features,
// preferences) or the node's controllers: a stored change reaches the peers before the client
// is answered.
#include "daemon/node_admin/handlers.hpp"
#include "daemon/node_admin/cluster/settings.hpp"
#include "daemon/node_admin/shared_settings/members_policy.hpp"
#include "daemon/node_admin/controllers.hpp"
#include "daemon/node_admin/forward.hpp"
#include "daemon/node_admin/shared_settings/sync.hpp"
#include "daemon/node_admin/shared_settings/shared_settings.hpp"
#include "protocol/client_message/cluster_admin.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/peer_message/config_sync.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::node_admin {

namespace asio = boost::asio;
using server::RequestContext;
using K = ClientMessageKind;

namespace {

// Wall-clock milliseconds since the Unix epoch. These stamps decide on the receiving nodes which
// copy is newer, so they must be comparable between machines, which a clock counting from boot
// would not be.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::real().now_system().time_since_epoch()).count();
}

}  // namespace

// Each handler captures its own copy of the shared pointer, so the services live as long as the
// table holds the handlers. The handlers that change a setting share one order: store, derive the
// peers' copy, wait for the broadcast, then return the replies.
void add_cluster_setting_handlers(server::HandlerTable& table, std::shared_ptr<const NodeAdminServices> services) {
  table.on<K::ListMembers>([services](RequestContext ctx) { return list_members(*services, ctx.identity.get()); });
  table.on<client_message::SaveMember>(
      [services](RequestContext, const client_message::SaveMember& r) -> asio::awaitable<std::vector<ServerMessage>> {
        auto replies = save_member(*services, r.member, now_ms());
        // The peers' copy is read out of the replies themselves. If they carry no members record,
        // the copy is none and tell_peers returns without sending.
        auto copy = peer_copy_of(replies);
        co_await tell_peers(*services, std::move(copy));
        co_return replies;
      });
  table.on<client_message::RemoveMember>(
      [services](RequestContext, const client_message::RemoveMember& r) -> asio::awaitable<std::vector<ServerMessage>> {
        auto replies = remove_member(*services, r.account_id, now_ms());
        auto copy = peer_copy_of(replies);
        co_await tell_peers(*services, std::move(copy));
        co_return replies;
      });
  table.on<client_message::SetClusterFeatureConfig>(
      [services](RequestContext, const client_message::SetClusterFeatureConfig& r)
          -> asio::awaitable<std::vector<ServerMessage>> {
        // Filled by save_cluster_features through the pointer, because the replies do not carry
        // the stored settings for peer_copy_of to find.
        config::ClusterFeatureConfig stored;
        auto replies = save_cluster_features(*services, r, now_ms(), &stored);
        // An empty reply list is the sign that the settings were stored; replies mean there is
        // nothing to pass on, and they go to the client as they are.
        if (replies.empty()) {
          // Built from `stored`, not from the request, so the peers get the values and the stamp
          // this node holds.
          const ClusterFeatureConfig wire{stored.early_access, stored.overrides, stored.updated_at};
          std::optional<PeerMessage> copy = PeerMessage::make(peer_message::SyncClusterFeatureConfig{wire});
          co_await tell_peers(*services, std::move(copy));
        }
        co_return replies;
      });
  table.on<K::GetClusterPreferences>([services](RequestContext) { return serve_cluster_preferences(*services); });
  table.on<client_message::SetClusterPreferences>(
      [services](RequestContext, const client_message::SetClusterPreferences& r)
          -> asio::awaitable<std::vector<ServerMessage>> {
        auto replies = set_cluster_preferences(*services, r, now_ms());
        auto copy = peer_copy_of(replies);
        co_await tell_peers(*services, std::move(copy));
        co_return replies;
      });
  table.on<client_message::PatchClusterPreferences>(
      [services](RequestContext, const client_message::PatchClusterPreferences& r)
          -> asio::awaitable<std::vector<ServerMessage>> {
        // A patch names only changes, but the peers are sent the whole preferences record found in
        // the replies, so they need not hold the same earlier values.
        auto replies = patch_cluster_preferences(*services, r, now_ms());
        auto copy = peer_copy_of(replies);
        co_await tell_peers(*services, std::move(copy));
        co_return replies;
      });
  table.on<client_message::GetNodeControllers>(
      [services](RequestContext, const client_message::GetNodeControllers& r) -> asio::awaitable<ServerMessage> {
        // Wrapped as a general client message, the form serve_node_controllers takes for both
        // reading and setting the controllers.
        ClientMessage request = ClientMessage::make(r);
        co_return co_await serve_node_controllers(*services, std::move(request));
      });
  table.on<client_message::SetNodeControllers>(
      [services](RequestContext ctx, const client_message::SetNodeControllers& r) -> asio::awaitable<ServerMessage> {
        ClientMessage request = ClientMessage::make(r);
        // The node that forwarded the request, if there was one, is passed along here; the read
        // request above passes no requester.
        std::optional<Uuid> requester = ctx.forwarded_from;
        co_return co_await serve_node_controllers(*services, std::move(request), requester);
      });
}

}  // namespace wendro::daemon::node_admin
