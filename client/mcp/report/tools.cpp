/*
 * Answers the report tools' calls: JSON arguments are read and checked, the matching daemon
 * request is made, and the reply is turned into a line or list of text. In server mode each call
 * opens its own connection, is dispatched by tool name and closes the connection before its answer
 * goes back. Argument errors are returned before a handler sends its request. The level, tag,
 * content type and line formatting helpers at the end are also open to code outside this unit.
 */
#include "client/mcp/report/tools.hpp"

#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/mcp/catalog/catalogs.hpp"
#include "client/mcp/jsonrpc/stdio.hpp"
#include "client/mcp/report/requests.hpp"
#include "client/mcp/tool_args.hpp"
#include "client/session_env.hpp"
#include "protocol/rec/enum_name.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::client::mcp {

namespace {

constexpr std::uint32_t kDefaultLimit = 20;
constexpr std::uint32_t kMaxLimit = 200;

// The one table of level names: printing uses it directly and read_report_level searches it in
// reverse. The return after the switch covers a value outside the enumerators.
std::string level_name(ReportLevel level) {
  switch (level) {
    case ReportLevel::Info: return "info";
    case ReportLevel::Success: return "success";
    case ReportLevel::Warning: return "warning";
    case ReportLevel::Error: return "error";
  }
  return "info";
}

// Shared by posting, updating and attaching, so the count is the report's total, not the number of
// files added by this call.
std::string posted_text(const Report& report) {
  return fmt::format("report {} posted with {} attachment(s)", report.id.to_string(), report.attachments.size());
}

// Attaches the files one after another; the first failure ends it, the report keeping the
// files attached so far.
Task<Result<Report>> attach_all(DaemonConnection& c, Report report, const std::vector<std::string>& paths) {
  // Each reply replaces the report, so the one returned counts the files attached so far; with no
  // paths the report comes back unchanged.
  for (const auto& path : paths) {
    auto attached = co_await upload_report_attachment(c, report.id, path);
    if (!attached) co_return std::unexpected(std::move(attached.error()));
    report = std::move(*attached);
  }
  co_return report;
}

// The report is posted before its files, since attaching needs the id the daemon returns. An error
// from the attaching step therefore does not mean that nothing was posted: the report already
// exists by then.
Task<Result<std::string>> report_post(DaemonConnection& c, const json::Value& args) {
  auto title = string_arg(args, "title");
  if (!title) co_return fail("title is required");
  auto level = read_report_level(args);
  if (!level) co_return std::unexpected(std::move(level.error()));
  // Task, run and project come from the process environment and are not tool arguments. Missing
  // tags become an empty list here, because a new report has no earlier tags to keep.
  NewReport report{.title = std::move(*title),
                   .body = string_arg(args, "body").value_or(""),
                   .level = level->value_or(ReportLevel::Info),
                   .task_id = uuid_from_env("TASK_ID"),
                   .run_id = uuid_from_env("TASK_RUN_ID"),
                   .project_id = uuid_from_env("PROJECT_ID"),
                   .tags = read_report_tags(args).value_or(std::vector<std::string>{}),
                   .agent = report_agent_from_env(std::nullopt, std::nullopt, current_dir_text())};
  auto posted = co_await submit_report(c, std::move(report));
  if (!posted) co_return std::unexpected(std::move(posted.error()));
  const auto paths = read_string_list(args, "attachments");
  auto attached = co_await attach_all(c, std::move(*posted), paths);
  if (!attached) co_return std::unexpected(std::move(attached.error()));
  co_return posted_text(*attached);
}

// Only what the arguments give is changed: an absent tags argument is passed as none, while an
// empty array is passed as an empty list.
Task<Result<std::string>> report_update(DaemonConnection& c, const json::Value& args) {
  auto id = report_id_argument(args);
  if (!id) co_return std::unexpected(std::move(id.error()));
  auto level = read_report_level(args);
  if (!level) co_return std::unexpected(std::move(level.error()));
  auto string_arg_arg = string_arg(args, "title");
  auto string_arg_arg2 = string_arg(args, "body");
  auto report_tags_arg = read_report_tags(args);
  auto updated = co_await submit_report_update(c, *id, std::move(string_arg_arg), std::move(string_arg_arg2), *level,
                                               std::move(report_tags_arg));
  if (!updated) co_return std::unexpected(std::move(updated.error()));
  co_return posted_text(*updated);
}

// Files go up in the order given and the first failure ends the call, leaving the earlier ones
// attached.
Task<Result<std::string>> report_attach(DaemonConnection& c, const json::Value& args) {
  auto id = report_id_argument(args);
  if (!id) co_return std::unexpected(std::move(id.error()));
  const auto paths = read_string_list(args, "paths");
  // Entries that are not strings were already dropped, so a list such as [1, 2] is refused here
  // too. The check also guarantees one pass of the loop, without which last would be empty when it
  // is read.
  if (paths.empty()) co_return fail("paths must list at least one file");
  std::optional<Report> last;
  for (const auto& path : paths) {
    auto attached = co_await upload_report_attachment(c, *id, path);
    if (!attached) co_return std::unexpected(std::move(attached.error()));
    last = std::move(*attached);
  }
  co_return posted_text(*last);
}

Task<Result<std::string>> report_list(DaemonConnection& c, const json::Value& args) {
  auto level = read_report_level(args);
  if (!level) co_return std::unexpected(std::move(level.error()));
  ReportFilter filter;
  // The tool takes a single level, while the filter holds a list; an empty list stands for no
  // level given.
  if (*level) filter.levels.push_back(**level);
  filter.tag = string_arg(args, "tag");
  filter.query = string_arg(args, "query");
  std::uint32_t limit = kDefaultLimit;
  // The clamp runs on 64 bits before the narrowing cast, so 4294967297 becomes 200 instead of
  // wrapping to 1. A limit of 0 becomes 1, and a value that is not an unsigned number leaves the
  // default of 20.
  if (const json::Value* v = arg_member(args, "limit"); v && v->is_unsigned())
    limit = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(v->as_unsigned(), 1, kMaxLimit));
  auto reports = co_await fetch_report_list(c, std::move(filter), limit);
  if (!reports) co_return std::unexpected(std::move(reports.error()));
  if (reports->empty()) co_return std::string("no matching reports");
  std::vector<std::string> lines;
  for (const auto& r : *reports) lines.push_back(format_report_line(r));
  co_return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace

// A missing id and a malformed one fail with different messages; the parser's own error is kept
// beneath the second.
Result<Uuid> report_id_argument(const json::Value& args) {
  auto text = string_arg(args, "report_id");
  if (!text) return fail("report_id is required");
  auto id = Uuid::parse(*text);
  if (!id) return std::unexpected(std::move(id.error()).context("report_id must be a UUID"));
  return *id;
}

std::optional<std::string> current_dir_text() {
  // With an error code the call reports failure, for instance when the folder has been deleted,
  // instead of throwing.
  std::error_code ec;
  auto dir = std::filesystem::current_path(ec);
  if (ec) return std::nullopt;
  return text::lossy_utf8(dir.string());
}

// Neither opens nor closes the connection, so a caller can run several tools over one. A new tool
// needs a branch here besides its catalog entry.
Task<Result<std::string>> run_report_tool(const std::string& name, const json::Value& arguments,
                                          DaemonConnection& connection) {
  if (name == "report_post") co_return co_await report_post(connection, arguments);
  if (name == "report_update") co_return co_await report_update(connection, arguments);
  if (name == "report_attach") co_return co_await report_attach(connection, arguments);
  if (name == "report_list") co_return co_await report_list(connection, arguments);
  co_return failf("unknown tool: {}", name);
}

Task<Result<std::string>> call_report_tool(const std::string& name, const json::Value& arguments,
                                           const ToolConnectSettings& settings) {
  auto connection = co_await connect_for_tools(settings);
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  // The answer is held until the connection has been closed, so a failed tool call closes it as
  // well.
  auto answer = co_await run_report_tool(name, arguments, *connection);
  co_await connection->close();
  co_return answer;
}

// Runs until the stdio server ends. The server object and its callbacks live in this coroutine's
// frame, which the final await keeps alive.
Task<Result<void>> run_report_mcp_server(const ToolConnectSettings& settings) {
  ToolServer server;
  server.name = "wendro-report";
  server.unparseable_warn = "report mcp: dropping unparseable line";
  server.tools = [] { return report_tool_catalog(); };
  // Settings are captured by reference and must outlive the server. Name and arguments are taken
  // by value because the call below holds references to them across its suspensions.
  server.call = [&settings](std::string name, json::Value args) -> Task<Result<std::string>> {
    co_return co_await call_report_tool(name, args, settings);
  };
  co_return co_await run_stdio_server(server);
}

// Three outcomes: an error for an unknown name, none for no level, or the level. The comparison is
// exact, so "Info" is refused. A new level must be added to this loop as well as to level_name.
Result<std::optional<ReportLevel>> read_report_level(const json::Value& args) {
  auto text = string_arg(args, "level");
  if (!text) return std::optional<ReportLevel>();
  for (ReportLevel level : {ReportLevel::Info, ReportLevel::Success, ReportLevel::Warning, ReportLevel::Error})
    if (level_name(level) == *text) return std::optional<ReportLevel>(level);
  return failf("invalid level {}", *text);
}

// None and an empty list mean different things to an update. Items that are not strings are
// skipped, so [1] gives an empty list, not none.
std::optional<std::vector<std::string>> read_report_tags(const json::Value& args) {
  const json::Value* v = arg_member(args, "tags");
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : v->as_array())
    if (item.is_string()) out.push_back(item.as_string());
  return out;
}

std::vector<std::string> read_string_list(const json::Value& args, std::string_view key) {
  std::vector<std::string> out;
  const json::Value* v = arg_member(args, key);
  if (!v || !v->is_array()) return out;
  for (const auto& item : v->as_array())
    if (item.is_string()) out.push_back(item.as_string());
  return out;
}

std::string format_report_line(const Report& r) {
  std::string created = r.created_at.to_rfc3339();  // YYYY-MM-DDTHH:MM:SS...
  // Cuts the date from positions 0 to 9 and the hour and minute from 11 to 15, dropping the T
  // between them along with the seconds: "YYYY-MM-DD HH:MMZ".
  created = created.substr(0, 10) + " " + created.substr(11, 5) + "Z";
  // The level is padded to 7, the length of "success" and "warning", so the columns after it line
  // up. The star marks an unread report.
  std::string line = fmt::format("{}  {:<7}  {}  {}{}", r.id.to_string(), level_name(r.level), created, r.read ? "" : "* ", r.title);
  if (r.task_name) line += fmt::format("  ({})", *r.task_name);
  if (!r.tags.empty()) line += fmt::format("  [{}]", fmt::join(r.tags, ", "));
  return line;
}

std::string attachment_content_type(std::string_view file_name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"md", "text/markdown"},    {"markdown", "text/markdown"},
      {"png", "image/png"},       {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},     {"gif", "image/gif"},
      {"svg", "image/svg+xml"},   {"webp", "image/webp"},
      {"csv", "text/csv"},        {"tsv", "text/tab-separated-values"},
      {"txt", "text/plain"},      {"log", "text/plain"},
      {"htm", "text/html"},       {"html", "text/html"},
      {"pdf", "application/pdf"}, {"zip", "application/zip"},
      {"json", "application/json"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
  };
  // Folders are removed first, so a dot in a folder name is not taken for an extension:
  // "a.png/notes" has none.
  const auto slash = file_name.find_last_of('/');
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  const auto dot = file_name.find_last_of('.');
  // A leading dot alone marks a hidden file, not an extension, so ".png" gets the general type.
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  // Only the part after the last dot counts: "photo.JPG" becomes "jpg" and matches, while
  // "a.tar.gz" is looked up as "gz" and falls through to the general type. Table keys must stay
  // lower case to be found.
  const std::string extension = text::ascii_lower(file_name.substr(dot + 1));
  for (const auto& [ext, type] : kTypes)
    if (ext == extension) return std::string(type);
  return "application/octet-stream";
}

}  // namespace wendro::client::mcp
