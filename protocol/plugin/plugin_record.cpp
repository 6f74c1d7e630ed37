/*
 * Maps the replicated plugin record, its per-node status and the launch data of plugin commands to
 * their serialized forms. The record embeds the source and the manifest, so a change to either
 * one's fields also changes what nodes exchange.
 */
#include "protocol/plugin/plugin_record.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// The "kind" tag decides which fields a source needs: "git" calls for url, "local" for path and
// node_id. An absent commit is left out when written, whereas removed is written even when false.
REC_VARIANT(PluginSource, Git, F(url).req())
REC_VARIANT(PluginSource, Local, F(path).req(), F(node_id).req())
REC_TAGGED(PluginSource, "kind", T(Git, "git"), T(Local, "local"))

REC_RECORD(PluginRecord, F(id).req(), F(source).req(), F(commit).opt_or_none().omit_absent(), F(manifest).req(),
           F(manifest_hash).req(), F(enabled).req(), F(applies_to).def(), F(run_as_users).def().omit_empty(),
           F(removed).def(), F(created_at).req(), F(updated_at).req())

REC_ENUM(PluginInstallState, V(Ready, "ready"), V(Disabled, "disabled"), V(Failed, "failed"),
         V(NotTargeted, "not_targeted"))

REC_RECORD(PluginNodeStatus, F(plugin_id).req(), F(state).req(), F(commit).opt_or_none().omit_absent(),
           F(dir).opt_or_none().omit_absent(), F(error).opt_or_none().omit_absent(), F(hook_runs).def(),
           F(hook_failures).def(), F(hook_dropped).def())

REC_RECORD(PluginCommandTarget, F(session_id).opt_or_none().omit_absent(), F(project_id).opt_or_none().omit_absent(),
           F(dir).opt_or_none().omit_absent())

REC_RECORD(PluginSessionLaunch, F(command).req(), F(arguments).req(), F(working_dir).req(),
           F(run_as_user).opt_or_none().omit_absent(), F(name).req())

}  // namespace wendro
