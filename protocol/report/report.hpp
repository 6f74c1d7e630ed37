#pragma once
// A report: a post that an agent or the system makes for people, with its attachments, the
// agent session that posted it, the selection a listing uses and the state of a delivery
// into an agent.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/agent/providers/provider.hpp"
#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

enum class ReportLevel : std::uint8_t { Info, Success, Warning, Error };
REC_DECLARE(ReportLevel)

enum class ReportSource : std::uint8_t { Agent, System };
REC_DECLARE(ReportSource)

struct ReportAttachment {
  Uuid id;
  std::string name;
  std::string mime;
  std::uint64_t size = 0;  // bytes
  bool operator==(const ReportAttachment&) const = default;
};
REC_DECLARE(ReportAttachment)

// The agent session that posted a report; `conversation_id` resumes it.
struct ReportAgent {
  AgentProvider provider{};
  std::string conversation_id;
  std::optional<std::string> working_dir;
  std::optional<std::string> run_as_user;
  bool operator==(const ReportAgent&) const = default;
};
REC_DECLARE(ReportAgent)

struct Report {
  Uuid id;
  std::optional<Uuid> node_id;
  std::optional<Uuid> project_id;
  std::optional<Uuid> task_id;
  std::optional<std::string> task_name;
  std::optional<Uuid> run_id;
  std::optional<Uuid> session_id;
  ReportSource source{};
  ReportLevel level{};
  std::string title;
  std::string body;
  std::vector<ReportAttachment> attachments;
  std::vector<std::string> tags;
  Timestamp created_at;
  Timestamp updated_at;
  bool read = false;
  bool pinned = false;
  bool archived = false;
  std::optional<Uuid> agent_id;  // the agent in which the report is being discussed
  std::optional<ReportAgent> agent;
  std::vector<Uuid> posted_to;  // agents the report has been posted to
  // The OS account whose work posted it (a session's, a task's, else the daemon's own); none on
  // a report stored before accounts were recorded, which counts as the daemon's own.
  std::optional<std::string> account;
  bool operator==(const Report&) const = default;
};
REC_DECLARE(Report)

// Which reports a listing or a mark-read covers; every field may be left out.
struct ReportFilter {
  std::optional<Uuid> task_id;
  std::optional<Uuid> project_id;
  std::optional<Uuid> node_id;
  std::vector<ReportLevel> levels;  // empty: any level
  std::optional<ReportSource> source;
  std::optional<std::string> tag;
  std::optional<std::string> query;  // searched in title, body, task name and tags
  std::optional<Timestamp> since;
  bool unread_only = false;
  bool pinned_only = false;
  bool archived = false;  // archived reports when true, the others when false
  // Only the reports of this OS account (see `Report::account`); a session credential's
  // listing always names its own.
  std::optional<std::string> account;
  bool operator==(const ReportFilter&) const = default;
};
REC_DECLARE(ReportFilter)

enum class ReportDeliveryState : std::uint8_t { Pending, Sent, Queued, Delivered, Skipped, Expired, Dropped };
REC_DECLARE(ReportDeliveryState)

}  // namespace wendro
