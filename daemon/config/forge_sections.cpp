/*
 * Gives the field names and reading and writing rules for the forge types, one REC_ENUM or
 * REC_RECORD for each REC_DECLARE in the header. Every account kind requires only its id, name and
 * host_node_id, and the three sections require nothing, so their remaining fields are marked
 * .def(). The private key and each token field carry .secret(); a new field that holds a
 * credential needs the same mark. A member added to a struct has to be listed here too, under the
 * same name.
 */
#include "daemon/config/forge_sections.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro::config {

// Each V ties an enumerator to its text, and in these six lists the two are spelled alike. The
// text is the outward form, so changing it affects configuration already written, while reordering
// the enumerators in the header does not alter it. A new enumerator needs a V here as well.
REC_ENUM(ForgeAccountPurpose, V(browse, "browse"), V(factory, "factory"), V(both, "both"))
REC_ENUM(GithubMergeMethod, V(merge, "merge"), V(squash, "squash"), V(rebase, "rebase"))
REC_ENUM(GithubOwnerKind, V(organization, "organization"), V(user, "user"))
REC_ENUM(GithubTokenSource, V(pasted, "pasted"), V(wendro_account, "wendro_account"), V(gh_cli, "gh_cli"))
REC_ENUM(AzureDevopsMergeStrategy, V(no_fast_forward, "no_fast_forward"), V(squash, "squash"), V(rebase, "rebase"),
         V(rebase_merge, "rebase_merge"))
REC_ENUM(AzureDevopsAuthSource, V(pat, "pat"), V(az_cli, "az_cli"))

// In JSON an unset `org` and `company_repo` are null and an unset `company_run_as` is left out.
REC_RECORD(GithubAccountConfig, F(id).req(), F(name).req(), F(host_node_id).req(), F(standby_node_ids).def(),
           F(poll_interval_secs).def(), F(merge_method).def(), F(pinned).def(), F(hidden).def(), F(purpose).def(),
           F(org).def(), F(owner_kind).def(), F(company_repo).def(), F(company_run_as).def().omit_absent())

REC_RECORD(GithubAppKey, F(app_id).req(), F(slug).req(), F(owner).req(), F(owner_id).def(),
           F(private_key).req().secret(), F(installation_id).def(), F(repositories).def(), F(verified_at).def())

REC_RECORD(GithubToken, F(token).def().secret(), F(login).def(), F(updated_at).def(), F(app).def().omit_absent(),
           F(source).def().omit_absent())

REC_RECORD(GithubSection, F(accounts).def(), F(updated_at).def(), F(tokens).def())

REC_RECORD(GitlabAccountConfig, F(id).req(), F(name).req(), F(host_node_id).req(), F(standby_node_ids).def(),
           F(base_url).def(), F(group).def(), F(poll_interval_secs).def(), F(merge_squash).def(), F(pinned).def(),
           F(hidden).def(), F(purpose).def())

REC_RECORD(GitlabToken, F(token).req().secret(), F(base_url).def(), F(username).def(), F(user_id).def(),
           F(updated_at).def())

REC_RECORD(GitlabSection, F(accounts).def(), F(updated_at).def(), F(tokens).def())

REC_RECORD(AzureDevopsAccountConfig, F(id).req(), F(name).req(), F(host_node_id).req(), F(standby_node_ids).def(),
           F(base_url).def(), F(organizations).def(), F(poll_interval_secs).def(), F(merge_strategy).def(),
           F(delete_source_branch).def(), F(pinned).def(), F(hidden).def(), F(purpose).def())

// In JSON an unset `token`, `run_as_user` and `tenant` are left out; the other optionals are null.
REC_RECORD(AzureDevopsCredential, F(source).req(), F(base_url).def(), F(token).def().secret().omit_absent(),
           F(run_as_user).def().omit_absent(), F(tenant).def().omit_absent(), F(display_name).def(),
           F(unique_name).def(), F(user_id).def(), F(updated_at).def())

REC_RECORD(AzureDevopsSection, F(accounts).def(), F(updated_at).def(), F(credentials).def())

}  // namespace wendro::config
