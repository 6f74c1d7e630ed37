#pragma once
// Requests on forge accounts and what they reach: GitHub accounts, tokens, apps, pull requests,
// checks, issues, workflow runs and project boards; Azure DevOps accounts, tokens, pull requests,
// builds, work items and the pass-through for plugins; GitLab accounts and tokens.
//
// Accounts are UUIDs; pull requests, issues, runs, builds, logs and work items are numbers; a
// repository is its path on the forge. Every action is a nested tagged record under `action`.

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/azure_devops/azure_devops_account.hpp"
#include "protocol/azure_devops/azure_devops_actions.hpp"
#include "protocol/github/account.hpp"
#include "protocol/github/actions.hpp"
#include "protocol/gitlab/gitlab_account.hpp"
#include "protocol/rec/declared.hpp"
#include "protocol/rec/values.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro::client_message {

// GitHub

struct SaveGithubAccount {
  GithubAccountConfig account;
};
REC_DECLARE(SaveGithubAccount)

struct DeleteGithubAccount {
  Uuid id;
};
REC_DECLARE(DeleteGithubAccount)

struct SetGithubToken {
  Uuid account_id;
  std::string token;
  GithubTokenSource source;
};
REC_DECLARE(SetGithubToken)

struct ImportGithubTokenFromGh {
  Uuid account_id;
  std::optional<std::string> run_as_user;  // none: the node's default session user
};
REC_DECLARE(ImportGithubTokenFromGh)

struct CreateGithubAppFromManifest {
  Uuid account_id;
  std::string code;  // one-time code of the app-manifest flow
};
REC_DECLARE(CreateGithubAppFromManifest)

struct SetGithubApp {
  Uuid account_id;
  std::uint64_t app_id = 0;
  std::string private_key;  // the app's PEM key
};
REC_DECLARE(SetGithubApp)

struct CheckGithubApp {
  Uuid account_id;
};
REC_DECLARE(CheckGithubApp)

struct CopyGithubApp {
  Uuid account_id;
  Uuid from_account_id;
};
REC_DECLARE(CopyGithubApp)

struct GetGithubSnapshot {
  Uuid account_id;
};
REC_DECLARE(GetGithubSnapshot)

struct RefreshGithub {
  Uuid account_id;
};
REC_DECLARE(RefreshGithub)

struct GetGithubPull {
  Uuid account_id;
  std::string repo;  // owner/name
  std::uint64_t number = 0;
};
REC_DECLARE(GetGithubPull)

struct GithubPullAction {
  Uuid account_id;
  std::string repo;
  std::uint64_t number = 0;
  wendro::GithubPullAction action;
  std::string request_id;
};
REC_DECLARE(GithubPullAction)

struct GetGithubCheckLog {
  Uuid account_id;
  std::string repo;
  std::uint64_t check_run_id = 0;
};
REC_DECLARE(GetGithubCheckLog)

struct GetProjectRepos {
  Uuid node_id;
};
REC_DECLARE(GetProjectRepos)

struct CreatePullWorktree {
  Uuid project_id;
  std::uint64_t number = 0;
  std::optional<std::string> source_branch;  // none: the pull request's own head
};
REC_DECLARE(CreatePullWorktree)

struct GetGithubIssue {
  Uuid account_id;
  std::string repo;
  std::uint64_t number = 0;
};
REC_DECLARE(GetGithubIssue)

struct ListGithubRepoIssues {
  Uuid account_id;
  std::string repo;
};
REC_DECLARE(ListGithubRepoIssues)

struct GithubIssueAction {
  Uuid account_id;
  std::string repo;
  std::uint64_t number = 0;
  wendro::GithubIssueAction action;
  std::string request_id;
};
REC_DECLARE(GithubIssueAction)

struct GetGithubRun {
  Uuid account_id;
  std::string repo;
  std::uint64_t run_id = 0;
};
REC_DECLARE(GetGithubRun)

struct GithubRunAction {
  Uuid account_id;
  std::string repo;
  std::uint64_t run_id = 0;
  wendro::GithubRunAction action;
  std::string request_id;
};
REC_DECLARE(GithubRunAction)

struct GetGithubProjects {
  Uuid account_id;
};
REC_DECLARE(GetGithubProjects)

struct GetGithubProjectBoard {
  Uuid account_id;
  std::string project_id;  // the forge's board id, not a UUID
};
REC_DECLARE(GetGithubProjectBoard)

struct GithubProjectItemMove {
  Uuid account_id;
  std::string project_id;
  std::string item_id;
  std::string field_id;
  std::optional<std::string> option_id;  // none clears the status
  std::string request_id;
};
REC_DECLARE(GithubProjectItemMove)

// Azure DevOps

struct SaveAzureDevopsAccount {
  AzureDevopsAccountConfig account;
};
REC_DECLARE(SaveAzureDevopsAccount)

struct DeleteAzureDevopsAccount {
  Uuid id;
};
REC_DECLARE(DeleteAzureDevopsAccount)

struct SetAzureDevopsToken {
  Uuid account_id;
  std::string token;
};
REC_DECLARE(SetAzureDevopsToken)

struct UseAzureDevopsAzCli {
  Uuid account_id;
  std::optional<std::string> run_as_user;
};
REC_DECLARE(UseAzureDevopsAzCli)

struct GetAzureDevopsSnapshot {
  Uuid account_id;
};
REC_DECLARE(GetAzureDevopsSnapshot)

struct RefreshAzureDevops {
  Uuid account_id;
};
REC_DECLARE(RefreshAzureDevops)

struct GetAzureDevopsPull {
  Uuid account_id;
  std::string repo;  // organization/project/repository
  std::uint64_t pull_id = 0;
};
REC_DECLARE(GetAzureDevopsPull)

struct AzureDevopsPullAction {
  Uuid account_id;
  std::string repo;
  std::uint64_t pull_id = 0;
  wendro::AzureDevopsPullAction action;
  std::string request_id;
};
REC_DECLARE(AzureDevopsPullAction)

struct GetAzureDevopsBuild {
  Uuid account_id;
  std::string project;  // organization/project
  std::uint64_t build_id = 0;
};
REC_DECLARE(GetAzureDevopsBuild)

struct GetAzureDevopsBuildLog {
  Uuid account_id;
  std::string project;
  std::uint64_t build_id = 0;
  std::uint64_t log_id = 0;
};
REC_DECLARE(GetAzureDevopsBuildLog)

struct AzureDevopsBuildAction {
  Uuid account_id;
  std::string project;
  std::uint64_t build_id = 0;
  wendro::AzureDevopsBuildAction action;
  std::string request_id;
};
REC_DECLARE(AzureDevopsBuildAction)

struct GetAzureDevopsWorkItem {
  Uuid account_id;
  std::string org;
  std::uint64_t id = 0;
};
REC_DECLARE(GetAzureDevopsWorkItem)

struct GetAzureDevopsActivity {
  Uuid account_id;
  Timestamp from;
  Timestamp to;
};
REC_DECLARE(GetAzureDevopsActivity)

struct AzureDevopsWorkItemAction {
  Uuid account_id;
  std::string org;
  std::uint64_t id = 0;
  wendro::AzureDevopsWorkItemAction action;
  std::string request_id;
};
REC_DECLARE(AzureDevopsWorkItemAction)

struct AzureDevopsPluginRequest {
  std::string plugin_id;
  Uuid account_id;
  std::string org;
  AzureDevopsApiMethod method = AzureDevopsApiMethod::Get;
  std::string path;  // relative to the organization
  std::optional<rec::AnyJson> body;  // none: no body (null reads as none)
  bool json_patch = false;
};
REC_DECLARE(AzureDevopsPluginRequest)

// GitLab

struct SaveGitlabAccount {
  GitlabAccountConfig account;
};
REC_DECLARE(SaveGitlabAccount)

struct DeleteGitlabAccount {
  Uuid id;
};
REC_DECLARE(DeleteGitlabAccount)

struct SetGitlabToken {
  Uuid account_id;
  std::string token;
};
REC_DECLARE(SetGitlabToken)

struct GetGitlabSnapshot {
  Uuid account_id;
};
REC_DECLARE(GetGitlabSnapshot)

struct RefreshGitlab {
  Uuid account_id;
};
REC_DECLARE(RefreshGitlab)

}  // namespace wendro::client_message
