/*
 * Declares the record form of Azure DevOps accounts, their shared list, the sign-in summary and
 * the stored credential. The token is a field of the credential alone and is marked secret there;
 * the summary carries just `token_set`.
 */
#include "protocol/azure_devops/azure_devops_account.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// An account requires only its id, name and host node. The other fields are marked .def(), and
// their member initialisers include a 60 second poll, squash merging and source branch deletion.
REC_ENUM(AzureDevopsMergeStrategy, V(NoFastForward, "no_fast_forward"), V(Squash, "squash"), V(Rebase, "rebase"),
         V(RebaseMerge, "rebase_merge"))
REC_ENUM(AzureDevopsAuthSource, V(Pat, "pat"), V(AzCli, "az_cli"))

REC_RECORD(AzureDevopsAccountConfig, F(id).req(), F(name).req(), F(host_node_id).req(), F(standby_node_ids).def(),
           F(base_url).def(), F(organizations).def(), F(poll_interval_secs).def(), F(merge_strategy).def(),
           F(delete_source_branch).def(), F(pinned).def(), F(hidden).def(), F(purpose).def())
REC_RECORD(SharedAzureDevopsConfig, F(accounts).def(), F(updated_at).def())
REC_RECORD(AzureDevopsAuth, F(token_set).req(), F(source).opt_or_none(), F(display_name).opt_or_none(),
           F(unique_name).opt_or_none(), F(user_ids).def())
// An unset token, run-as user and tenant are left out; the other unset texts are null.
REC_RECORD(AzureDevopsCredential, F(source).req(), F(base_url).opt_or_none(),
           F(token).opt_or_none().omit_absent().secret(), F(run_as_user).opt_or_none().omit_absent(),
           F(tenant).opt_or_none().omit_absent(), F(display_name).opt_or_none(), F(unique_name).opt_or_none(),
           F(user_id).opt_or_none(), F(updated_at).def())

}  // namespace wendro
