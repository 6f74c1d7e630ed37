#include "protocol/server_message/forges.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::server_message {

// Optional keys are written as null when absent. Optional ids read as none also when an array
// ends before them.
REC_SERVER_PAYLOAD(GithubAccounts, F(accounts).req())
REC_SERVER_PAYLOAD(GithubTokenSaved, F(account_id).req(), F(auth).req())
REC_SERVER_PAYLOAD(GithubSnapshot, F(snapshot).req())
REC_SERVER_PAYLOAD(GithubPullDetail, F(detail).req())
REC_SERVER_PAYLOAD(GithubIssueDetail, F(detail).req())
REC_SERVER_PAYLOAD(GithubRepoIssues, F(account_id).req(), F(repo).req(), F(issues).req(), F(truncated).req())
REC_SERVER_PAYLOAD(GithubRunDetail, F(detail).req())
REC_SERVER_PAYLOAD(GithubActionResult, F(request_id).req(), F(account_id).req(), F(repo).req(), F(number).req(),
                   F(ok).req(), F(message).req())
REC_SERVER_PAYLOAD(GithubCheckLog, F(account_id).req(), F(repo).req(), F(check_run_id).req(), F(log).req(),
                   F(truncated).req())
REC_SERVER_PAYLOAD(ProjectRepos, F(node_id).req(), F(projects).req())
REC_SERVER_PAYLOAD(GithubProjects, F(account_id).req(), F(projects).req(), F(truncated).req())
REC_SERVER_PAYLOAD(GithubProjectBoard, F(board).req())
REC_SERVER_PAYLOAD(GithubProjectItemMoved, F(request_id).req(), F(account_id).req(), F(project_id).req(),
                   F(item_id).req(), F(ok).req(), F(message).req(), F(missing_scope).opt_or_none())
REC_SERVER_PAYLOAD(GithubProjectError, F(account_id).req(), F(project_id).opt_or_none(), F(message).req(),
                   F(missing_scope).opt_or_none())
REC_SERVER_PAYLOAD(GithubError, F(account_id).opt_or_none(), F(request_id).opt_or_none(), F(message).req())

}  // namespace wendro::server_message
