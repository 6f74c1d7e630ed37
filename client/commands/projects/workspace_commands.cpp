/*
 * Runs the `workspace` and `project` subcommands: each branch of run_workspace_command builds a
 * request from the parsed arguments, waits for the matching reply and prints it as text. Most
 * branches go through ask, which turns a failed send, a failed wait or an `error` reply into one
 * failed result; `open` hands its work to open_workspace instead. `import` and `clone` first
 * settle which node they are for, which may take a cluster status request of its own. The
 * remaining functions turn arguments into request values, or replies into lines for the terminal,
 * and keep no state between calls.
 */
#include "client/commands/projects/workspace_commands.hpp"

#include "client/commands/cluster/status_wait.hpp"

#include <algorithm>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/arg_helpers.hpp"
#include "client/commands/projects/workspace_open.hpp"
#include "client/mcp/tools/workspace.hpp"
#include "protocol/layout/layout_checks.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/node/cluster.hpp"
#include "protocol/server_message/files/projects.hpp"
#include "util/text/ascii.hpp"
#include "util/text/url_credentials.hpp"

namespace wendro::client {

namespace sm = server_message;
namespace cm = client_message;
namespace fs = std::filesystem;

namespace {

// Relative paths are resolved against this client's working directory, because the request goes to
// a daemon that may run in another one. From /home/dev, "../app" becomes "/home/app". The clean-up
// is purely textual and follows no links; a path that already begins with "/" is passed on as
// typed, and so is one that cannot be resolved.
std::string to_absolute_path(const std::string& path) {
  if (path.starts_with("/")) return path;
  std::error_code ec;
  auto absolute = fs::absolute(path, ec);
  return ec ? path : absolute.lexically_normal().string();
}

// Whole seconds in UTC, whatever the local time zone: 0 gives "1970-01-01 00:00:00 UTC". That is
// 23 characters and the terminator, well within the buffer.
std::string format_utc_time(const Timestamp& t) {
  const std::time_t secs = static_cast<std::time_t>(t.seconds());
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return buf;
}

// Blank text counts as not given, so an option holding only spaces gives none.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  auto t = text::trim_space(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Sends the request and waits for its answer; an `error` reply fails with its message.
Task<Result<ServerMessage>> ask(DaemonConnection& conn, const Console& console, ClientMessage request,
                                DaemonConnection::Accepts accepts) {
  if (auto sent = co_await conn.send(std::move(request)); !sent) co_return std::unexpected(std::move(sent.error()));
  auto reply = co_await conn.recv_response(std::move(accepts), console);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // Callers dereference the reply kind they asked for without a check, so an `error` reply has to
  // be sorted out here, before they see it.
  if (const auto* e = reply->get<sm::Error>()) co_return fail("error: " + e->message);
  co_return std::move(*reply);
}

// The node a request names: `--node`, else the node this connection reached.
Task<Result<Uuid>> target_node(const cli::Matches& c, DaemonConnection& conn, const Console& console) {
  // A malformed id fails here, before any request is sent. Without the option, the fallback below
  // costs a round trip to the daemon.
  if (auto given = c.one("node")) co_return Uuid::parse(*given);
  co_return co_await connected_node_id(conn, console);
}

const char* skip_reason_text(ProjectImportSkipReason reason) {
  // There is no default case, so a compiler can warn when a reason is added and not handled. The
  // return after the switch covers a value outside the enumerators.
  switch (reason) {
    case ProjectImportSkipReason::InvalidPath: return "invalid_path";
    case ProjectImportSkipReason::Missing: return "missing";
    case ProjectImportSkipReason::AlreadyProject: return "already_project";
  }
  return "invalid_path";
}

}  // namespace

std::vector<std::string> import_source_names(const std::vector<ProjectImportSource>& sources) {
  std::vector<std::string> names;
  // Every source other than Claude is written as "codex", so a further source needs its own case
  // here.
  for (auto s : sources) names.emplace_back(s == ProjectImportSource::Claude ? "claude" : "codex");
  return names;
}

namespace {

std::string candidate_line(const ProjectImportCandidate& c) {
  const std::string sources = fmt::format("{}", fmt::join(import_source_names(c.sources), ","));
  // The order matters: a folder that already has a project shows as "project" even when it no
  // longer exists. The ones shown as "new" are exactly those that `import` with the `all` flag
  // takes.
  const char* state = c.project_id ? "project" : c.exists ? "new" : "missing";
  return fmt::format("{:<8} {:<14} {}\n", state, sources, c.path);
}

// Checks only the form of the id. Whether such a project exists comes out later, from the list in
// `get` or from the daemon's reply in `update` and `rm`.
Result<Uuid> project_of(const cli::Matches& c) { return Uuid::parse(c.one("project_id").value_or("")); }

// Optional fields that are not set leave out their whole line, and "Run as" repeats for each
// entry, so the number of lines varies between projects.
std::string get_text(const Project& p) {
  std::string out;
  out += fmt::format("ID:      {}\n", p.id.to_string());
  out += fmt::format("Name:    {}\n", p.name);
  out += fmt::format("Dir:     {}\n", p.working_dir);
  if (p.description) out += fmt::format("Desc:    {}\n", *p.description);
  if (p.node_id) out += fmt::format("Node:    {}\n", p.node_id->to_string());
  for (const auto& line : run_as_display_lines(p.run_as_users)) out += fmt::format("Run as:  {}\n", line);
  if (p.default_shell) out += fmt::format("Shell:   {}\n", *p.default_shell);
  out += fmt::format("Created: {}\n", format_utc_time(p.created_at));
  if (p.last_active) out += fmt::format("Active:  {}\n", format_utc_time(*p.last_active));
  return out;
}

}  // namespace

std::string open_report_text(const WorkspaceOpenResult& result) {
  std::string out = fmt::format("Workspace {} opened with layout {}.\n", result.workspace, result.layout);
  for (const auto& slot : result.slots) {
    // The JSON text of the kind includes its quotes. For "shell" that is seven characters, and
    // taking five from position 1 leaves the bare word. This relies on the kind being written as a
    // JSON string.
    const std::string kind = rec::to_json(slot.kind);  // "\"shell\""
    out += fmt::format("  {:<20} {:<8} {:<8} {}\n", slot.name, kind.substr(1, kind.size() - 2),
                       slot.action == SlotAction::started ? "started" : "reused", slot.id.to_string());
  }
  return out;
}

// Sends a new cluster status request on every call; nothing is remembered between calls.
Task<Result<Uuid>> connected_node_id(DaemonConnection& conn, const Console& console) {
  auto status = co_await request_cluster_status(conn, console);
  if (!status) co_return std::unexpected(std::move(status.error()));
  co_return status->node_id;
}

// Gives one line per layout, its slots joined by commas, such as "<id>  dev (default): api
// [shell], web [shell]". A workspace without layouts gives an empty list, which the caller reports
// in its own words.
std::vector<std::string> layout_lines(const ProjectWorkspace& workspace) {
  std::vector<std::string> lines;
  for (const auto& layout : workspace.layouts) {
    std::string slots;
    for (const auto* slot : layout_slots(layout.tree)) {
      const std::string kind = rec::to_json(slot->kind);  // "\"shell\""
      slots += fmt::format("{}{} [{}]", slots.empty() ? "" : ", ", slot->name, kind.substr(1, kind.size() - 2));
    }
    // With no default set, or one whose id matches none of the layouts, no line is marked.
    const bool is_default = workspace.default_layout && *workspace.default_layout == layout.id;
    lines.push_back(fmt::format("{}  {}{}: {}", layout.id.to_string(), layout.name, is_default ? " (default)" : "", slots));
  }
  return lines;
}

// Accepts "owner/name", the same with "github:", and three parts after "azure-devops:" or "ado:".
// For "ado:org/proj/repo" the path is "org/proj/repo", which has the three parts wanted.
Result<ProjectRepoLink> parse_repo_link(std::string_view raw) {
  const std::string text(text::trim_space(raw));
  std::string_view path = text;
  RepoHost host = RepoHost::Github;
  std::size_t want = 2;
  // The text before the first colon is taken as the host name, so a full web address fails here
  // with "https" as an unknown host.
  if (auto colon = text.find(':'); colon != std::string::npos) {
    const std::string name = text.substr(0, colon);
    // Nothing to change: the defaults above already describe a GitHub link with two parts.
    if (name == "github") {
    } else if (name == "azure-devops" || name == "ado") {
      host = RepoHost::AzureDevops;
      want = 3;
    } else {
      return failf("unknown host '{}': use github:owner/name or azure-devops:org/project/repo", name);
    }
    // The view must point into the named string. Calling substr on the string itself would make a
    // temporary and leave the path dangling.
    path = std::string_view(text).substr(colon + 1);
  }
  std::size_t parts = 0, start = 0;
  for (;;) {
    auto slash = path.find('/', start);
    // An empty part fails at once, which rejects an empty link, a doubled slash, and a slash at
    // either end, as in "owner/name/".
    if (path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start).empty())
      return failf("'{}' is not a repository link", text);
    ++parts;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts != want) return failf("'{}' is not a repository link", text);
  return ProjectRepoLink{host, std::string(path)};
}

// The user is stored under "*", the key that run_as_display_lines shows without a node. Blank or
// absent text gives an empty map, and `update` depends on that to send a map with no entries.
std::map<std::string, std::string> run_as_users_from_option(const std::optional<std::string>& user) {
  if (auto t = trimmed_or_none(user)) return {{"*", *t}};
  return {};
}

std::vector<std::string> run_as_display_lines(const std::map<std::string, std::string>& run_as) {
  std::vector<std::string> lines;
  for (const auto& [node, user] : run_as) lines.push_back(node == "*" ? user : fmt::format("{} (on {})", user, node));
  // The map is ordered by node, but the lines are sorted by their text, so the user name leads:
  // dev under "*" and build under n1 print as "build (on n1)", then "dev".
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Must hold before run_workspace_command is called, since that reads the second path element
// without a check. A bare `workspace` is therefore not one of these commands.
bool is_workspace_command(const cli::Matches& c) {
  return c.path.size() > 1 && (c.path[0] == "workspace" || c.path[0] == "project");
}

// The arguments are held by reference across every wait, so the caller must keep them alive until
// the task has finished.
Task<Result<void>> run_workspace_command(const cli::Matches& c, DaemonConnection& conn, const Console& console) {
  const std::string sub = c.path[1];
  if (sub == "layouts") {
    ClientMessage request = ClientMessage::of(ClientMessageKind::ListProjects);
    DaemonConnection::Accepts accepts = accept_kind(ServerMessageKind::ProjectList);
    auto reply = co_await ask(conn, console, std::move(request), std::move(accepts));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    auto found = mcp::find_workspace(reply->get<sm::ProjectList>()->projects, c.one("workspace").value_or(""));
    if (!found) co_return std::unexpected(std::move(found.error()));
    auto lines = layout_lines(found->workspace);
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    console.print(lines.empty() ? fmt::format("Workspace {} has no saved layouts.\n", found->name) : out);
    co_return Result<void>{};
  }
  if (sub == "open") {
    mcp::WorkspaceOpenArgs options{.workspace = c.one("workspace").value_or(""), .layout = c.one("layout")};
    std::uint64_t seconds = 120;
    // strtoull reports no error: "45s" reads as 45, and text without a leading number reads as 0,
    // which the clamp raises to one second.
    if (auto text = c.one("timeout")) seconds = std::strtoull(text->c_str(), nullptr, 10);
    // At least a second; past ten years it is as good as no limit, and the deadline cannot overflow.
    options.timeout = std::chrono::seconds(std::clamp<std::uint64_t>(seconds, 1, 315'360'000));
    if (auto node = c.one("node")) {
      auto id = Uuid::parse(*node);
      // Parsed before open_workspace is called, so a malformed id stops the command before any
      // slot is touched.
      if (!id) co_return std::unexpected(std::move(id.error()));
      options.node = *id;
    }
    auto opened = co_await open_workspace(conn, std::nullopt, std::move(options));
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    console.print(open_report_text(*opened));
    co_return Result<void>{};
  }
  // Both subcommands fetch the full list, and `get` picks its project out of it on this side. That
  // is why an unknown id is reported here and not by the daemon.
  if (sub == "ls" || sub == "get") {
    ClientMessage request = ClientMessage::of(ClientMessageKind::ListProjects);
    DaemonConnection::Accepts accepts = accept_kind(ServerMessageKind::ProjectList);
    auto reply = co_await ask(conn, console, std::move(request), std::move(accepts));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    const auto& projects = reply->get<sm::ProjectList>()->projects;
    if (sub == "get") {
      auto id = project_of(c);
      if (!id) co_return std::unexpected(std::move(id.error()));
      for (const auto& p : projects)
        if (p.id == *id) {
          console.print(get_text(p));
          co_return Result<void>{};
        }
      co_return failf("project {} not found", id->to_string());
    }
    if (projects.empty()) {
      console.print("No projects.\n");
      co_return Result<void>{};
    }
    std::string out = fmt::format("{:<38} {:<30} DIR\n", "ID", "NAME");
    // Names are limited to 28 in a column of 30, which keeps them apart from the directory; the 36
    // characters of an id fit their column of 38 in the same way.
    for (const auto& p : projects)
      out += fmt::format("{:<38} {:<30} {}\n", p.id.to_string(), truncate_with_ellipsis(p.name, 28), p.working_dir);
    console.print(out);
    co_return Result<void>{};
  }
  if (sub == "new") {
    cm::CreateProject request;
    request.name = c.one("name").value_or("");
    request.description = c.one("description");
    // Without a directory the project gets the one the command was started in.
    request.working_dir = to_absolute_path(c.one("dir").value_or("."));
    // Sent as typed, whereas `open`, `import` and `clone` parse the node as an id on this side.
    request.node_id = c.one("node");
    request.run_as_users = run_as_users_from_option(c.one("run_as"));
    request.default_shell = trimmed_or_none(c.one("shell"));
    ClientMessage message = ClientMessage::make(std::move(request));
    DaemonConnection::Accepts accepts = accept_kind(ServerMessageKind::ProjectCreated);
    auto reply = co_await ask(conn, console, std::move(message), std::move(accepts));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    const auto& p = reply->get<sm::ProjectCreated>()->project;
    std::string out = fmt::format("Project created: {}\n  Name: {}\n  Dir:  {}\n", p.id.to_string(), p.name, p.working_dir);
    if (p.description) out += fmt::format("  Desc: {}\n", *p.description);
    console.print(out);
    co_return Result<void>{};
  }
  if (sub == "update") {
    auto id = project_of(c);
    if (!id) co_return std::unexpected(std::move(id.error()));
    cm::UpdateProject request;
    request.project_id = *id;
    // Fields whose option is absent stay unset in the request. Name, description and shell are
    // passed without trimming, so blank text still goes out as a value, unlike the shell in `new`.
    request.name = c.one("name");
    request.description = c.one("description");
    // No fallback to "." as in `new`: an update without this option would otherwise send the
    // current directory as the project's new one.
    if (auto dir = c.one("dir")) request.working_dir = to_absolute_path(*dir);
    request.node_id = c.one("node");
    request.default_shell = c.one("shell");
    if (auto link = c.one("link")) {
      // Three cases are kept apart: no option leaves the patch untouched, blank text clears the
      // link, and other text must parse or the command ends before anything is sent.
      if (text::trim_space(*link).empty()) {
        request.repo_link = rec::Patch<ProjectRepoLink>::clear();
      } else {
        auto parsed = parse_repo_link(*link);
        if (!parsed) co_return std::unexpected(std::move(parsed.error()));
        request.repo_link = rec::Patch<ProjectRepoLink>::of(*parsed);
      }
    }
    // Tests whether the option was given, not what it holds. A blank value sends an empty map,
    // while an absent option leaves the field unset; the map alone could not tell the two apart.
    if (c.args.contains("run_as")) request.run_as_users = run_as_users_from_option(c.one("run_as"));
    ClientMessage message = ClientMessage::make(std::move(request));
    DaemonConnection::Accepts accepts = accept_kind(ServerMessageKind::ProjectUpdated);
    auto reply = co_await ask(conn, console, std::move(message), std::move(accepts));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    const auto& p = reply->get<sm::ProjectUpdated>()->project;
    std::string out = fmt::format("Project {} updated.\n  Name: {}\n  Dir:  {}\n", p.id.to_string(), p.name, p.working_dir);
    for (const auto& line : run_as_display_lines(p.run_as_users)) out += fmt::format("  Run as: {}\n", line);
    if (p.default_shell) out += fmt::format("  Shell: {}\n", *p.default_shell);
    console.print(out);
    co_return Result<void>{};
  }
  if (sub == "rm") {
    auto id = project_of(c);
    if (!id) co_return std::unexpected(std::move(id.error()));
    // The request goes out without asking the user to confirm.
    ClientMessage message = ClientMessage::make(cm::DeleteProject{*id});
    DaemonConnection::Accepts accepts = accept_kind(ServerMessageKind::ProjectDeleted);
    auto reply = co_await ask(conn, console, std::move(message), std::move(accepts));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    console.print(fmt::format("Project {} deleted.\n", reply->get<sm::ProjectDeleted>()->project_id.to_string()));
    co_return Result<void>{};
  }
  // Works in three ways: given paths are imported as they are, no paths lists the candidates, and
  // no paths with the `all` flag imports the new candidates. The flag has no effect when paths are
  // given.
  if (sub == "import") {
    auto node = co_await target_node(c, conn, console);
    if (!node) co_return std::unexpected(std::move(node.error()));
    std::vector<std::string> paths;
    for (const auto& p : c.many("paths")) paths.push_back(to_absolute_path(p));
    if (paths.empty()) {
      ClientMessage list = ClientMessage::make(cm::ListProjectImportCandidates{*node});
      // ProjectImportError is a kind of its own that ask does not turn into a failure, so it has
      // to be accepted here and checked after the wait.
      DaemonConnection::Accepts listing = [](const ServerMessage& m) {
        return m.get<sm::ProjectImportCandidates>() || m.get<sm::ProjectImportError>();
      };
      auto listed = co_await ask(conn, console, std::move(list), std::move(listing));
      if (!listed) co_return std::unexpected(std::move(listed.error()));
      if (const auto* e = listed->get<sm::ProjectImportError>()) co_return fail("error: " + e->message);
      const auto& candidates = listed->get<sm::ProjectImportCandidates>()->candidates;
      if (!c.flag("all")) {
        std::string out;
        for (const auto& candidate : candidates) out += candidate_line(candidate);
        console.print(candidates.empty() ? std::string("No Claude Code or Codex folders found.\n") : out);
        co_return Result<void>{};
      }
      for (const auto& candidate : candidates)
        if (candidate.exists && !candidate.project_id) paths.push_back(candidate.path);
    }
    // Only the `all` flag can lead here with an empty list, when no candidate was new.
    if (paths.empty()) {
      console.print("Nothing to import.\n");
      co_return Result<void>{};
    }
    ClientMessage import = ClientMessage::make(cm::ImportProjects{*node, std::move(paths)});
    DaemonConnection::Accepts importing = [](const ServerMessage& m) {
      return m.get<sm::ProjectsImported>() || m.get<sm::ProjectImportError>();
    };
    auto imported = co_await ask(conn, console, std::move(import), std::move(importing));
    if (!imported) co_return std::unexpected(std::move(imported.error()));
    if (const auto* e = imported->get<sm::ProjectImportError>()) co_return fail("error: " + e->message);
    std::string out;
    // One reply can hold both created and skipped folders. Skipped ones are listed with their
    // reason, and the command still succeeds.
    for (const auto& p : imported->get<sm::ProjectsImported>()->created)
      out += fmt::format("Imported {} ({}) {}\n", p.name, p.id.to_string(), p.working_dir);
    for (const auto& skip : imported->get<sm::ProjectsImported>()->skipped)
      out += fmt::format("Skipped  {} ({})\n", skip.path, skip_reason_text(skip.reason));
    console.print(out);
    co_return Result<void>{};
  }
  if (sub == "clone") {
    std::optional<ProjectRepoLink> link;
    // Parsed before any request, so a mistyped link fails before the clone is started.
    if (auto text = c.one("link")) {
      auto parsed = parse_repo_link(*text);
      if (!parsed) co_return std::unexpected(std::move(parsed.error()));
      link = *parsed;
    }
    auto node = co_await target_node(c, conn, console);
    if (!node) co_return std::unexpected(std::move(node.error()));
    const Uuid request_id = Uuid::v4();
    const std::string url = c.one("url").value_or("");
    // The address's password is never echoed to the terminal.
    console.print(fmt::format("Cloning {} ...\n", text::strip_url_credentials(url)));
    // The fields are filled by position, so their order must match the struct. The address goes
    // out as typed, including the credentials left out of the line printed above.
    cm::CloneProject request{request_id, *node, url, to_absolute_path(c.one("path").value_or("")), c.one("name"),
                             c.one("as"), link};
    ClientMessage message = ClientMessage::make(std::move(request));
    // Another client's clone answers too: only this request's reply ends the wait.
    DaemonConnection::Accepts accepts = [request_id](const ServerMessage& m) {
      if (const auto* r = m.get<sm::ProjectCloned>()) return r->request_id == request_id;
      if (const auto* e = m.get<sm::ProjectCloneError>()) return e->request_id == request_id;
      return false;
    };
    auto reply = co_await ask(conn, console, std::move(message), std::move(accepts));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    if (const auto* e = reply->get<sm::ProjectCloneError>()) co_return fail("error: " + e->message);
    const auto& p = reply->get<sm::ProjectCloned>()->project;
    console.print(fmt::format("Project created: {}\n  Name: {}\n  Dir:  {}\n", p.id.to_string(), p.name, p.working_dir));
    co_return Result<void>{};
  }
  // Reached when no branch above matched, so a new subcommand needs its own branch before this
  // line.
  co_return failf("the subcommand '{}' wasn't recognized", sub);
}

}  // namespace wendro::client
