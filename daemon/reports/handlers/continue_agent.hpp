#pragma once
// A report posted from an agent run continued in a new durable agent that resumes the run's
// conversation, once the run has ended: the agent runs as the run's own OS account (never root,
// never another), the report is marked read and discussed in it, and the user's message is its
// first turn.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/reports/posting_context.hpp"
#include "daemon/reports/store.hpp"
#include "protocol/agent/info.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::reports {

// What continuing needs of the agent engine, filled in by the start-up; none: no agent storage.
struct ReportAgentStarts {
  // The new agent as its creation returned it (resuming `resume_conversation`).
  std::function<boost::asio::awaitable<Result<AgentInfo>>(client_message::CreateAgent)> create;
  // The user's message as the new agent's first turn.
  std::function<boost::asio::awaitable<Result<void>>(Uuid agent_id, std::string text)> send;
  std::optional<Uuid> this_node;  // none without a cluster
};

// The run's agent and its OS account, or the refusal. `run_live`: the posting session is still
// live on this node.
Result<ReportAgent> check_report_continuable(const Report& report, bool run_live);

// [`agent_created` {agent}] or [`error` {message}].
boost::asio::awaitable<std::vector<ServerMessage>> continue_report_in_agent(
    const std::shared_ptr<ReportStore>& store, const ReportAgentStarts* starts,
    const client_message::ContinueReportInAgent& request);

}  // namespace wendro::daemon::reports
