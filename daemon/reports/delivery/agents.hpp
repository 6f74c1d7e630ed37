#pragma once
// What report delivery needs of the durable agents and of the cluster, as functions the
// start-up fills in from the agent engine and the cluster node: the reports folder knows no
// agent code. Every field may be left empty where the daemon has no such part (no agent
// storage, no cluster); a test fills them with an agent runtime of its own.

#include <functional>
#include <memory>
#include <optional>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "protocol/client_message/agents/agents.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::reports {

// An agent as delivery reads it: which reports it takes, and whether it can take a turn now.
struct DeliveryAgent {
  Uuid id;
  std::optional<Uuid> session_id;
  bool assistant = false;  // the built-in assistant (its workspace kind)
  bool factory = false;    // run by the software factory
  // The OS account it runs as: its own run-as account, else the node's default for agents;
  // none: the daemon's own.
  std::optional<std::string> account;
  std::vector<std::string> report_tags;
  bool report_auto_deliver = false;
  bool is_working = false;
  bool awaiting_input = false;
  bool limit_waiting = false;
};

// The report a turn of reports names: the first report, and how many more the turn carries.
struct ReportTurnRef {
  Uuid report_id;
  std::optional<Uuid> node_id;
  std::string title;
  std::uint32_t more = 0;
};

struct DeliveryAgents {
  // Blocking reads, run on the blocking pool. Every agent (updated last first, then by id);
  // one agent, none when no row has its id.
  std::function<Result<std::vector<DeliveryAgent>>()> load_all;
  std::function<Result<std::optional<DeliveryAgent>>(const Uuid&)> load;
  // Whether a live session shows the agent as its terminal-UI chat.
  std::function<bool(const Uuid&)> open_in_terminal_chat;
  // Starts a turn of the agent with `message` as the user's text, the report named with it.
  std::function<boost::asio::awaitable<Result<void>>(Uuid agent_id, std::string message, ReportTurnRef report)> send_turn;
  // Blocking read: the `more` of the agent's newest user turn recorded at `since_ms` (unix ms)
  // or later whose first report is `report_id`; none when its transcript holds no such turn.
  // Empty: transcripts are not read, and a stop between a turn and its marking sends again.
  std::function<Result<std::optional<std::uint32_t>>(const Uuid& agent_id, const Uuid& report_id, std::int64_t since_ms)>
      report_turn_started;
  // The agent's delivery lock, the one agent-to-agent messages take too; held while the guard
  // lives. None: report delivery keeps a lock per agent of its own.
  std::function<boost::asio::awaitable<std::shared_ptr<void>>(Uuid agent_id)> lock;
};

// Where an agent is served in a cluster. Left empty on a standalone node.
struct DeliveryRoutes {
  // The node the request is pinned to when it is another node; none: here. Errors are the
  // routing's ("agent {} not found", a pin without a cluster, ...).
  std::function<boost::asio::awaitable<Result<std::optional<Uuid>>>(client_message::DeliverReportToAgent)> pinned_node;
  std::function<bool(const Uuid&)> node_is_linked;
  // The node the unpinned agent runs on when it is another linked node (waiting up to 20 s for
  // its link); none: here.
  std::function<boost::asio::awaitable<std::optional<Uuid>>(client_message::DeliverReportToAgent)> runtime_node;
  // The node's replies to the request; a failure comes back as an `error` reply.
  std::function<boost::asio::awaitable<std::vector<ServerMessage>>(Uuid node, client_message::DeliverReportToAgent,
                                                                   std::string label)>
      forward;
  // The peers with a live link now.
  std::function<std::vector<Uuid>()> linked_peers;
};

}  // namespace wendro::daemon::reports
