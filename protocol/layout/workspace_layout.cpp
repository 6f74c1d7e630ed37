#include "protocol/layout/workspace_layout.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_ENUM(SlotKind, V(Shell, "shell"), V(Command, "command"), V(Agent, "agent"), V(Ssh, "ssh"))
REC_ENUM(AgentView, V(Terminal, "terminal"), V(Chat, "chat"))
REC_ENUM(WorkspaceBuiltin, V(Scratch, "scratch"), V(Notes, "notes"))
REC_ENUM(LayoutSplitDirection, V(Horizontal, "horizontal"), V(Vertical, "vertical"))

REC_VARIANT(Readiness, Port, F(port).req())
REC_VARIANT(Readiness, Http, F(url).req())
REC_TAGGED(Readiness, "kind", T(Port, "port"), T(Http, "http"))

REC_RECORD(AgentSlot, F(provider).def(), F(model).opt_or_none().omit_absent(), F(effort).opt_or_none().omit_absent(),
           F(view).opt_or_none().omit_absent(), F(agent_id).opt_or_none().omit_absent().alias("chat_id"))

REC_RECORD(LayoutSlot, F(id).req(), F(name).req(), F(kind).req(), F(command).opt_or_none().omit_absent(),
           F(cwd).opt_or_none().omit_absent(), F(agent).opt_or_none().omit_absent(),
           F(ssh_connection_id).opt_or_none().omit_absent(), F(setup).opt_or_none().omit_absent(),
           F(after).def().omit_empty(), F(wait_for).opt_or_none().omit_absent(), F(restart).def().omit_if_default())

REC_VARIANT(LayoutNode, Split, F(direction).req(), F(ratio).req(), F(children).req())
REC_VARIANT(LayoutNode, Leaf, F(slot).req())
REC_TAGGED(LayoutNode, "type", T(Split, "split"), T(Leaf, "leaf"))

}  // namespace wendro

namespace wendro::rec {

namespace {
Ops& layout_children_ops() {
  using C = std::vector<LayoutNode>;
  static Ops ops{
      .shape = Shape::list,
      .expecting = "a sequence",
      .read = read_list,
      .write = write_sequence,
      .debug = debug_sequence,
      .is_empty = detail::empty_of<C>,
      .equal = equal_sequence,
      .inner = nullptr,  // set below, after LayoutNode's table
      .emplace = [](void* p) -> void* { return &static_cast<C*>(p)->emplace_back(); },
      .each = detail::each_element<C>,
      .size = detail::size_of<C>,
  };
  return ops;
}
[[maybe_unused]] const bool layout_children_linked = (layout_children_ops().inner = &ops_of<LayoutNode>(), true);
}  // namespace

const Ops& OpsFor<std::vector<LayoutNode>>::get() { return layout_children_ops(); }

}  // namespace wendro::rec

namespace wendro {

REC_VARIANT(LayoutSlotTarget, Session, F(session_id).req())
REC_VARIANT(LayoutSlotTarget, Agent, F(agent_id).req())
// "chat" is the name older clients still send.
REC_TAGGED(LayoutSlotTarget, "kind", T(Session, "session"), T(Agent, "agent").alias("chat"))

REC_RECORD(WorkspaceLayout, F(id).req(), F(name).req(), F(tree).req())

REC_RECORD(ProjectWorkspace, F(builtin).opt_or_none().omit_absent(), F(sync).def(),
           F(context_project_id).opt_or_none().omit_absent(), F(default_view).opt_or_none().omit_absent(),
           F(default_agent).opt_or_none().omit_absent(), F(layouts).def().omit_empty(),
           F(default_layout).opt_or_none().omit_absent(), F(start_on_open).def().omit_false())

}  // namespace wendro
