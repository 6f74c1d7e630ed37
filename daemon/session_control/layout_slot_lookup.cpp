// The layout slot a new session names, read from its project's stored workspace (kept apart
// from new_session.cpp, whose optimised compile the workspace record's reader made seconds longer).
#include "daemon/session_control/new_session.hpp"

#include <variant>

#include "protocol/rec/rec.hpp"

namespace wendro::daemon::session_control {

namespace {

std::optional<LayoutSlot> slot_in(const LayoutNode& node, const Uuid& id) {
  if (auto* leaf = std::get_if<LayoutNode::Leaf>(&node.v)) {
    if (leaf->slot.id == id) return leaf->slot;
    return std::nullopt;
  }
  for (const auto& child : std::get<LayoutNode::Split>(node.v).children) {
    if (auto found = slot_in(child, id)) return found;
  }
  return std::nullopt;
}

}  // namespace

std::optional<LayoutSlot> find_layout_slot(const db::ProjectRow& project, const Uuid& slot_id) {
  if (!project.workspace_json) return std::nullopt;
  auto workspace = rec::read_text<ProjectWorkspace>(*project.workspace_json);
  if (!workspace) return std::nullopt;
  for (const auto& layout : workspace->layouts) {
    if (auto slot = slot_in(layout.tree, slot_id)) return slot;
  }
  return std::nullopt;
}

}  // namespace wendro::daemon::session_control
