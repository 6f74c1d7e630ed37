#include "daemon/cluster_bridge/membership/token_rotation.hpp"

#include <fmt/format.h>

#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "daemon/cluster_bridge/bridge.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/server/dispatch/forward/forwarded_service.hpp"
#include "protocol/peer_message/node_control.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::cluster_bridge {

namespace asio = boost::asio;
namespace pm = peer_message;

namespace {

const Log& rotation_log() {
  static const Log log("wendro_daemon::server::token_rotation");
  return log;
}

constexpr std::string_view kNewerHeld = "already holds a newer cluster token";
constexpr std::string_view kSameHeld = "already holds this cluster token";
constexpr std::string_view kNoCluster = "this node has no cluster config";

}  // namespace

std::optional<std::string> refuse_offered_token(std::string_view stored, const std::optional<std::int64_t>& stored_at,
                                                std::string_view offered, std::int64_t offered_at) {
  if (!stored_at) {
    if (offered == stored) return std::string(kSameHeld);
    return std::nullopt;
  }
  if (offered_at > *stored_at) return std::nullopt;
  if (offered_at < *stored_at) return std::string(kNewerHeld);
  // std::string_view compares as unsigned bytes, a proper prefix counting as smaller.
  const int order = offered.compare(stored);
  if (order > 0) return std::nullopt;
  if (order < 0) return std::string(kNewerHeld);
  return std::string(kSameHeld);
}

asio::awaitable<void> apply_rotated_cluster_token(std::shared_ptr<ClusterBridge> bridge, Uuid driver, std::string token,
                                                  std::int64_t rotated_at) {
  bool ok = false;
  std::string message;
  if (!bridge->forwarded || !bridge->forwarded->get()) {
    message = "the node is starting; retry shortly";
  } else if (text::count_code_points(token) < kMinClusterTokenChars) {
    message = "refusing a weak cluster token";
  } else {
    // The read, the decision and the save happen in one step under the configuration's writer
    // lock, so this rotation never interleaves with another (a local one included).
    std::optional<std::string> refusal;
    const std::string reason = "cluster token rotated by " + driver.to_string();
    auto saved = co_await edit_config(*bridge, reason, [&](config::DaemonConfig& config) {
      if (!config.cluster) {
        refusal = std::string(kNoCluster);
        return false;
      }
      auto& section = *config.cluster;
      refusal = refuse_offered_token(section.cluster_token, section.cluster_token_rotated_at, token, rotated_at);
      if (refusal) return false;
      section.cluster_token = token;
      section.cluster_token_rotated_at = rotated_at;
      return true;
    });
    if (!saved) {
      message = "could not save the new cluster token: " + saved.error().to_string();
    } else if (refusal) {
      message = *refusal;
    } else {
      ok = true;
      message = "cluster token rotated";
      rotation_log().info("took a rotated cluster token", {kv("driver", driver.to_string()), kv("rotated_at", rotated_at)});
      const std::string detail = fmt::format("rotated by {}; rotated_at={}", driver.to_string(), rotated_at);
      audit::audit_cluster_token_rotated(bridge->audit_log, detail);
      if (bridge->token_rotated) bridge->token_rotated();
    }
  }
  if (!ok) bridge_log().warn("refused a cluster token rotation", {kv("driver", driver.to_string()), kv("reason", message)});
  PeerMessage ack = PeerMessage::make(pm::RotateClusterTokenAck{.rotated_at = rotated_at, .ok = ok, .message = message});
  auto sent = co_await bridge->node->transport().send_critical(driver, std::move(ack));
  if (!sent) {
    const std::string error = sent.error().to_string();
    bridge_log().warn("failed to send RotateClusterTokenAck to driver", {kv("driver", driver.to_string()), kv("error", error)});
  }
}

}  // namespace wendro::daemon::cluster_bridge
