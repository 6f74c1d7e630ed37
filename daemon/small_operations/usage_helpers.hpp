#pragma once
// What the usage requests share: the accounts this node runs agents and sessions under (usage
// reading looks into each one's home folder), and the reply of a failed usage request.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/agent/record.hpp"
#include "protocol/server_message/server_message.hpp"
#include "protocol/session/info.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::small_operations {

// The run-as accounts of this node's sessions (sessions of other nodes left out), of the agents,
// the table's values and the further names, in that order: trimmed, without blanks and "root",
// each once (letter case ignored), first spelling kept.
std::vector<std::string> collect_run_as_accounts(const std::vector<SessionInfo>& sessions,
                                                 const std::vector<AgentRecord>& agents,
                                                 const std::map<std::string, std::string>& table,
                                                 const std::vector<std::string>& further, const std::optional<Uuid>& local_node);

// `usage_error` with the message and the request id (left out when none).
ServerMessage usage_error_reply(const std::optional<std::string>& request_id, const std::string& message);

}  // namespace wendro::daemon::small_operations
