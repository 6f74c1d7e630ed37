#include "client/commands/projects/git_commands.hpp"

#include <fmt/format.h>

#include "protocol/client_message/files/files.hpp"
#include "protocol/server_message/auth.hpp"

namespace wendro::client {

namespace sm = server_message;
namespace cm = client_message;

namespace {

std::string change_line(const GitChange& c) {
  if (c.old_path) return fmt::format("  {} {} -> {}\n", c.status, *c.old_path, c.path);
  return fmt::format("  {} {}\n", c.status, c.path);
}

bool answers_action(const ServerMessage& m) {
  return m.kind == ServerMessageKind::GitActionResult || m.kind == ServerMessageKind::GitActionError ||
         m.kind == ServerMessageKind::GitError;
}

// The daemon's refusal or git's failure, as the command ends with it.
std::optional<Error> failure_of(const ServerMessage& reply) {
  if (const auto* e = reply.get<sm::Error>()) return Error("error: " + e->message);
  if (const auto* e = reply.get<sm::GitError>()) return Error("git error: " + e->message);
  if (const auto* e = reply.get<sm::GitActionError>()) return Error("git error: " + e->message);
  if (const auto* e = reply.get<sm::GitHistoryError>()) return Error("git error: " + e->message);
  return std::nullopt;
}

Result<Uuid> project_of(const cli::Matches& c) { return Uuid::parse(c.one("project_id").value_or("")); }

}  // namespace

std::string git_status_text(const sm::GitStatusResult& s) {
  if (!s.is_repo) return "Not a git repository.\n";
  std::string out;
  if (s.branch) {
    if (s.upstream) out += fmt::format("On branch {} (upstream: {}, +{} -{})\n", *s.branch, *s.upstream, s.ahead, s.behind);
    else out += fmt::format("On branch {} (no upstream)\n", *s.branch);
  }
  if (!s.staged.empty()) {
    out += "\nStaged changes:\n";
    for (const auto& c : s.staged) out += change_line(c);
  }
  if (s.staged.empty() && s.unstaged.empty() && s.untracked.empty()) out += "Nothing to commit, working tree clean.\n";
  if (!s.unstaged.empty()) {
    out += "\nUnstaged changes:\n";
    for (const auto& c : s.unstaged) out += change_line(c);
  }
  if (!s.untracked.empty()) {
    out += "\nUntracked files:\n";
    for (const auto& p : s.untracked) out += fmt::format("  ? {}\n", p);
  }
  if (!s.ignored.empty()) {
    out += "\nIgnored files:\n";
    for (const auto& p : s.ignored) out += fmt::format("  ! {}\n", p);
  }
  return out;
}

std::string git_repos_text(const sm::GitReposResult& r) {
  std::string out;
  if (r.repos.empty()) out += "No git repositories in this project folder.\n";
  for (const auto& repo : r.repos) out += repo.empty() ? ". (the project folder)\n" : repo + "\n";
  if (r.truncated) out += "(list cut short: the folder is too large to scan fully)\n";
  return out;
}

bool is_git_command(const cli::Matches& c) { return !c.path.empty() && c.path[0] == "git" && c.path.size() > 1; }

Task<Result<void>> run_git_command(const cli::Matches& c, DaemonConnection& conn, const Console& console) {
  const std::string sub = c.path[1];
  auto project = project_of(c);
  if (!project) co_return std::unexpected(std::move(project.error()));
  const std::optional<std::string> repo = c.one("repo");
  ClientMessage request;
  DaemonConnection::Accepts accepts = answers_action;
  std::string request_id;
  if (sub == "repos") {
    request_id = Uuid::v4().to_string();
    request = ClientMessage::make(cm::GitListRepos{request_id, *project});
    accepts = [request_id](const ServerMessage& m) {
      if (const auto* r = m.get<sm::GitReposResult>()) return r->request_id == request_id;
      if (const auto* e = m.get<sm::GitHistoryError>()) return e->request_id == request_id;
      return false;
    };
  } else if (sub == "status") {
    request = ClientMessage::make(cm::GitStatus{*project, repo, c.flag("ignored")});
    accepts = [](const ServerMessage& m) {
      return m.kind == ServerMessageKind::GitStatusResult || m.kind == ServerMessageKind::GitError;
    };
  } else if (sub == "diff") {
    request = ClientMessage::make(cm::GitDiff{*project, repo, c.one("path").value_or(""), c.flag("cached")});
    accepts = [](const ServerMessage& m) {
      return m.kind == ServerMessageKind::GitDiffResult || m.kind == ServerMessageKind::GitError;
    };
  } else if (sub == "stage") {
    request = ClientMessage::make(cm::GitStage{*project, repo, c.many("paths")});
  } else if (sub == "unstage") {
    request = ClientMessage::make(cm::GitUnstage{*project, repo, c.many("paths")});
  } else if (sub == "commit") {
    request = ClientMessage::make(cm::GitCommit{*project, repo, c.one("message").value_or(""), c.flag("amend")});
  } else if (sub == "pull") {
    request = ClientMessage::make(cm::GitPull{*project, repo});
  } else if (sub == "push") {
    request = ClientMessage::make(cm::GitPush{*project, repo});
  } else {
    co_return failf("the subcommand '{}' wasn't recognized", sub);
  }
  if (auto sent = co_await conn.send(std::move(request)); !sent) co_return sent;
  auto reply = co_await conn.recv_response(accepts, console);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (auto failed = failure_of(*reply)) co_return std::unexpected(std::move(*failed));
  if (const auto* r = reply->get<sm::GitReposResult>()) console.print(git_repos_text(*r));
  else if (const auto* s = reply->get<sm::GitStatusResult>()) console.print(git_status_text(*s));
  else if (const auto* d = reply->get<sm::GitDiffResult>()) console.print(d->patch.empty() ? "(no diff)\n" : d->patch);
  else if (const auto* a = reply->get<sm::GitActionResult>()) {
    // Stage and unstage report on standard error, the others on standard output.
    if (sub == "stage" || sub == "unstage") console.eprint(a->message + "\n");
    else console.print(a->message + "\n");
  }
  co_return Result<void>{};
}

}  // namespace wendro::client
