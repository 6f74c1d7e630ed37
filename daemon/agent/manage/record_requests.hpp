#pragma once
// The small changes of an agent's record: deleting it (its runtime ended, its row gone, a
// tombstone kept so that replication never brings it back, every client told), its title, its
// read mark (which only moves forward) and the report tags it follows.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/agent/requests.hpp"
#include "daemon/db/agents/agents.hpp"

namespace wendro::daemon::agent {

inline constexpr std::size_t kMaxReportTags = 10;

// Words joined by "-", lower-cased, commas and control characters dropped, at most 32
// characters; empty tags and repeats go.
std::vector<std::string> normalize_report_tags(const std::vector<std::string>& tags);

boost::asio::awaitable<Result<void>> handle_delete_agent(const ServicesHandle& services, const Uuid& agent_id);
Result<db::AgentInfoRow> handle_rename_agent(const AgentServices& services, const client_message::RenameAgent& request);
Result<void> handle_mark_agent_read(const AgentServices& services, const client_message::MarkAgentRead& request);
// {"subtype":"stop_task","task_id":…} for a running or idle subagent of a Claude agent.
Result<json::Value> subagent_stop_request(const db::AgentInfoRow& agent, std::string_view task_id);
Result<void> handle_stop_agent_subagent(const AgentServices& services, const client_message::StopAgentSubagent& request);
Result<db::AgentInfoRow> handle_set_agent_report_tags(const AgentServices& services,
                                                      const client_message::SetAgentReportTags& request);

}  // namespace wendro::daemon::agent
