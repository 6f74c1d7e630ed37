/*
 * Describes account settings, the shared account list and the reported sign-in state as records,
 * and gives their enums texts. An account needs just its id, name and host node; fields such as
 * the poll interval and merge method have defaults. GithubAuth reports whether a token is set,
 * without a field for the token itself.
 */
#include "protocol/github/account.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// The token source texts also serve GithubToken, the stored credential.
REC_ENUM(GithubMergeMethod, V(Merge, "merge"), V(Squash, "squash"), V(Rebase, "rebase"))
REC_ENUM(GithubOwnerKind, V(Organization, "organization"), V(User, "user"))
REC_ENUM(GithubTokenSource, V(Pasted, "pasted"), V(WendroAccount, "wendro_account"), V(GhCli, "gh_cli"))

REC_RECORD(GithubAccountConfig, F(id).req(), F(name).req(), F(host_node_id).req(), F(standby_node_ids).def(),
           F(poll_interval_secs).def(), F(merge_method).def(), F(pinned).def(), F(hidden).def(), F(purpose).def(),
           F(org).opt_or_none(), F(owner_kind).def(), F(company_repo).opt_or_none(),
           F(company_run_as).opt_or_none().omit_absent())
REC_RECORD(SharedGithubConfig, F(accounts).def(), F(updated_at).def())
REC_RECORD(GithubAppStatus, F(app_id).req(), F(slug).req(), F(owner).req(), F(owner_id).opt_or_none(),
           F(installation_id).opt_or_none(), F(repositories).opt_or_none(), F(verified_at).opt_or_none())
REC_RECORD(GithubAuth, F(token_set).req(), F(login).opt_or_none(), F(app).opt_or_none(), F(source).opt_or_none())
REC_RECORD(GithubRateLimit, F(limit).req(), F(remaining).req(), F(reset_at).req())

}  // namespace wendro
