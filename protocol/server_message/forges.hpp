#pragma once
// Payloads of the forge replies: GitHub accounts, snapshots, details, actions, check logs and
// project boards; Azure DevOps accounts, snapshots, details, logs, activity, actions and the
// plugin pass-through answer; GitLab accounts and snapshots; and each forge's error.
//
// The answers carry credential state as flags only ("token_set"), never a token. A
// `request_id` here is the request's own text, echoed unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/azure_devops/azure_devops_account.hpp"
#include "protocol/azure_devops/azure_devops_detail.hpp"
#include "protocol/azure_devops/azure_devops_snapshot.hpp"
#include "protocol/github/account.hpp"
#include "protocol/github/detail.hpp"
#include "protocol/github/project_board.hpp"
#include "protocol/github/snapshot.hpp"
#include "protocol/gitlab/gitlab_account.hpp"
#include "protocol/gitlab/gitlab_snapshot.hpp"
#include "protocol/project/project.hpp"
#include "protocol/rec/declared.hpp"
#include "protocol/rec/values.hpp"
#include "util/uuid.hpp"

namespace wendro::server_message {

struct GithubAccounts {
  std::vector<GithubAccountConfig> accounts;
};
REC_DECLARE(GithubAccounts)

// A token or an app was set for the account; `auth` is its state afterwards.
struct GithubTokenSaved {
  Uuid account_id;
  GithubAuth auth;
};
REC_DECLARE(GithubTokenSaved)

struct GithubSnapshot {
  wendro::GithubSnapshot snapshot;
};
REC_DECLARE(GithubSnapshot)

struct GithubPullDetail {
  wendro::GithubPullDetail detail;
};
REC_DECLARE(GithubPullDetail)

struct GithubIssueDetail {
  wendro::GithubIssueDetail detail;
};
REC_DECLARE(GithubIssueDetail)

struct GithubRepoIssues {
  Uuid account_id;
  std::string repo;
  std::vector<GithubIssue> issues;
  bool truncated = false;
};
REC_DECLARE(GithubRepoIssues)

struct GithubRunDetail {
  wendro::GithubRunDetail detail;
};
REC_DECLARE(GithubRunDetail)

// Both `ok` and `message` are written whichever way the action went.
struct GithubActionResult {
  std::string request_id;
  Uuid account_id;
  std::string repo;
  std::uint64_t number = 0;  // of the pull request or issue, or the run id
  bool ok = false;
  std::string message;
};
REC_DECLARE(GithubActionResult)

struct GithubCheckLog {
  Uuid account_id;
  std::string repo;
  std::uint64_t check_run_id = 0;
  std::string log;
  bool truncated = false;
};
REC_DECLARE(GithubCheckLog)

// Unlike the file and SSH kinds, `node_id` here is a UUID.
struct ProjectRepos {
  Uuid node_id;
  std::vector<ProjectRepo> projects;
};
REC_DECLARE(ProjectRepos)

struct GithubProjects {
  Uuid account_id;
  std::vector<GithubProject> projects;
  bool truncated = false;
};
REC_DECLARE(GithubProjects)

struct GithubProjectBoard {
  wendro::GithubProjectBoard board;
};
REC_DECLARE(GithubProjectBoard)

struct GithubProjectItemMoved {
  std::string request_id;
  Uuid account_id;
  std::string project_id;  // GitHub's node ids, text
  std::string item_id;
  bool ok = false;
  std::string message;
  std::optional<std::string> missing_scope;  // the token scope GitHub said was missing
};
REC_DECLARE(GithubProjectItemMoved)

struct GithubProjectError {
  Uuid account_id;
  std::optional<std::string> project_id;  // none when the project list itself failed
  std::string message;
  std::optional<std::string> missing_scope;
};
REC_DECLARE(GithubProjectError)

struct GithubError {
  std::optional<Uuid> account_id;
  std::optional<std::string> request_id;
  std::string message;
};
REC_DECLARE(GithubError)

struct AzureDevopsAccounts {
  std::vector<AzureDevopsAccountConfig> accounts;
};
REC_DECLARE(AzureDevopsAccounts)

struct AzureDevopsTokenSaved {
  Uuid account_id;
  AzureDevopsAuth auth;
};
REC_DECLARE(AzureDevopsTokenSaved)

struct AzureDevopsSnapshot {
  wendro::AzureDevopsSnapshot snapshot;
};
REC_DECLARE(AzureDevopsSnapshot)

struct AzureDevopsPullDetail {
  wendro::AzureDevopsPullDetail detail;
};
REC_DECLARE(AzureDevopsPullDetail)

struct AzureDevopsBuildDetail {
  wendro::AzureDevopsBuildDetail detail;
};
REC_DECLARE(AzureDevopsBuildDetail)

struct AzureDevopsBuildLog {
  Uuid account_id;
  std::string project;
  std::uint64_t build_id = 0;
  std::uint64_t log_id = 0;
  std::string log;
  bool truncated = false;
};
REC_DECLARE(AzureDevopsBuildLog)

struct AzureDevopsWorkItemDetail {
  wendro::AzureDevopsWorkItemDetail detail;
};
REC_DECLARE(AzureDevopsWorkItemDetail)

struct AzureDevopsActivity {
  Uuid account_id;
  std::vector<AzureDevopsWorkItemActivity> items;
};
REC_DECLARE(AzureDevopsActivity)

struct AzureDevopsActionResult {
  std::string request_id;
  Uuid account_id;
  std::string target;
  std::uint64_t id = 0;  // of the pull request, build or work item
  bool ok = false;
  std::string message;
};
REC_DECLARE(AzureDevopsActionResult)

// The answer to a plugin's call on the service: `body` is passed through as it came, of any
// JSON type, null included.
struct AzureDevopsPluginResponse {
  std::uint16_t status = 0;
  rec::AnyJson body;
  std::optional<std::string> error;
};
REC_DECLARE(AzureDevopsPluginResponse)

struct AzureDevopsError {
  std::optional<Uuid> account_id;
  std::optional<std::string> request_id;
  std::string message;
};
REC_DECLARE(AzureDevopsError)

struct GitlabAccounts {
  std::vector<GitlabAccountConfig> accounts;
};
REC_DECLARE(GitlabAccounts)

struct GitlabTokenResult {
  Uuid account_id;
  GitlabAuth auth;
};
REC_DECLARE(GitlabTokenResult)

struct GitlabSnapshot {
  wendro::GitlabSnapshot snapshot;
};
REC_DECLARE(GitlabSnapshot)

struct GitlabError {
  std::optional<Uuid> account_id;
  std::string message;
};
REC_DECLARE(GitlabError)

}  // namespace wendro::server_message
