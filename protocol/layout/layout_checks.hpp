#pragma once
// The rules a workspace's saved layouts must keep before they are stored (one readable refusal,
// nothing stored), and the folder and agent workspace a slot of a saved layout starts in.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/agent/parts.hpp"
#include "protocol/layout/workspace_layout.hpp"
#include "protocol/project/project.hpp"
#include "util/error.hpp"

namespace wendro {

inline constexpr std::size_t kMaxLayoutSlots = 16;

// A whole update: each layout, ids unique across layouts, the default one of them.
Result<void> validate_workspace_layouts(const WorkspaceLayoutsUpdate& update);
Result<void> validate_workspace_layout(const WorkspaceLayout& layout);
// Splits of exactly two children with a ratio strictly between 0 and 1.
Result<void> validate_layout_tree(const LayoutNode& node);
// The leaves depth first, children left to right: the order every rule reports in.
std::vector<const LayoutSlot*> layout_slots(const LayoutNode& node);
// The order slots start in: waves whose slots start together, each after every earlier one.
// Errors: a slot waiting for one outside the layout, an `after` cycle.
Result<std::vector<std::vector<Uuid>>> layout_start_waves(const WorkspaceLayout& layout);
// The layout a typed id or name means (the name in any ASCII letter case), or null.
const WorkspaceLayout* find_workspace_layout(const ProjectWorkspace& workspace, std::string_view query);
// The layout to use when none was named: the default one, else the only one; null otherwise.
const WorkspaceLayout* pick_default_layout(const ProjectWorkspace& workspace);
// Nothing worth writing: no layouts and every setting at its default.
bool workspace_is_empty(const ProjectWorkspace& workspace);
// Replaces the workspace's layouts, default layout and start-on-open with the update's.
void apply_workspace_layouts(const WorkspaceLayoutsUpdate& update, ProjectWorkspace& workspace);
// The folder a shell or command slot runs in: `rel` joined onto `base` with base's separator.
std::string slot_run_folder(std::string_view base, const std::optional<std::string>& rel);

struct SlotAgentWorkspace {
  AgentWorkspaceKind kind = AgentWorkspaceKind::Project;
  std::optional<std::string> folder;  // the project's folder for a dedicated workspace
};
// The agent workspace an agent slot of the project's layouts runs in.
SlotAgentWorkspace slot_agent_workspace(const Project& project);

}  // namespace wendro
