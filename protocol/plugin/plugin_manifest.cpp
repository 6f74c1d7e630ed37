/*
 * Maps a plugin's manifest to its serialized form: first the enums with their wire names, then the
 * small definitions, then the manifest that gathers them. The manifest requires id, name and
 * version; its other members may be left out, and empty or absent ones are not written.
 */
#include "protocol/plugin/plugin_manifest.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// The quoted text is what manifests hold, so changing one breaks the manifests that use it, while
// an enumerator can be renamed freely. A view placed in Sidebar, the default, is written without
// its placement key, but one placed in Time is written with "time".
REC_ENUM(PluginViewPlacement, V(Sidebar, "sidebar"), V(Time, "time"), V(Status, "status"))

REC_ENUM(PluginEvent, V(SessionStarted, "session.started"), V(SessionExited, "session.exited"),
         V(AgentIdle, "agent.idle"), V(AgentWorking, "agent.working"), V(AgentTurnCompleted, "chat.turn_completed"),
         V(TaskRunFinished, "task.run_finished"))

REC_ENUM(PluginCommandScope, V(Global, "global"), V(Session, "session"), V(Project, "project"), V(Node, "node"))

REC_ENUM(PluginCommandMode, V(Background, "background"), V(Session, "session"))

REC_ENUM(PluginAccountKind, V(AzureDevops, "azure_devops"))

REC_RECORD(PluginViewDef, F(id).req(), F(title).req(), F(icon).opt_or_none().omit_absent(),
           F(placement).def().omit_if_default(), F(run).req())

REC_RECORD(PluginHookDef, F(event).req(), F(run).req())

// The server's environment may carry keys and tokens: the debug form never prints it.
REC_RECORD(PluginMcpDef, F(run).req(), F(env).def().omit_empty().secret())

REC_RECORD(PluginCommandDef, F(id).req(), F(title).req(), F(context).req(), F(run).req(), F(mode).def())

REC_RECORD(PluginTimeConnectorDef, F(id).req(), F(name).req(), F(run).req(), F(search).def(), F(pull).def(),
           F(view).opt_or_none().omit_absent())

REC_RECORD_STRICT(PluginManifest, F(id).req(), F(name).req(), F(version).req(), F(description).def().omit_empty(),
                  F(min_wendro).opt_or_none().omit_absent(), F(views).def().omit_empty(),
                  F(hooks).def().omit_empty(), F(mcp).opt_or_none().omit_absent(), F(commands).def().omit_empty(),
                  F(time_connectors).def().omit_empty(), F(accounts).def().omit_empty())

}  // namespace wendro
