// The text of `wendro workspace layouts`: slots in depth-first order with their kinds, the
// default layout marked, and a layout without slots.

#include <gtest/gtest.h>

#include "client/commands/projects/workspace_commands.hpp"

namespace wendro::client {
namespace {

// Builds a workspace with two layouts and compares the lines printed for it, one for each layout
// in stored order. Ids are random, so the expected text is put together from the layouts
// themselves.
LayoutNode leaf(std::string name, SlotKind kind) {
  LayoutSlot slot;
  slot.id = Uuid::v4();
  slot.name = std::move(name);
  slot.kind = kind;
  return LayoutNode{LayoutNode::Leaf{std::move(slot)}};
}

TEST(LayoutLines, SlotsDepthFirstAndTheDefaultMarked) {
  ProjectWorkspace workspace;
  WorkspaceLayout dev{Uuid::v4(), "dev", {}};
  LayoutNode::Split inner{LayoutSplitDirection::Vertical, 0.5f, {leaf("tests", SlotKind::Command), leaf("box", SlotKind::Ssh)}};
  // The inner split sits between shell and ai, so its slots are printed before ai; a walk level by
  // level would put ai second.
  dev.tree = LayoutNode{LayoutNode::Split{LayoutSplitDirection::Horizontal, 0.5f,
                                          {leaf("shell", SlotKind::Shell), LayoutNode{inner}, leaf("ai", SlotKind::Agent)}}};
  // A split without children still gets its line, which ends after the colon and space.
  WorkspaceLayout empty{Uuid::v4(), "empty", LayoutNode{LayoutNode::Split{LayoutSplitDirection::Horizontal, 0.5f, {}}}};
  workspace.layouts = {dev, empty};
  workspace.default_layout = empty.id;
  const std::vector<std::string> expected = {
      dev.id.to_string() + "  dev: shell [shell], tests [command], box [ssh], ai [agent]",
      empty.id.to_string() + "  empty (default): ",
  };
  EXPECT_EQ(layout_lines(workspace), expected);
  EXPECT_TRUE(layout_lines(ProjectWorkspace{}).empty());
}

}  // namespace
}  // namespace wendro::client
