/*
 * Turns events from node-wide channels into the server messages a client connection is sent. The
 * plain arms pair a channel and its rules with a small synchronous conversion. Where that is not
 * enough, the arm is built in layers: the SSH arm adds an awaited read after each raise, the
 * cluster status arm polls two receivers itself, and the cluster configuration arm wraps its
 * subscription to replace lag steps. Functions that build messages are shared by all subscriptions
 * of an arm, while receivers and the last status sent belong to one subscription.
 */
#include "daemon/startup/clients/arm_kinds.hpp"

#include <utility>
#include <vector>

#include "daemon/reports/requests.hpp"
#include "daemon/ssh/ssh_handlers.hpp"
#include "daemon/ssh/ssh_vault_handlers.hpp"
#include "protocol/server_message/files/notes.hpp"
#include "util/log/log.hpp"

namespace wendro::daemon {

namespace {

// Pushes rather than using a braced list, whose elements are const and would force a copy of the
// message.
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

// The step form is used because the result is not a list of messages: the first list of
// ArmMessages stays empty and the finished text goes in the second. Only the pointer is copied, so
// the text itself stays shared.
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

// The value of the bool is ignored, so publishing false sends the message just as true does.
server::BroadcastArm vaults_changed_arm(Broadcast<bool> channel, server::ArmRules rules) {
  return server::broadcast_arm<bool>(std::move(channel), std::move(rules),
                                     [](bool) { return one(ServerMessage::of(ServerMessageKind::VaultsChanged)); });
}

server::BroadcastArm ssh_changed_arm(Broadcast<bool> channel, std::shared_ptr<const ssh::SshServices> ssh,
                                     server::ArmRules rules) {
  // This conversion cannot await, so it yields no messages and a raise serves only as the cue for
  // the fetch below.
  auto raised = server::broadcast_arm<bool>(std::move(channel), std::move(rules), [](bool) { return std::vector<ServerMessage>{}; });
  // The coroutine reaches `ssh` through the closure, not through its own frame, so the closure
  // must stay alive until both reads have finished.
  return server::fetching_arm(std::move(raised), [ssh = std::move(ssh)]() -> boost::asio::awaitable<std::vector<ServerMessage>> {
    std::vector<ServerMessage> out;
    out.push_back(co_await ssh::handle_list_ssh_connections(*ssh));
    out.push_back(co_await ssh::handle_list_ssh_credentials(*ssh));
    co_return out;
  });
}

server::BroadcastArm cluster_status_arm(ClusterStatusSignals signals, std::function<std::optional<ServerMessage>()> status,
                                        server::ArmRules rules) {
  auto shared = std::make_shared<const std::function<std::optional<ServerMessage>()>>(std::move(status));
  // The inner function runs once per subscription. Everything made inside it, receivers and
  // remembered status alike, is separate for each connection; only `shared` and the channels are
  // common.
  return server::BroadcastArm{rules, [signals = std::move(signals), shared]() -> std::unique_ptr<server::ArmSubscription> {
                                // Held by shared pointer because the polling function and the
                                // waker function below both need the same receiver.
                                auto role = std::make_shared<Broadcast<bool>::Receiver>(signals.role.subscribe());
                                auto changed = std::make_shared<Broadcast<bool>::Receiver>(signals.changed.subscribe());
                                // Each connection remembers what it sent last, so that a change
                                // signal that changed nothing it shows sends nothing.
                                auto last = std::make_shared<std::optional<json::Value>>();
                                using Kind = Broadcast<bool>::Received::Kind;
                                // With nothing sent yet `last` is empty and equals no status, so
                                // the first change signal sends. If status A was sent and
                                // `changed` fires while it is still A, nothing goes out; a role
                                // raise sends A again. When no status can be built, `last` keeps
                                // its value, so A, then none, then A again on `changed` sends A
                                // only once.
                                auto send_status = [shared, last](bool always) -> server::ArmStep {
                                  auto message = (*shared)();
                                  if (!message) return server::ArmMessages{};
                                  // Taken before the message is moved into the result, and kept as
                                  // JSON so that whole statuses can be compared.
                                  json::Value shown = to_value(*message);
                                  if (!always && *last == shown) return server::ArmMessages{};
                                  *last = std::move(shown);
                                  return server::ArmMessages{one(std::move(*message)), {}};
                                };
                                // A lag counts as one raise: the pending change is sent.
                                auto try_step = [role, changed, send_status]() -> std::optional<server::ArmStep> {
                                  // The role is read first and each call returns at most one step.
                                  // If both signals are pending, the role raise sends the status
                                  // and records it; the next call takes the change signal, finds
                                  // the same status and sends nothing, unless it has changed in
                                  // between.
                                  const auto r = role->try_recv();
                                  if (r.kind == Kind::closed) return server::ArmStep{server::ArmClosed{}};
                                  if (r.kind != Kind::empty) {
                                    static const log::Log ws_log("wendro_daemon::server");
                                    ws_log.info("ws: cluster_role_rx fired - pushing updated ClusterStatus");
                                    return send_status(true);
                                  }
                                  const auto c = changed->try_recv();
                                  if (c.kind == Kind::closed) return server::ArmStep{server::ArmClosed{}};
                                  if (c.kind != Kind::empty) return send_status(false);
                                  // Nothing is pending on either receiver, so the next poll waits
                                  // for a waker.
                                  return std::nullopt;
                                };
                                // Both receivers get the same wake function, so a raise on either
                                // one leads to a new poll. It is copied for the first and may be
                                // moved only into the last.
                                return server::polled_subscription(std::move(try_step), [role, changed](std::function<void()> wake) {
                                  role->set_waker(wake);
                                  changed->set_waker(std::move(wake));
                                });
                              }};
}

server::BroadcastArm cluster_config_arm(Broadcast<bool> channel, std::function<std::vector<ServerMessage>()> config,
                                        server::ArmRules rules) {
  // Shared because an ordinary raise and a lag both build the messages with it.
  auto shared = std::make_shared<const std::function<std::vector<ServerMessage>()>>(std::move(config));
  auto arm = server::broadcast_arm<bool>(std::move(channel), rules, [shared](bool) { return (*shared)(); });
  // A lag counts as a raise: the configuration as it stands now is sent.
  return server::BroadcastArm{rules, [arm = std::move(arm), shared]() -> std::unique_ptr<server::ArmSubscription> {
                                // Passes on the steps of the inner subscription, except that a lag
                                // becomes the messages built at that moment. The reader of this
                                // subscription therefore sees ordinary messages and no lag step.
                                class Relagged : public server::ArmSubscription {
                                 public:
                                  Relagged(std::unique_ptr<server::ArmSubscription> inner,
                                           std::shared_ptr<const std::function<std::vector<ServerMessage>()>> config)
                                      : inner_(std::move(inner)), config_(std::move(config)) {}
                                  boost::asio::awaitable<std::optional<server::ArmStep>> next() override {
                                    auto step = co_await inner_->next();
                                    // An empty result from the inner subscription has no step to
                                    // inspect and is passed on unchanged.
                                    if (step && std::holds_alternative<server::ArmLagged>(*step))
                                      co_return server::ArmStep{server::ArmMessages{(*config_)(), {}}};
                                    co_return step;
                                  }
                                  void stop() override { inner_->stop(); }

                                 private:
                                  std::unique_ptr<server::ArmSubscription> inner_;
                                  std::shared_ptr<const std::function<std::vector<ServerMessage>()>> config_;
                                };
                                // Each connection subscribes the inner arm anew and owns that
                                // subscription, while the builder function stays common to all.
                                return std::make_unique<Relagged>(arm.subscribe(), shared);
                              }};
}

}  // namespace wendro::daemon
