#pragma once
// The factory's daemon requests as the commands and the tools both make them: the board, the
// cluster status, a card's journal and one change answered by a `factory_action_result`.
//
// A `FactoryLink` says how a request travels: a command sends every request of its run on
// the one connection it holds (notices printed, a refusal read as "error: ..."), a tool opens
// a connection per request (its refusals carry the daemon's text alone, the tool server adds
// "error: " once).

#include <string>
#include <vector>

#include "client/connection/daemon_connection.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/cluster/cluster_info.hpp"
#include "protocol/factory/board.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::client::factory {

class FactoryLink {
 public:
  virtual ~FactoryLink() = default;
  // Sends `request` and waits for the first reply `accepts` takes, an `error` or an
  // `unsupported_request`; the last two end the wait as failures.
  virtual Task<Result<ServerMessage>> exchange(ClientMessage request, DaemonConnection::Accepts accepts) = 0;
  // The failure made of a daemon's refusal text.
  virtual Error refusal(std::string message) const = 0;
};

// The command's link: the one held connection; notices go to the console's error stream.
class HeldLink final : public FactoryLink {
 public:
  HeldLink(DaemonConnection& connection, const Console& console) : connection_(connection), console_(console) {}
  Task<Result<ServerMessage>> exchange(ClientMessage request, DaemonConnection::Accepts accepts) override;
  Error refusal(std::string message) const override { return Error("error: " + std::move(message)); }

 private:
  DaemonConnection& connection_;
  const Console& console_;
};

// "cli-" and a fresh UUID: the commands' request ids.
std::string new_request_id();

Task<Result<FactoryBoard>> fetch_factory_board(FactoryLink& link);
Task<Result<ClusterInfo>> fetch_cluster_status(FactoryLink& link);
// The journal of `card_id`; a journal of another card is passed over.
Task<Result<std::vector<FactoryCardEntry>>> fetch_card_journal(FactoryLink& link, Uuid card_id);
// Sends one change request carrying `request_id` and gives the daemon's message when the
// matching `factory_action_result` is ok. A request kind that is not a factory change fails
// before anything is sent.
Task<Result<std::string>> send_factory_action(FactoryLink& link, ClientMessage request, std::string request_id);

}  // namespace wendro::client::factory
