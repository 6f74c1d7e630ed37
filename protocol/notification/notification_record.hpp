#pragma once
// A durable notification the daemon keeps for its users: an idle agent, a finished task run,
// a company's question, a posted report. Its ids are plain text and its times milliseconds.

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/rec/declared.hpp"

namespace wendro {

struct NotificationRecord {
  std::string id;  // a UUID's text, or "report:" and the report's id
  std::int64_t created_at_ms = 0;
  std::string kind;  // "report", "agent_idle", "task_failure", ...
  std::optional<std::string> session_id;
  std::optional<std::string> node_id;
  std::string title;
  std::string body;
  std::optional<std::string> project_id;
  std::optional<std::string> level;
  std::optional<std::int64_t> resolved_at_ms;  // none until resolved
  bool operator==(const NotificationRecord&) const = default;
};
REC_DECLARE(NotificationRecord)

}  // namespace wendro
