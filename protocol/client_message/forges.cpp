#include "protocol/client_message/forges.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::client_message {

// GitHub
REC_CLIENT_PAYLOAD(SaveGithubAccount, F(account).req())
REC_CLIENT_PAYLOAD(DeleteGithubAccount, F(id).req())
REC_CLIENT_PAYLOAD(SetGithubToken, F(account_id).req(), F(token).req().secret(), F(source).req())
REC_CLIENT_PAYLOAD(ImportGithubTokenFromGh, F(account_id).req(), F(run_as_user).opt_or_none())
REC_CLIENT_PAYLOAD(CreateGithubAppFromManifest, F(account_id).req(), F(code).req().secret())
REC_CLIENT_PAYLOAD(SetGithubApp, F(account_id).req(), F(app_id).req(), F(private_key).req().secret())
REC_CLIENT_PAYLOAD(CheckGithubApp, F(account_id).req())
REC_CLIENT_PAYLOAD(CopyGithubApp, F(account_id).req(), F(from_account_id).req())
REC_CLIENT_PAYLOAD(GetGithubSnapshot, F(account_id).req())
REC_CLIENT_PAYLOAD(RefreshGithub, F(account_id).req())
REC_CLIENT_PAYLOAD(GetGithubPull, F(account_id).req(), F(repo).req(), F(number).req())
REC_CLIENT_PAYLOAD(GithubPullAction, F(account_id).req(), F(repo).req(), F(number).req(), F(action).req(),
                   F(request_id).req())
REC_CLIENT_PAYLOAD(GetGithubCheckLog, F(account_id).req(), F(repo).req(), F(check_run_id).req())
REC_CLIENT_PAYLOAD(GetProjectRepos, F(node_id).req())
REC_CLIENT_PAYLOAD(CreatePullWorktree, F(project_id).req(), F(number).req(), F(source_branch).opt_or_none())
REC_CLIENT_PAYLOAD(GetGithubIssue, F(account_id).req(), F(repo).req(), F(number).req())
REC_CLIENT_PAYLOAD(ListGithubRepoIssues, F(account_id).req(), F(repo).req())
REC_CLIENT_PAYLOAD(GithubIssueAction, F(account_id).req(), F(repo).req(), F(number).req(), F(action).req(),
                   F(request_id).req())
REC_CLIENT_PAYLOAD(GetGithubRun, F(account_id).req(), F(repo).req(), F(run_id).req())
REC_CLIENT_PAYLOAD(GithubRunAction, F(account_id).req(), F(repo).req(), F(run_id).req(), F(action).req(),
                   F(request_id).req())
REC_CLIENT_PAYLOAD(GetGithubProjects, F(account_id).req())
REC_CLIENT_PAYLOAD(GetGithubProjectBoard, F(account_id).req(), F(project_id).req())
REC_CLIENT_PAYLOAD(GithubProjectItemMove, F(account_id).req(), F(project_id).req(), F(item_id).req(),
                   F(field_id).req(), F(option_id).opt(), F(request_id).req())
// Azure DevOps
REC_CLIENT_PAYLOAD(SaveAzureDevopsAccount, F(account).req())
REC_CLIENT_PAYLOAD(DeleteAzureDevopsAccount, F(id).req())
REC_CLIENT_PAYLOAD(SetAzureDevopsToken, F(account_id).req(), F(token).req().secret())
REC_CLIENT_PAYLOAD(UseAzureDevopsAzCli, F(account_id).req(), F(run_as_user).opt_or_none())
REC_CLIENT_PAYLOAD(GetAzureDevopsSnapshot, F(account_id).req())
REC_CLIENT_PAYLOAD(RefreshAzureDevops, F(account_id).req())
REC_CLIENT_PAYLOAD(GetAzureDevopsPull, F(account_id).req(), F(repo).req(), F(pull_id).req())
REC_CLIENT_PAYLOAD(AzureDevopsPullAction, F(account_id).req(), F(repo).req(), F(pull_id).req(), F(action).req(),
                   F(request_id).req())
REC_CLIENT_PAYLOAD(GetAzureDevopsBuild, F(account_id).req(), F(project).req(), F(build_id).req())
REC_CLIENT_PAYLOAD(GetAzureDevopsBuildLog, F(account_id).req(), F(project).req(), F(build_id).req(), F(log_id).req())
REC_CLIENT_PAYLOAD(AzureDevopsBuildAction, F(account_id).req(), F(project).req(), F(build_id).req(), F(action).req(),
                   F(request_id).req())
REC_CLIENT_PAYLOAD(GetAzureDevopsWorkItem, F(account_id).req(), F(org).req(), F(id).req())
REC_CLIENT_PAYLOAD(GetAzureDevopsActivity, F(account_id).req(), F(from).req(), F(to).req())
REC_CLIENT_PAYLOAD(AzureDevopsWorkItemAction, F(account_id).req(), F(org).req(), F(id).req(), F(action).req(),
                   F(request_id).req())
REC_CLIENT_PAYLOAD(AzureDevopsPluginRequest, F(plugin_id).req(), F(account_id).req(), F(org).req(), F(method).req(),
                   F(path).req(), F(body).opt_or_none().omit_absent(), F(json_patch).def())
// GitLab
REC_CLIENT_PAYLOAD(SaveGitlabAccount, F(account).req())
REC_CLIENT_PAYLOAD(DeleteGitlabAccount, F(id).req())
REC_CLIENT_PAYLOAD(SetGitlabToken, F(account_id).req(), F(token).req().secret())
REC_CLIENT_PAYLOAD(GetGitlabSnapshot, F(account_id).req())
REC_CLIENT_PAYLOAD(RefreshGitlab, F(account_id).req())

}  // namespace wendro::client_message
