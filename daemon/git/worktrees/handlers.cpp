// The worktree and clone requests (daemon/git/serving.hpp).

#include "daemon/git/serving.hpp"

#include "daemon/git/worktrees/clone.hpp"
#include "daemon/git/worktrees/worktrees.hpp"

namespace wendro::daemon::git::serving {

// Ties request types to the functions that answer them: the template argument selects the message,
// and the function must take that same type next to the services. A request added to this group
// gets its own line here.
void add_git_worktree_handlers(server::HandlerTable& table, const std::shared_ptr<const GitServices>& services) {
  serve<cm::CreateWorktree>(table, services, &serve_create_worktree);
  serve<cm::CreatePullWorktree>(table, services, &serve_create_pull_worktree);
  serve<cm::ListWorktrees>(table, services, &handle_list_worktrees);
  serve<cm::RemoveWorktree>(table, services, &serve_remove_worktree);
  serve<cm::CloneProject>(table, services, &serve_clone_project);
}

}  // namespace wendro::daemon::git::serving
