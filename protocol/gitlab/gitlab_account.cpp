/*
 * Gives the GitLab account types their record names and field rules. In an account only the id,
 * name and host node are required. The token is the one field marked secret, so keep that mark
 * when editing GitlabToken.
 */
#include "protocol/gitlab/gitlab_account.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_RECORD(GitlabAccountConfig, F(id).req(), F(name).req(), F(host_node_id).req(), F(standby_node_ids).def(),
           F(base_url).def(), F(group).opt_or_none(), F(poll_interval_secs).def(), F(merge_squash).def(),
           F(pinned).def(), F(hidden).def(), F(purpose).def())
REC_RECORD(SharedGitlabConfig, F(accounts).def(), F(updated_at).def())
REC_RECORD(GitlabAuth, F(token_set).req(), F(username).opt_or_none())
REC_RECORD(GitlabToken, F(token).req().secret(), F(base_url).opt_or_none(), F(username).opt_or_none(),
           F(user_id).opt_or_none(), F(updated_at).def())

}  // namespace wendro
