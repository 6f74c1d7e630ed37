/*
 * Maps the layout and workspace types to their serialized form: texts for enum values, a field
 * list for each record and a tag that tells a variant's alternatives apart. The tag key is "type"
 * for tree nodes but "kind" for readiness and slot targets. A layout nests through its tree: a
 * split holds further nodes, a leaf holds one slot. The stored workspace leaves out an empty
 * layout list and a false start_on_open, while the update declares no such omission for them.
 */
#include "protocol/layout/workspace_layout.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// The quoted texts, not the C++ names, are the serialized form, so changing one stops it matching
// layouts already written with the old text.
REC_ENUM(SlotKind, V(Shell, "shell"), V(Command, "command"), V(Agent, "agent"), V(Ssh, "ssh"))
REC_ENUM(AgentView, V(Terminal, "terminal"), V(Chat, "chat"))
REC_ENUM(WorkspaceBuiltin, V(Scratch, "scratch"), V(Notes, "notes"))
REC_ENUM(LayoutSplitDirection, V(Horizontal, "horizontal"), V(Vertical, "vertical"))

REC_VARIANT(Readiness, Port, F(port).req())
REC_VARIANT(Readiness, Http, F(url).req())
REC_TAGGED(Readiness, "kind", T(Port, "port"), T(Http, "http"))

REC_RECORD(AgentSlot, F(provider).req(), F(model).opt_or_none().omit_absent(), F(effort).opt_or_none().omit_absent(),
           F(view).opt_or_none().omit_absent(), F(agent_id).opt_or_none().omit_absent().alias("chat_id"))

REC_RECORD(LayoutSlot, F(id).req(), F(name).req(), F(kind).req(), F(command).opt_or_none().omit_absent(),
           F(cwd).opt_or_none().omit_absent(), F(agent).opt_or_none().omit_absent(),
           F(ssh_connection_id).opt_or_none().omit_absent(), F(setup).opt_or_none().omit_absent(),
           F(after).def().omit_empty(), F(wait_for).opt_or_none().omit_absent(), F(restart).def().omit_if_default())

REC_VARIANT(LayoutNode, Split, F(direction).req(), F(ratio).req(), F(children).req())
REC_VARIANT(LayoutNode, Leaf, F(slot).req())
REC_TAGGED(LayoutNode, "type", T(Split, "split"), T(Leaf, "leaf"))

REC_VARIANT(LayoutSlotTarget, Session, F(session_id).req())
REC_VARIANT(LayoutSlotTarget, Agent, F(agent_id).req())
// "chat" is the name older clients still send.
REC_TAGGED(LayoutSlotTarget, "kind", T(Session, "session"), T(Agent, "agent").alias("chat"))

REC_RECORD(WorkspaceLayout, F(id).req(), F(name).req(), F(tree).req())

REC_RECORD(WorkspaceLayoutsUpdate, F(layouts).def(), F(default_layout).opt_or_none().omit_absent(),
           F(start_on_open).def())
REC_RECORD(ProjectWorkspace, F(builtin).opt_or_none().omit_absent(), F(sync).def(),
           F(context_project_id).opt_or_none().omit_absent(), F(default_view).opt_or_none().omit_absent(),
           F(default_agent).opt_or_none().omit_absent(), F(layouts).def().omit_empty(),
           F(default_layout).opt_or_none().omit_absent(), F(start_on_open).def().omit_false())

}  // namespace wendro
