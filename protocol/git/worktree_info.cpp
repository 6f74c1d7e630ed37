/*
 * Describes WorktreeInfo as a record in which every field but `team_id` is required.
 */
#include "protocol/git/worktree_info.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_RECORD(WorktreeInfo, F(path).req(), F(project_id).req(), F(branch).req(), F(base_sha).req(), F(head_sha).req(),
           F(dirty).req(), F(team_id).opt_or_none(), F(created_at).req())

}  // namespace wendro
