#include "protocol/server_message/files/git.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::server_message {

// `repo`, `branch`, `upstream` and a commit diff's `path` are left out when absent, never null;
// the ignored paths only when there are some.
REC_SERVER_PAYLOAD(GitStatusResult, F(project_id).req(), F(repo).opt_or_none().omit_absent(), F(is_repo).req(),
                   F(branch).opt_or_none().omit_absent(), F(upstream).opt_or_none().omit_absent(), F(ahead).def(),
                   F(behind).def(), F(staged).req(), F(unstaged).req(), F(untracked).req(),
                   F(ignored).def().omit_empty())
REC_SERVER_PAYLOAD(GitDiffResult, F(project_id).req(), F(repo).opt_or_none().omit_absent(), F(path).req(),
                   F(staged).req(), F(patch).req())
REC_SERVER_PAYLOAD(GitError, F(project_id).req(), F(repo).opt_or_none().omit_absent(), F(message).req())
REC_SERVER_PAYLOAD(GitActionResult, F(project_id).req(), F(repo).opt_or_none().omit_absent(), F(action).req(),
                   F(message).req())
REC_SERVER_PAYLOAD(GitActionError, F(project_id).req(), F(repo).opt_or_none().omit_absent(), F(action).req(),
                   F(message).req())
REC_SERVER_PAYLOAD(GitLogResult, F(request_id).req(), F(project_id).req(), F(commits).req(), F(has_more).req())
REC_SERVER_PAYLOAD(GitReposResult, F(request_id).req(), F(project_id).req(), F(repos).req(), F(truncated).def())
REC_SERVER_PAYLOAD(GitRefsResult, F(request_id).req(), F(project_id).req(), F(snapshot).req())
REC_SERVER_PAYLOAD(GitCommitDetailsResult, F(request_id).req(), F(project_id).req(), F(details).req())
REC_SERVER_PAYLOAD(GitCommitDiffResult, F(request_id).req(), F(project_id).req(), F(hash).req(),
                   F(path).opt_or_none().omit_absent(), F(patch).req())
REC_SERVER_PAYLOAD(GitHistoryError, F(request_id).req(), F(project_id).req(), F(message).req())
REC_SERVER_PAYLOAD(WorktreeCreated, F(worktree).req())
REC_SERVER_PAYLOAD(WorktreeList, F(project_id).req(), F(worktrees).req())
REC_SERVER_PAYLOAD(WorktreeRemoved, F(project_id).req(), F(path).req())
REC_SERVER_PAYLOAD(WorktreeError, F(project_id).req(), F(message).req())

}  // namespace wendro::server_message
