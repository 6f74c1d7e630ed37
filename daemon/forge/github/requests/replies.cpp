/*
 * Turns a failed GitHub request into the one message the client gets back, and finds the account
 * that a request is about. A ForgeError enters through github_failure_reply, which flattens it to
 * text and, for project requests, works out the missing token scope. It then hands both to
 * github_error_reply, which picks the reply type by request kind. Kinds without a reply type of
 * their own fall through to a general GithubError, whose account comes from
 * github_request_account. Nothing here keeps state or talks to GitHub.
 */
#include "daemon/forge/github/requests/replies.hpp"

#include "daemon/forge/github/poll/poll.hpp"
#include "daemon/forge/github/api/project_readers.hpp"
#include "protocol/client_message/forges.hpp"
#include "protocol/server_message/forges.hpp"

namespace wendro::forge {

namespace cm = client_message;
namespace sm = server_message;

// Tests one kind after another; a request holds a single kind, so the order does not matter. A
// kind left out of the list yields none, and its GithubError then names no account. For a save the
// id may still be nil, since save_account assigns one later, so the result is then a nil id and
// not none.
std::optional<Uuid> github_request_account(const ClientMessage& r) {
  if (const auto* p = r.get<cm::SaveGithubAccount>()) return p->account.id;
  if (const auto* p = r.get<cm::DeleteGithubAccount>()) return p->id;
  if (const auto* p = r.get<cm::SetGithubToken>()) return p->account_id;
  if (const auto* p = r.get<cm::ImportGithubTokenFromGh>()) return p->account_id;
  if (const auto* p = r.get<cm::CreateGithubAppFromManifest>()) return p->account_id;
  if (const auto* p = r.get<cm::SetGithubApp>()) return p->account_id;
  if (const auto* p = r.get<cm::CheckGithubApp>()) return p->account_id;
  if (const auto* p = r.get<cm::CopyGithubApp>()) return p->account_id;
  if (const auto* p = r.get<cm::GetGithubSnapshot>()) return p->account_id;
  if (const auto* p = r.get<cm::RefreshGithub>()) return p->account_id;
  if (const auto* p = r.get<cm::GetGithubPull>()) return p->account_id;
  if (const auto* p = r.get<cm::GithubPullAction>()) return p->account_id;
  if (const auto* p = r.get<cm::GetGithubCheckLog>()) return p->account_id;
  if (const auto* p = r.get<cm::GetGithubIssue>()) return p->account_id;
  if (const auto* p = r.get<cm::ListGithubRepoIssues>()) return p->account_id;
  if (const auto* p = r.get<cm::GithubIssueAction>()) return p->account_id;
  if (const auto* p = r.get<cm::GetGithubRun>()) return p->account_id;
  if (const auto* p = r.get<cm::GithubRunAction>()) return p->account_id;
  if (const auto* p = r.get<cm::GetGithubProjects>()) return p->account_id;
  if (const auto* p = r.get<cm::GetGithubProjectBoard>()) return p->account_id;
  if (const auto* p = r.get<cm::GithubProjectItemMove>()) return p->account_id;
  return std::nullopt;
}

// One branch returns, so moving the message in each of them is fine. The scope is used by the
// three project kinds and dropped for the others.
ServerMessage github_error_reply(const ClientMessage& r, std::string message, std::optional<std::string> missing_scope) {
  if (const auto* p = r.get<cm::GithubPullAction>())
    return ServerMessage::make(sm::GithubActionResult{p->request_id, p->account_id, p->repo, p->number, false, std::move(message)});
  if (const auto* p = r.get<cm::GithubIssueAction>())
    return ServerMessage::make(sm::GithubActionResult{p->request_id, p->account_id, p->repo, p->number, false, std::move(message)});
  // A run has no item number, so its run id travels in the number field, as it does in
  // github_run_action.
  if (const auto* p = r.get<cm::GithubRunAction>())
    return ServerMessage::make(sm::GithubActionResult{p->request_id, p->account_id, p->repo, p->run_id, false, std::move(message)});
  // Listing projects concerns no single project, hence the empty project id; the board read below
  // fills it in.
  if (const auto* p = r.get<cm::GetGithubProjects>())
    return ServerMessage::make(sm::GithubProjectError{p->account_id, std::nullopt, std::move(message), std::move(missing_scope)});
  if (const auto* p = r.get<cm::GetGithubProjectBoard>())
    return ServerMessage::make(sm::GithubProjectError{p->account_id, p->project_id, std::move(message), std::move(missing_scope)});
  if (const auto* p = r.get<cm::GithubProjectItemMove>())
    return ServerMessage::make(sm::GithubProjectItemMoved{p->request_id, p->account_id, p->project_id, p->item_id, false,
                                                          std::move(message), std::move(missing_scope)});
  return ServerMessage::make(sm::GithubError{github_request_account(r), std::nullopt, std::move(message)});
}

ServerMessage github_failure_reply(const ClientMessage& request, const ForgeError& error) {
  std::optional<std::string> scope;
  // Reading projects needs less than changing them, so the two reads and the move pass different
  // scopes. For other kinds the scope stays none.
  if (request.kind == ClientMessageKind::GetGithubProjects || request.kind == ClientMessageKind::GetGithubProjectBoard)
    scope = missing_scope(error, "read:project");
  else if (request.kind == ClientMessageKind::GithubProjectItemMove)
    scope = missing_scope(error, "project");
  return github_error_reply(request, error_text(error), std::move(scope));
}

}  // namespace wendro::forge
