// The git change requests: status, diff, staging, commit, pull and push (daemon/git/serving.hpp).

#include "daemon/git/serving.hpp"

#include "daemon/git/changes/actions.hpp"
#include "daemon/git/history/commit.hpp"
#include "daemon/git/changes/status.hpp"

namespace wendro::daemon::git::serving {

// Each line ties one request type to the coroutine that answers it, and all seven use the same
// read-only services object. Status and diff only read the repository but are registered in the
// same way as the requests that change it.
void add_git_change_handlers(server::HandlerTable& table, const std::shared_ptr<const GitServices>& services) {
  serve<cm::GitStatus>(table, services, &serve_git_status);
  serve<cm::GitDiff>(table, services, &serve_git_diff);
  serve<cm::GitStage>(table, services, &serve_git_stage);
  serve<cm::GitUnstage>(table, services, &serve_git_unstage);
  serve<cm::GitCommit>(table, services, &serve_git_commit);
  serve<cm::GitPull>(table, services, &serve_git_pull);
  serve<cm::GitPush>(table, services, &serve_git_push);
}

}  // namespace wendro::daemon::git::serving
