/*
 * Reads the `report` subcommands into a ReportCommand, runs them over one daemon connection and
 * prints the outcome. Control passes from run_report_command_line through read_report_command and
 * the choice of a target to run_report_command, which reads any body text, connects, calls the
 * handler for the subcommand and closes the connection. Errors travel back as results and are
 * printed in one place, where they become exit code 1.
 */
#include "client/mcp/report/command.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "client/arg_helpers.hpp"
#include "client/commands/projects/file_commands.hpp"
#include "client/connection/local_command_target.hpp"
#include "client/mcp/report/requests.hpp"
#include "client/mcp/report/tools.hpp"
#include "client/connection/pin_registry.hpp"
#include "client/session_env.hpp"
#include "client/connection/target.hpp"
#include "protocol/rec/rec.hpp"
#include "util/text/unicode.hpp"

namespace wendro::client::mcp {

namespace {

// None means that the option was absent, which update needs in order to leave the level alone. A
// present text always gives a level: whatever is not one of the three names below counts as Info.
std::optional<ReportLevel> level_value(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  if (*text == "success") return ReportLevel::Success;
  if (*text == "warning") return ReportLevel::Warning;
  if (*text == "error") return ReportLevel::Error;
  return ReportLevel::Info;
}

// Two layers of result: the outer one fails on a text that is no id, the inner one is empty when
// the argument was not given.
Result<std::optional<Uuid>> uuid_value(const cli::Matches& c, std::string_view id) {
  auto text = c.one(id);
  if (!text) return std::optional<Uuid>{};
  auto parsed = Uuid::parse(*text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return std::optional<Uuid>(*parsed);
}

// Builds on uuid_value and turns its empty inner value into an error, so a malformed id and a
// missing one keep different messages.
Result<Uuid> required_uuid(const cli::Matches& c, std::string_view id) {
  auto parsed = uuid_value(c, id);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (!*parsed) return failf("the argument <{}> is required", id);
  return **parsed;
}

// Stores the report first, because the uploads need the id the daemon answers with. A failing
// upload ends the command with its error, but the report and the files sent before it have already
// been submitted.
Task<Result<void>> post(DaemonConnection& c, const ReportCommand::Post& p, std::string body, const Console& console) {
  std::optional<AgentProvider> provider = p.agent_provider;
  // For the task, run and project, an id given on the command line wins over the one from the
  // session's environment.
  NewReport report{.title = p.title,
                   .body = std::move(body),
                   .level = p.level,
                   .task_id = p.task ? p.task : uuid_from_env("TASK_ID"),
                   .run_id = p.run ? p.run : uuid_from_env("TASK_RUN_ID"),
                   .project_id = p.project ? p.project : uuid_from_env("PROJECT_ID"),
                   .tags = p.tags,
                   .agent = report_agent_from_env(p.agent_session, provider, current_dir_text())};
  auto posted = co_await submit_report(c, std::move(report));
  if (!posted) co_return std::unexpected(std::move(posted.error()));
  Report stored = std::move(*posted);
  for (const auto& path : p.attach) {
    auto attached = co_await upload_report_attachment(c, stored.id, path);
    if (!attached) co_return std::unexpected(std::move(attached.error()));
    // Each upload answers with the report again; keeping the newest makes the printed attachment
    // count include the files just sent.
    stored = std::move(*attached);
  }
  co_return print_report_result(stored, p.json, console);
}

// Title, body, level and tags are passed on as optionals, where an empty one stands for a field
// the user did not give.
Task<Result<void>> update(DaemonConnection& c, const ReportCommand::Update& u, std::optional<std::string> body,
                          const Console& console) {
  std::optional<std::vector<std::string>> tags;
  if (!u.tags.empty()) tags = u.tags;  // no --tag: the tags stay as they are
  auto updated = co_await submit_report_update(c, u.report_id, u.title, std::move(body), u.level, std::move(tags));
  if (!updated) co_return std::unexpected(std::move(updated.error()));
  co_return print_report_result(*updated, false, console);
}

Task<Result<void>> attach(DaemonConnection& c, const ReportCommand::Attach& a, const Console& console) {
  // Besides telling the user, this guards the dereference of `last` below, which is set only once
  // a file has been uploaded.
  if (a.files.empty()) co_return fail("no files given");
  std::optional<Report> last;
  for (const auto& file : a.files) {
    auto attached = co_await upload_report_attachment(c, a.report_id, file);
    // The first failure ends the loop: with three files and a failing second one, the first has
    // been sent and the third is not tried.
    if (!attached) co_return std::unexpected(std::move(attached.error()));
    last = std::move(*attached);
  }
  co_return print_report_result(*last, false, console);
}

Task<Result<void>> list(DaemonConnection& c, const ReportCommand::Ls& ls, const Console& console) {
  // The limit is no part of the filter and goes to the fetch as its own argument.
  auto report_ls_filter_arg = report_ls_filter(ls);
  auto reports = co_await fetch_report_list(c, std::move(report_ls_filter_arg), ls.limit);
  if (!reports) co_return std::unexpected(std::move(reports.error()));
  if (ls.json) {
    console.print(rec::to_pretty(*reports) + "\n");
    co_return Result<void>{};
  }
  // An empty list prints nothing here, while the JSON form above still prints a document.
  for (const auto& r : *reports) console.print(format_report_line(r) + "\n");
  co_return Result<void>{};
}

int report_failure(const Console& console, const Error& error) {
  console.eprint(error_report(error));
  return 1;
}

}  // namespace

// Pure reading of arguments: no file is opened and no environment is looked at, so body files and
// fallback ids are left to the run.
Result<ReportCommand> read_report_command(const cli::Matches& c) {
  const std::string sub = c.path.size() > 1 ? c.path[1] : "";
  if (sub == "post") {
    ReportCommand::Post p;
    // A missing title is not refused here; it becomes the empty text.
    p.title = c.one("title").value_or("");
    p.body = c.one("body");
    p.body_file = c.one("body_file");
    // A new report needs a level, so an absent one becomes Info. The update branch keeps the
    // optional instead.
    p.level = level_value(c.one("level")).value_or(ReportLevel::Info);
    p.attach = c.many("attach");
    // Pairs each target field with its argument name, so the three optional ids share one parse
    // and one error path.
    for (auto [field, id] : {std::pair{&p.task, "task"}, std::pair{&p.run, "run"}, std::pair{&p.project, "project"}}) {
      auto parsed = uuid_value(c, id);
      if (!parsed) return std::unexpected(std::move(parsed.error()));
      *field = *parsed;
    }
    p.tags = c.many("tags");
    p.agent_session = c.one("agent_session");
    if (auto provider = c.one("agent_provider"))
      p.agent_provider = *provider == "codex" ? AgentProvider::Codex : AgentProvider::Claude;
    p.json = c.flag("json");
    return ReportCommand{std::move(p)};
  }
  if (sub == "update") {
    ReportCommand::Update u;
    auto id = required_uuid(c, "report_id");
    if (!id) return std::unexpected(std::move(id.error()));
    u.report_id = *id;
    u.title = c.one("title");
    u.body = c.one("body");
    u.body_file = c.one("body_file");
    u.level = level_value(c.one("level"));
    u.tags = c.many("tags");
    return ReportCommand{std::move(u)};
  }
  if (sub == "attach") {
    auto id = required_uuid(c, "report_id");
    if (!id) return std::unexpected(std::move(id.error()));
    return ReportCommand{ReportCommand::Attach{*id, c.many("files")}};
  }
  if (sub == "ls") {
    ReportCommand::Ls ls;
    ls.query = c.one("query");
    // The dereference is sound because level_value returns none only for an absent text, and each
    // element here is present.
    for (const auto& l : c.many("level")) ls.level.push_back(*level_value(l));
    auto task = uuid_value(c, "task");
    auto project = uuid_value(c, "project");
    if (!task) return std::unexpected(std::move(task.error()));
    if (!project) return std::unexpected(std::move(project.error()));
    ls.task = *task;
    ls.project = *project;
    ls.tag = c.one("tag");
    ls.unread = c.flag("unread");
    ls.archived = c.flag("archived");
    ls.json = c.flag("json");
    if (auto limit = c.one("limit")) ls.limit = static_cast<std::uint32_t>(std::stoul(*limit));
    return ReportCommand{std::move(ls)};
  }
  if (sub == "mcp") return ReportCommand{ReportCommand::Mcp{}};
  return failf("the subcommand '{}' wasn't recognized", sub);
}

// An inline body wins, and the file is then not even opened. With neither given the result is a
// success without a value, which is different from an empty body.
Result<std::optional<std::string>> read_report_body(const std::optional<std::string>& body,
                                                    const std::optional<std::string>& body_file,
                                                    const StdinReader& read_stdin) {
  if (body) return body;
  if (!body_file) return std::optional<std::string>{};
  // A dash stands for standard input, taken through the passed reader so that a caller can supply
  // another source.
  if (*body_file == "-") {
    auto text = read_stdin();
    if (!text) return std::unexpected(std::move(text.error()));
    return std::optional<std::string>(std::move(*text));
  }
  std::ifstream in(*body_file, std::ios::binary);
  if (!in) return std::unexpected(Error(std::strerror(errno)).context(fmt::format("reading {}", *body_file)));
  std::ostringstream text;
  // An empty file yields a present but empty body, so an update from it sends an empty text and
  // not "unchanged".
  text << in.rdbuf();
  if (in.bad()) return std::unexpected(Error("read failed").context(fmt::format("reading {}", *body_file)));
  std::string out = std::move(text).str();
  // Text that is not UTF-8 is refused as a whole, not repaired, so nothing is sent in altered
  // form.
  if (!text::is_valid_utf8(out))
    return std::unexpected(Error("stream did not contain valid UTF-8").context(fmt::format("reading {}", *body_file)));
  return std::optional<std::string>(std::move(out));
}

Result<void> print_report_result(const Report& report, bool json, const Console& console) {
  if (json) {
    auto text = rec::to_pretty(report);
    console.print(text + "\n");
    return {};
  }
  const std::size_t n = report.attachments.size();
  // The plural depends on one exact case: 0 gives "0 attachments", 1 gives "1 attachment".
  console.print(fmt::format("report {} ({} attachment{})\n", report.id.to_string(), n, n == 1 ? "" : "s"));
  return {};
}

ReportFilter report_ls_filter(const ReportCommand::Ls& ls) {
  ReportFilter f;
  f.task_id = ls.task;
  f.project_id = ls.project;
  f.levels = ls.level;
  f.tag = ls.tag;
  f.query = ls.query;
  f.unread_only = ls.unread;
  f.archived = ls.archived;
  return f;
}

// Needs exactly two path elements, so a bare `report` is not taken, and neither is `report mcp`.
bool is_report_command(const cli::Matches& command) {
  return command.path.size() == 2 && command.path[0] == "report" && command.path[1] != "mcp";
}

// The settings, command, console and reader are references held across awaits, so the caller must
// keep them alive until the task ends.
Task<Result<void>> run_report_command(const ToolConnectSettings& settings, const ReportCommand& command,
                                      const Console& console, const StdinReader& read_stdin) {
  // The body is read before connecting: a bad body file fails without reaching the daemon.
  std::optional<std::string> body;
  if (const auto* p = std::get_if<ReportCommand::Post>(&command.v)) {
    auto read = read_report_body(p->body, p->body_file, read_stdin);
    if (!read) co_return std::unexpected(std::move(read.error()));
    body = std::move(*read);
  } else if (const auto* u = std::get_if<ReportCommand::Update>(&command.v)) {
    auto read = read_report_body(u->body, u->body_file, read_stdin);
    if (!read) co_return std::unexpected(std::move(read.error()));
    body = std::move(*read);
  } else if (std::holds_alternative<ReportCommand::Mcp>(command.v)) {
    // The tool server is given the settings and not a connection, so this returns before the
    // connect below.
    co_return co_await run_report_mcp_server(settings);
  }
  auto connected = co_await connect_for_tools(settings);
  if (!connected) co_return std::unexpected(std::move(connected.error()));
  DaemonConnection& c = *connected;
  Result<void> ran;
  // A post needs a text, so a missing body becomes the empty one; update gets the optional itself
  // and can tell the two apart.
  auto value = body.value_or("");
  // The last branch relies on the Mcp case having returned above: after Post, Update and Attach
  // only Ls is left, and another alternative would make std::get throw.
  if (const auto* p = std::get_if<ReportCommand::Post>(&command.v))
    ran = co_await post(c, *p, std::move(value), console);
  else if (const auto* u = std::get_if<ReportCommand::Update>(&command.v))
    ran = co_await update(c, *u, std::move(body), console);
  else if (const auto* a = std::get_if<ReportCommand::Attach>(&command.v))
    ran = co_await attach(c, *a, console);
  else
    ran = co_await list(c, std::get<ReportCommand::Ls>(command.v), console);
  // The handlers' outcome is kept in `ran` instead of being returned at once, so the connection is
  // closed after a failed command too.
  co_await c.close();
  co_return ran;
}

Task<int> run_report_command_line(const RootOptions& root, const cli::Matches& command, const Console& console) {
  auto record = read_report_command(command);
  if (!record) co_return report_failure(console, record.error());
  auto target = resolve_local_command_target(console, root, daemon_socket_address(), "report", LocalTokenSource::local_daemon);
  // The resolver was given the console and leaves no error value here, so only the exit code is
  // set.
  if (!target) co_return 1;
  const ToolConnectSettings settings{.host = target->host, .port = target->port, .token = target->token, .tls = root.tls};
  // A named object in this frame, because run_report_command holds the reader by reference while
  // it is suspended.
  StdinReader stdin_reader = read_stdin_text;
  auto ran = co_await run_report_command(settings, *record, console, stdin_reader);
  co_return ran ? 0 : report_failure(console, ran.error());
}

}  // namespace wendro::client::mcp
