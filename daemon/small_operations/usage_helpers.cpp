/*
 * Gathers the distinct account names of four sources by passing every candidate through one filter
 * that appends to a shared list, and wraps a message as the usage error reply.
 */
#include "daemon/small_operations/usage_helpers.hpp"

#include "protocol/server_message/time_usage.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::small_operations {

namespace {

void add_account(std::vector<std::string>& out, std::string_view candidate) {
  candidate = text::trim_space(candidate);
  if (candidate.empty() || text::iequals_ascii(candidate, "root")) return;
  // Searching the list itself keeps the order of arrival: `Ann` followed by ` ann ` leaves just
  // `Ann`.
  for (const auto& have : out)
    if (text::iequals_ascii(have, candidate)) return;
  out.emplace_back(candidate);
}

}  // namespace

std::vector<std::string> collect_run_as_accounts(const std::vector<SessionInfo>& sessions,
                                                 const std::vector<AgentRecord>& agents,
                                                 const std::map<std::string, std::string>& table,
                                                 const std::vector<std::string>& further, const std::optional<Uuid>& local_node) {
  std::vector<std::string> out;
  // A session without a node id counts as local. When `local_node` is none, sessions that name a
  // node are left out.
  for (const auto& s : sessions)
    if (s.run_as_user && (!s.node_id || s.node_id == local_node)) add_account(out, *s.run_as_user);
  for (const auto& a : agents)
    if (a.run_as_user) add_account(out, *a.run_as_user);
  for (const auto& [key, name] : table) add_account(out, name);
  for (const auto& name : further) add_account(out, name);
  return out;
}

ServerMessage usage_error_reply(const std::optional<std::string>& request_id, const std::string& message) {
  return ServerMessage::make(server_message::UsageError{message, request_id});
}

}  // namespace wendro::daemon::small_operations
