#pragma once
// Updates without anybody asking: the background check that learns of a newer signed release
// (and back-fills the sidecars of staged client builds from each verified manifest), and the
// automatic install that starts the cluster update only while nobody uses the cluster (no
// agent at work, no user active for 30 minutes), at most once an hour.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "daemon/db/agents/agents.hpp"

#include "daemon/node_update/self_update.hpp"
#include "protocol/server_message/node/admin.hpp"
#include "util/error.hpp"

namespace wendro::daemon::node_update {

// Trimmed, trailing '/' removed; an address whose last segment ends in ".json" is kept, any
// other gets "/manifest.json". None for an absent or blank value.
std::optional<std::string> manifest_address(std::optional<std::string_view> manifest_url);

// Blocking: fetches and verifies the manifest, back-fills client sidecars, and answers the
// announcement when this platform's daemon release is newer than `running`.
Result<std::optional<server_message::RemoteUpdateAvailable>> check_remote_update(
    const std::string& url, std::string_view running, std::string_view platform, std::optional<std::string> token);

// What the background tasks read and write of the rest of the daemon.
struct AutoUpdateHooks {
  std::function<void(std::optional<std::string>)> set_offered_version;
  std::function<std::optional<std::string>()> offered_daemon_version;
  std::function<void(server_message::RemoteUpdateAvailable)> announce;
  std::function<std::int64_t()> last_user_active;  // Unix seconds
  // Agents at work on this node; an error counts as one busy agent.
  std::function<Result<std::uint32_t>()> busy_agents;
};

boost::asio::awaitable<void> remote_update_check_task(std::shared_ptr<const NodeUpdateServices> services,
                                                      AutoUpdateHooks hooks);

enum class UpdateWaitReason { UnknownPeer, AgentBusy, UserActive };
std::string_view wait_reason_name(UpdateWaitReason reason);

// None: the cluster is idle.
std::optional<UpdateWaitReason> cluster_update_readiness(std::int64_t now_secs, const NodeActivity& own,
                                                         const std::vector<PeerActivity>& peers);

boost::asio::awaitable<void> auto_install_task(std::shared_ptr<const NodeUpdateServices> services, AutoUpdateHooks hooks);
// Starts `auto_install_task` on `loop` and returns at once.
void spawn_auto_install_task(boost::asio::any_io_executor loop, std::shared_ptr<const NodeUpdateServices> services,
                             AutoUpdateHooks hooks);

// The agent turns that keep this node busy: agents at work and neither waiting for input nor
// for a usage limit; in a cluster (`own_node_id` given) only those running on this node.
std::uint32_t busy_agent_turns(const std::vector<db::AgentInfoRow>& agents, const std::optional<std::string>& own_node_id);

}  // namespace wendro::daemon::node_update
