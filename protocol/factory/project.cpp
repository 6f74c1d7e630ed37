/*
 * Maps factory projects, their partial changes and the set-up records to and from JSON through one
 * field table per type. A full project requires its core settings, such as `wip_limit` and
 * `weight`, while later `def()` flags such as `lite` may be missing and then read as false. In a
 * patch every key may be missing, and unset fields are left out on writing, so a patch that holds
 * just `paused` = false carries that key and changes nothing else. `wendro_project_id` is
 * `tri_state()` because it alone must tell a cleared value from one not given; the other fields
 * cannot be cleared by null.
 */
#include "protocol/factory/project.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// The `kind` string decides which keys are needed: "forge" requires `account_id` and `repo`, while
// "folder" requires `node_id` and `path` and may go without `subdir`, which is then written as
// null. A source that names one kind but carries the keys of the other fails to read. Alternatives
// without fields, such as `PullRequest` in the delivery below, have no field table and appear just
// in the tag list, so giving one a field means adding a table for it too.
REC_VARIANT(FactoryProjectSource, Forge, F(account_id).req(), F(repo).req())
REC_VARIANT(FactoryProjectSource, Folder, F(node_id).req(), F(path).req(), F(subdir).opt_or_none())
REC_TAGGED(FactoryProjectSource, "kind", T(Forge, "forge"), T(Folder, "folder"))

REC_VARIANT(FactoryDelivery, LocalBranch, F(target).req())
REC_VARIANT(FactoryDelivery, PushBranch, F(remote).req(), F(target).req())
REC_TAGGED(FactoryDelivery, "kind", T(PullRequest, "pull_request"), T(ForkPullRequest, "fork_pull_request"),
           T(LocalBranch, "local_branch"), T(PushBranch, "push_branch"))

REC_RECORD(FactoryRunner, F(node_id).req(), F(run_as_user).opt_or_none(), F(ops_user).opt_or_none().omit_absent())

REC_RECORD(FactoryDryRun, F(ok).req(), F(tail).req(), F(at).req())

REC_RECORD(FactorySharedFrom, F(share_id).req(), F(home_label).req(), F(gateway_node_id).req(),
           F(run_as_users).def().omit_empty())

REC_RECORD(FactoryProject, F(id).req(), F(name).req(), F(source).req(), F(runner).req(), F(delivery).req(),
           F(autonomy).req(), F(wip_limit).req(), F(weight).req(), F(paused).req(), F(factory_toml).opt_or_none(),
           F(risk_toml).opt_or_none(), F(auto_approve_plan_tier).req(), F(auto_merge_tier).req(),
           F(own_user_ack).def(), F(wendro_project_id).opt_or_none(), F(session_node_id).opt_or_none(),
           F(dry_run).opt_or_none(), F(lite).def(), F(shared_from).opt_or_none(), F(removed).def(),
           F(created_at).req(), F(updated_at).req())

REC_RECORD(FactoryProjectPatch, F(name).opt_or_none().omit_absent(), F(autonomy).opt_or_none().omit_absent(),
           F(paused).opt_or_none().omit_absent(), F(lite).opt_or_none().omit_absent(),
           F(wip_limit).opt_or_none().omit_absent(), F(weight).opt_or_none().omit_absent(),
           F(runner_node_id).opt_or_none().omit_absent(), F(run_as_user).opt_or_none().omit_absent(),
           F(ops_user).opt_or_none().omit_absent(), F(own_user_ack).opt_or_none().omit_absent(),
           F(delivery).opt_or_none().omit_absent(), F(auto_approve_plan_tier).opt_or_none().omit_absent(),
           F(auto_merge_tier).opt_or_none().omit_absent(), F(factory_toml).opt_or_none().omit_absent(),
           F(risk_toml).opt_or_none().omit_absent(), F(wendro_project_id).opt_or_none().tri_state())

REC_RECORD(FactoryDefaults, F(id).req(), F(factory_toml).opt_or_none(), F(removed).def(), F(created_at).req(),
           F(updated_at).req())

REC_RECORD(FactoryUserCli, F(provider).req(), F(installed).req(), F(version).opt_or_none().omit_absent())

REC_RECORD(FactoryUser, F(name).req(), F(claude).opt_or_none().omit_absent(), F(codex).opt_or_none().omit_absent(),
           F(opencode).opt_or_none().omit_absent(), F(openrouter_key).def(), F(clis).req())

REC_VARIANT(FactoryFilesScope, Company, F(account_id).req())
REC_VARIANT(FactoryFilesScope, Project, F(project_id).req())
REC_TAGGED(FactoryFilesScope, "type", T(Company, "company"), T(FolderTeam, "folder_team"), T(Project, "project"))

REC_VARIANT(FactoryPrepare, Clone, F(url).req())
REC_VARIANT(FactoryPrepare, CreateRepo, F(description).opt_or_none())
REC_TAGGED(FactoryPrepare, "kind", T(Clone, "clone"), T(Init, "init"), T(CreateRepo, "create_repo"))

REC_RECORD(FactoryDetected, F(stacks).req(), F(setup).opt_or_none(), F(check).opt_or_none(), F(test).opt_or_none(),
           F(default_branch).opt_or_none(), F(remote_url).opt_or_none(), F(has_repo_rules).req(), F(dirty).def())

REC_RECORD(FactoryStageDef, F(id).req(), F(name).opt_or_none().omit_absent(), F(kind).req(), F(mode).req(),
           F(auto_rule).opt_or_none().omit_absent())

REC_RECORD(FactoryPipeline, F(project_id).req(), F(stages).req())

}  // namespace wendro
