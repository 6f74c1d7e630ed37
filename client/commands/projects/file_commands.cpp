#include "client/commands/projects/file_commands.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "protocol/client_message/files/files.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/files/files.hpp"
#include "util/text/unicode.hpp"

namespace wendro::client {

namespace sm = server_message;
namespace cm = client_message;

namespace {

std::string request_id() { return Uuid::v4().to_string(); }

bool is_action(const std::string& sub) {
  return sub == "touch" || sub == "mkdir" || sub == "mv" || sub == "cp" || sub == "rm";
}

}  // namespace

bool is_file_command(const cli::Matches& c) { return c.is({"file"}); }

std::string file_listing_text(const std::string& path, const std::vector<FsEntry>& entries) {
  if (entries.empty()) return fmt::format("{}: empty\n", path.empty() ? "/" : path);
  std::string out;
  for (const auto& e : entries) {
    const bool file = e.kind == FsEntryKind::File;
    const char* word = file ? "file" : e.kind == FsEntryKind::Dir ? "dir" : "link";
    const std::string size = file ? fmt::format("{:>10}", e.size) : std::string(10, ' ');
    out += fmt::format("{:<6} {}  {}{}\n", word, size, e.path, file ? "" : "/");
  }
  return out;
}

Result<std::string> read_stdin_text() {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return failf("failed to read standard input: {}", std::strerror(errno));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  if (!text::is_valid_utf8(out)) return fail("standard input is not valid UTF-8");
  return out;
}

Result<FileCommand> read_file_command(const cli::Matches& c) {
  FileCommand out;
  out.sub = c.path.size() > 1 ? c.path[1] : "";
  static constexpr std::string_view kSubs[] = {"ls", "read", "write", "touch", "mkdir", "mv", "cp", "rm"};
  if (out.sub.empty()) return fail("a subcommand is required but one was not provided");
  if (std::ranges::find(kSubs, out.sub) == std::end(kSubs)) return failf("the subcommand '{}' wasn't recognized", out.sub);
  auto need = [&c](std::string_view id) -> Result<std::string> {
    auto v = c.one(id);
    if (!v) return failf("the following required argument was not provided: {}", id);
    return std::move(*v);
  };
  auto project = need("project_id");
  if (!project) return std::unexpected(std::move(project.error()));
  auto id = Uuid::parse(*project);
  if (!id) return fail("the following required argument was not provided: project_id");
  out.project_id = *id;
  if (out.sub == "mv" || out.sub == "cp") {
    auto from = need("from");
    if (!from) return std::unexpected(std::move(from.error()));
    auto to = need("to");
    if (!to) return std::unexpected(std::move(to.error()));
    out.from = std::move(*from);
    out.to = std::move(*to);
    return out;
  }
  auto path = need("path");
  if (!path) return std::unexpected(std::move(path.error()));
  out.path = std::move(*path);
  out.force = c.flag("force");
  return out;
}

Task<Result<void>> run_file_command(const cli::Matches& c, DaemonConnection& conn, const Console& console,
                                    InputReader read_input) {
  auto record = read_file_command(c);
  if (!record) co_return std::unexpected(std::move(record.error()));
  const std::string& sub = record->sub;
  const auto project = std::optional<Uuid>(record->project_id);
  const std::string& path = record->path;
  const std::string &from = record->from, &to = record->to;

  ClientMessage request;
  std::vector<ServerMessageKind> accepted;
  if (sub == "ls") {
    std::optional<std::string> listed;
    if (!path.empty()) listed = path;
    request = ClientMessage::make(cm::ListProjectFiles{*project, listed});
    accepted = {ServerMessageKind::ProjectFileList, ServerMessageKind::ProjectFileError};
  } else if (sub == "read") {
    request = ClientMessage::make(cm::ReadProjectFile{*project, path});
    accepted = {ServerMessageKind::ProjectFileContent, ServerMessageKind::ProjectFileError};
  } else if (sub == "write") {
    auto content = read_input();
    if (!content) co_return std::unexpected(std::move(content.error()));
    // No base digest: the daemon writes unconditionally, as --force asks.
    request = ClientMessage::make(cm::WriteProjectFile{*project, path, std::move(*content), std::nullopt});
    accepted = {ServerMessageKind::ProjectFileSaved, ServerMessageKind::ProjectFileWriteConflict,
                ServerMessageKind::ProjectFileError};
  } else if (is_action(sub)) {
    if (sub == "touch") request = ClientMessage::make(cm::CreateProjectFile{*project, path, request_id()});
    if (sub == "mkdir") request = ClientMessage::make(cm::CreateProjectDirectory{*project, path, request_id()});
    if (sub == "mv") request = ClientMessage::make(cm::MoveProjectEntry{*project, from, to, request_id()});
    if (sub == "cp") request = ClientMessage::make(cm::CopyProjectEntry{*project, from, to, request_id()});
    if (sub == "rm") request = ClientMessage::make(cm::DeleteProjectEntry{*project, path, request_id()});
    accepted = {ServerMessageKind::ProjectFsActionResult, ServerMessageKind::ProjectFsActionError};
  }

  if (auto sent = co_await conn.send(std::move(request)); !sent) co_return sent;
  DaemonConnection::Accepts accepts = [accepted](const ServerMessage& m) {
    return std::find(accepted.begin(), accepted.end(), m.kind) != accepted.end();
  };
  auto reply = co_await conn.recv_response(std::move(accepts), console);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (const auto* e = reply->get<sm::Error>()) co_return fail("error: " + e->message);
  if (const auto* e = reply->get<sm::ProjectFileError>()) co_return fail("error: " + e->message);
  if (const auto* e = reply->get<sm::ProjectFsActionError>()) co_return fail("error: " + e->message);
  if (const auto* conflict = reply->get<sm::ProjectFileWriteConflict>())
    co_return failf("write conflict on '{}': on-disk sha256={}; use --force to overwrite", conflict->path,
                    conflict->current_sha256);
  if (const auto* list = reply->get<sm::ProjectFileList>()) console.print(file_listing_text(list->path, list->entries));
  if (const auto* content = reply->get<sm::ProjectFileContent>()) console.print(content->content);
  if (const auto* saved = reply->get<sm::ProjectFileSaved>()) console.eprint(fmt::format("Saved: {}\n", saved->path));
  if (const auto* done = reply->get<sm::ProjectFsActionResult>()) {
    const char* verb = sub == "mv" ? "Moved to" : sub == "cp" ? "Copied to" : sub == "rm" ? "Deleted" : "Created";
    console.print(fmt::format("{}: {}{}\n", verb, done->path, sub == "mkdir" ? "/" : ""));
  }
  co_return Result<void>{};
}

}  // namespace wendro::client
