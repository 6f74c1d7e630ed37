/*
 * Turns two of the daemon's broadcast channels into arms for client connections. Each arm passes
 * its rules on unchanged and adds a converter that returns the list of messages to send for one
 * received value.
 */
#include "daemon/startup/clients/arm_kinds.hpp"

#include <utility>
#include <vector>

#include "daemon/flags/features.hpp"
#include "daemon/startup/clients/arms.hpp"

namespace wendro::daemon {

namespace {

std::vector<ServerMessage> one(ServerMessage m) {
  std::vector<ServerMessage> out;
  out.push_back(std::move(m));
  return out;
}

}  // namespace

server::BroadcastArm daemon_update_ack_arm(Broadcast<server_message::DaemonUpdateAck> channel, server::ArmRules rules) {
  return server::broadcast_arm<server_message::DaemonUpdateAck>(
      std::move(channel), std::move(rules),
      [](const server_message::DaemonUpdateAck& a) { return one(ServerMessage::make(a)); });
}

server::BroadcastArm feature_flags_arm(Broadcast<std::uint64_t> changes, std::weak_ptr<config::FeatureService> features,
                                       server::ArmRules rules) {
  // The number received is ignored: the reply is built from the service's state at that moment,
  // and a service already gone gives an empty list.
  return server::broadcast_arm<std::uint64_t>(std::move(changes), std::move(rules), [features](const std::uint64_t&) {
    auto f = features.lock();
    return f ? one(feature_flags_reply(*f)) : std::vector<ServerMessage>{};
  });
}

}  // namespace wendro::daemon
