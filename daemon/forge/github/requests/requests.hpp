#pragma once
// The GitHub requests a client sends about one account, each answered with its reply
// message (never dropped: a failure answers the kind's error or its action reply with `ok`
// false). Every call blocks; the handlers run them on the blocking pool.

#include "daemon/forge/github/service_state.hpp"
#include "protocol/client_message/forges.hpp"
#include "protocol/github/detail.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::forge {

ServerMessage set_github_token(GithubService& service, const client_message::SetGithubToken& request);
ServerMessage import_github_token_from_gh(GithubService& service, const client_message::ImportGithubTokenFromGh& request);
ServerMessage set_app_from_key(GithubService& service, const client_message::SetGithubApp& request);
ServerMessage create_app_from_manifest(GithubService& service, const client_message::CreateGithubAppFromManifest& request);
ServerMessage check_github_app(GithubService& service, const client_message::CheckGithubApp& request);
ServerMessage github_pull_action(GithubService& service, const client_message::GithubPullAction& request);
ServerMessage github_issue_action(GithubService& service, const client_message::GithubIssueAction& request);
ServerMessage github_run_action(GithubService& service, const client_message::GithubRunAction& request);
ServerMessage get_github_pull(GithubService& service, const client_message::GetGithubPull& request);
ServerMessage get_github_issue(GithubService& service, const client_message::GetGithubIssue& request);
ServerMessage get_github_check_log(GithubService& service, const client_message::GetGithubCheckLog& request);
ServerMessage get_github_run(GithubService& service, const client_message::GetGithubRun& request);
ServerMessage list_repo_issues(GithubService& service, const client_message::ListGithubRepoIssues& request);



// What is sent to GitHub for each action, inside the account's client; the result text the
// client shows. A success drops the client's cached answers under the item.
ForgeResult<std::string> pull_action_op(GithubClient& client, const GithubAccountConfig& account, const std::string& repo,
                                        std::uint64_t number, const GithubPullAction& action);
// `login` none: asked of GitHub first ("assign_me" only).
ForgeResult<std::string> run_github_issue_action(GithubClient& client, const std::string& repo, std::uint64_t number,
                                                 const GithubIssueAction& action, std::optional<std::string> login);
ForgeResult<std::string> run_github_run_action(GithubClient& client, const std::string& repo, std::uint64_t run_id,
                                               std::string_view path_word, std::string_view success);

// The account's GitHub error reply (`GithubError`), for the request it answers when given.
ServerMessage github_account_error(const Uuid& account_id, std::string message, std::optional<std::string> request_id = {});

// The text of the action for "could not {}: {}".
std::string pull_action_phrase(const GithubPullAction& action);
Result<std::string> read_gh_token(const GithubServiceDeps& deps, const std::optional<std::string>& run_as);

}  // namespace wendro::forge
