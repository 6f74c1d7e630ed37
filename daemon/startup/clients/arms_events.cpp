#include "daemon/startup/clients/arm_kinds.hpp"

#include <utility>
#include <vector>

#include "daemon/reports/requests.hpp"
#include "daemon/ssh/ssh_handlers.hpp"
#include "daemon/ssh/ssh_vault_handlers.hpp"
#include "protocol/server_message/files/notes.hpp"

namespace wendro::daemon {

namespace {

std::vector<ServerMessage> one(ServerMessage m) {
  std::vector<ServerMessage> out;
  out.push_back(std::move(m));
  return out;
}

}  // namespace

server::BroadcastArm server_message_value_arm(Broadcast<json::Value> channel, server::ArmRules rules) {
  return server::broadcast_arm<json::Value>(std::move(channel), std::move(rules), [](const json::Value& event) {
    auto message = read_server_message_value(event);
    return message ? one(std::move(*message)) : std::vector<ServerMessage>{};
  });
}

server::BroadcastArm message_text_arm(Broadcast<std::shared_ptr<const std::string>> channel, server::ArmRules rules) {
  return server::broadcast_step_arm<std::shared_ptr<const std::string>>(
      std::move(channel), std::move(rules),
      [](const std::shared_ptr<const std::string>& text) { return server::ArmMessages{{}, {text}}; });
}

server::BroadcastArm report_change_arm(Broadcast<ReportChange> channel, server::ArmRules rules) {
  return server::broadcast_arm<ReportChange>(std::move(channel), std::move(rules),
                                             [](const ReportChange& c) { return one(reports::report_change_message(c)); });
}

server::BroadcastArm notes_changed_arm(Broadcast<std::string> channel, server::ArmRules rules) {
  return server::broadcast_arm<std::string>(std::move(channel), std::move(rules), [](const std::string& vault_id) {
    return one(ServerMessage::make(server_message::NotesChanged{vault_id}));
  });
}

server::BroadcastArm vaults_changed_arm(Broadcast<bool> channel, server::ArmRules rules) {
  return server::broadcast_arm<bool>(std::move(channel), std::move(rules),
                                     [](bool) { return one(ServerMessage::of(ServerMessageKind::VaultsChanged)); });
}

server::BroadcastArm ssh_changed_arm(Broadcast<bool> channel, std::shared_ptr<const ssh::SshServices> ssh,
                                     server::ArmRules rules) {
  auto raised = server::broadcast_arm<bool>(std::move(channel), std::move(rules), [](bool) { return std::vector<ServerMessage>{}; });
  return server::fetching_arm(std::move(raised), [ssh = std::move(ssh)]() -> boost::asio::awaitable<std::vector<ServerMessage>> {
    std::vector<ServerMessage> out;
    out.push_back(co_await ssh::handle_list_ssh_connections(*ssh));
    out.push_back(co_await ssh::handle_list_ssh_credentials(*ssh));
    co_return out;
  });
}

server::BroadcastArm cluster_status_arm(Broadcast<bool> channel, std::function<std::optional<ServerMessage>()> status,
                                        server::ArmRules rules) {
  auto shared = std::make_shared<const std::function<std::optional<ServerMessage>()>>(std::move(status));
  return server::BroadcastArm{rules, [channel = std::move(channel), shared, rules]() {
                                // Each connection remembers what it sent last, so that a raise that
                                // changed nothing it shows sends nothing.
                                auto last = std::make_shared<std::optional<json::Value>>();
                                auto arm = server::broadcast_arm<bool>(channel, rules, [shared, last](bool) {
                                  auto message = (*shared)();
                                  if (!message) return std::vector<ServerMessage>{};
                                  json::Value shown = to_value(*message);
                                  if (*last == shown) return std::vector<ServerMessage>{};
                                  *last = std::move(shown);
                                  return one(std::move(*message));
                                });
                                return arm.subscribe();
                              }};
}

}  // namespace wendro::daemon
