#pragma once
// The daemon requests of the report tools on a connection the caller holds: posting a report,
// changing one, attaching a local file (uploaded in staged chunks first) and listing reports.
// One request is outstanding at a time; other messages are read and dropped.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/mcp/tool_roundtrip.hpp"
#include "protocol/report/report.hpp"

namespace wendro::client::mcp {

inline constexpr std::size_t kReportChunkBytes = 8 * 1024 * 1024;

struct NewReport {
  std::string title;
  std::string body;
  ReportLevel level = ReportLevel::Info;
  std::optional<Uuid> task_id, run_id, project_id;
  std::vector<std::string> tags;
  std::optional<ReportAgent> agent;
};

// The stored report of the next `report_posted`; `error` fails with its message.
Task<Result<Report>> await_report_posted(DaemonConnection& connection);
// `post_report`, with the session's own id from the environment.
Task<Result<Report>> submit_report(DaemonConnection& connection, NewReport report);
Task<Result<Report>> submit_report_update(DaemonConnection& connection, const Uuid& report_id,
                                          std::optional<std::string> title, std::optional<std::string> body,
                                          std::optional<ReportLevel> level, std::optional<std::vector<std::string>> tags);
// Stages the file's bytes in chunks of at most 8 MiB, then attaches them to the report.
Task<Result<Report>> upload_report_attachment(DaemonConnection& connection, const Uuid& report_id,
                                              const std::filesystem::path& path);
// `list_reports` with the filter, newest first as the daemon lists them.
Task<Result<std::vector<Report>>> fetch_report_list(DaemonConnection& connection, ReportFilter filter, std::uint32_t limit);

// The agent conversation a report can be continued in, from the agent program's variables.
std::optional<ReportAgent> report_agent_from_env(std::optional<std::string> conversation_id,
                                                 std::optional<AgentProvider> provider,
                                                 std::optional<std::string> current_dir);

}  // namespace wendro::client::mcp
