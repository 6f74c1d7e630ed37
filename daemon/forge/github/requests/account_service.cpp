/*
 * Turns one GitHub client message into one server message by choosing a handler for it.
 * Account-list, snapshot and refresh requests are answered in a switch on the message kind; the
 * others are tried one payload type at a time until one matches. The handlers report their own
 * failures as replies, so this code only has to deal with a message that nothing matched.
 */
#include "daemon/forge/github/requests/account_service.hpp"

#include "daemon/forge/github/api/projects.hpp"
#include "daemon/forge/github/requests/replies.hpp"
#include "daemon/forge/github/requests/requests.hpp"
#include "protocol/client_message/forges.hpp"
#include "protocol/server_message/forges.hpp"

namespace wendro::forge {

namespace cm = client_message;
namespace sm = server_message;

namespace {

// Returns whether the payload type matched, not whether the operation succeeded. An operation that
// answers with an error still yields true and fills out, which ends the search for a handler.
template <class P, class F>
bool serve(const ClientMessage& request, GithubService& service, F operation, std::optional<ServerMessage>& out) {
  const auto* payload = request.get<P>();
  if (!payload) return false;
  out = operation(service, *payload);
  return true;
}

}  // namespace

ServerMessage github_account_service(GithubService& service, const ClientMessage& request) {
  switch (request.kind) {
    case ClientMessageKind::ListGithubAccounts:
      return ServerMessage::make(sm::GithubAccounts{service.forge_accounts()});
    case ClientMessageKind::SaveGithubAccount:
    case ClientMessageKind::DeleteGithubAccount:
      return github_error_reply(request, "GitHub account list changes are not forwarded");
    case ClientMessageKind::GetGithubSnapshot: {
      // The payload is dereferenced unchecked, which relies on kind and payload type agreeing.
      const Uuid id = request.get<cm::GetGithubSnapshot>()->account_id;
      // The account is checked before the snapshot is taken, because account_snapshot is used here
      // as a call that reports no error of its own.
      if (auto found = service.host_account("this request", id); !found) return github_error_reply(request, found.error().message());
      return ServerMessage::make(sm::GithubSnapshot{service.account_snapshot(id)});
    }
    case ClientMessageKind::RefreshGithub: {
      auto snapshot = service.refresh(request.get<cm::RefreshGithub>()->account_id);
      if (!snapshot) return github_error_reply(request, snapshot.error().message());
      return ServerMessage::make(sm::GithubSnapshot{std::move(*snapshot)});
    }
    default:
      break;
  }
  std::optional<ServerMessage> out;
  // The || chain stops at the first match, so at most one operation runs. A new request type needs
  // its own entry here, or it falls through to the error reply below.
  serve<cm::SetGithubToken>(request, service, set_github_token, out) ||
      serve<cm::ImportGithubTokenFromGh>(request, service, import_github_token_from_gh, out) ||
      serve<cm::CreateGithubAppFromManifest>(request, service, create_app_from_manifest, out) ||
      serve<cm::SetGithubApp>(request, service, set_app_from_key, out) ||
      serve<cm::CheckGithubApp>(request, service, check_github_app, out) ||
      serve<cm::GetGithubPull>(request, service, get_github_pull, out) ||
      serve<cm::GithubPullAction>(request, service, github_pull_action, out) ||
      serve<cm::GetGithubCheckLog>(request, service, get_github_check_log, out) ||
      serve<cm::GetGithubIssue>(request, service, get_github_issue, out) ||
      serve<cm::ListGithubRepoIssues>(request, service, list_repo_issues, out) ||
      serve<cm::GithubIssueAction>(request, service, github_issue_action, out) ||
      serve<cm::GetGithubRun>(request, service, get_github_run, out) ||
      serve<cm::GithubRunAction>(request, service, github_run_action, out) ||
      serve<cm::GetGithubProjects>(request, service, get_github_projects, out) ||
      serve<cm::GetGithubProjectBoard>(request, service, get_github_project_board, out) ||
      serve<cm::GithubProjectItemMove>(request, service, github_project_item_move, out);
  if (out) return std::move(*out);
  // The App copy, the project repositories, the pull worktree and every other kind.
  return github_error_reply(request, "not a GitHub request");
}

}  // namespace wendro::forge
