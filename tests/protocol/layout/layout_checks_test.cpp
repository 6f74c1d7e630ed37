// The layout rules a workspace update must keep, each refusal with its text and the first
// offending slot in depth-first order; the folder a slot runs in; an agent slot's workspace.

#include "protocol/layout/layout_checks.hpp"

#include <cmath>
#include <functional>

#include <gtest/gtest.h>

namespace wendro {
namespace {

// Pads n to twelve decimal digits, which are valid hex digits too, so id(100) ends in
// 000000000100. The parse result is dereferenced unchecked, which holds as long as n is not
// negative, since a minus sign would break the form.
Uuid id(int n) { return *Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012d}", n)); }

LayoutSlot slot(int n, std::string name, SlotKind kind = SlotKind::Shell) {
  LayoutSlot s;
  s.id = id(n);
  s.name = std::move(name);
  s.kind = kind;
  return s;
}
LayoutNode leaf(LayoutSlot s) { return LayoutNode{LayoutNode::Leaf{std::move(s)}}; }
// The default ratio lies within the permitted range, so a case about something else is not refused
// for its ratio.
LayoutNode split(LayoutNode a, LayoutNode b, float ratio = 0.5f) {
  return LayoutNode{LayoutNode::Split{LayoutSplitDirection::Vertical, ratio, {std::move(a), std::move(b)}}};
}
// Two slots "a" (1) and "b" (2) side by side.
WorkspaceLayout two(int layout = 100, int first = 1) {
  // `first` shifts the slot ids while the names stay "a" and "b", so two(100, 5) has slots 5 and 6
  // and shares none with two(100, 1).
  return WorkspaceLayout{id(layout), "main", split(leaf(slot(first, "a")), leaf(slot(first + 1, "b")))};
}
// Works just for a root split whose child i is a leaf, the shape `two` builds. For another shape
// std::get throws std::bad_variant_access, and the index is not checked.
LayoutSlot& slot_at(WorkspaceLayout& l, std::size_t i) {
  return std::get<LayoutNode::Leaf>(std::get<LayoutNode::Split>(l.tree.v).children[i].v).slot;
}
// Turns success into the word "ok", so an accepted update can be a row in the same table as the
// refusals.
std::string refusal(const WorkspaceLayoutsUpdate& u) {
  auto r = validate_workspace_layouts(u);
  return r ? "ok" : r.error().message();
}

// Each row starts from an accepted update and changes what its name says, so the message can be
// traced to that change. A new row has to satisfy the other rules, or it may report a different
// refusal from the one intended.
TEST(LayoutChecks, Refusals) {
  struct Case {
    const char* name;
    std::function<void(WorkspaceLayoutsUpdate&)> change;
    std::string message;
  };
  const Case cases[] = {
      {"a good set", [](auto&) {}, "ok"},
      {"blank layout name", [](auto& u) { u.layouts[0].name = "  "; }, "layout name is empty"},
      {"split of one child",
       [](auto& u) { std::get<LayoutNode::Split>(u.layouts[0].tree.v).children.pop_back(); },
       "a split has 1 children, it needs exactly 2"},
      {"ratio of 1", [](auto& u) { std::get<LayoutNode::Split>(u.layouts[0].tree.v).ratio = 1.0f; },
       "split ratio 1 is not between 0 and 1"},
      {"ratio NaN", [](auto& u) { std::get<LayoutNode::Split>(u.layouts[0].tree.v).ratio = std::nanf(""); },
       "split ratio NaN is not between 0 and 1"},
      {"seventeen slots",
       [](auto& u) {
         // One leaf plus sixteen turns of the loop gives seventeen slots, one above the limit. Ids
         // 10 to 26 and names s0 to s16 are distinct, so no duplicate is reported instead. Each
         // turn puts the tree so far under a new split, so every split has two children.
         LayoutNode tree = leaf(slot(10, "s0"));
         for (int i = 1; i < 17; ++i) tree = split(std::move(tree), leaf(slot(10 + i, "s" + std::to_string(i))));
         u.layouts[0].tree = std::move(tree);
       },
       "layout `main` has 17 slots, at most 16 are allowed"},
      {"slot id twice", [](auto& u) { slot_at(u.layouts[0], 1).id = id(1); },
       "slot id 00000000-0000-4000-8000-000000000001 appears twice"},
      {"slot without a name, named by id", [](auto& u) { slot_at(u.layouts[0], 1).name = ""; },
       "slot 00000000-0000-4000-8000-000000000002 has no name"},
      {"shell setup without a command", [](auto& u) { slot_at(u.layouts[0], 0).setup = "npm ci"; },
       "slot `a` has a setup step but no shell or command to run after it"},
      {"command slot without a command", [](auto& u) { slot_at(u.layouts[0], 0).kind = SlotKind::Command; },
       "command slot `a` has no command"},
      {"agent slot without settings", [](auto& u) { slot_at(u.layouts[0], 1).kind = SlotKind::Agent; },
       "agent slot `b` has no agent settings"},
      {"ssh slot without a connection", [](auto& u) { slot_at(u.layouts[0], 1).kind = SlotKind::Ssh; },
       "SSH slot `b` has no connection"},
      {"drive-letter folder", [](auto& u) { slot_at(u.layouts[0], 0).cwd = "C:work"; },
       "slot `a` folder must be relative to the workspace folder"},
      {"absolute folder", [](auto& u) { slot_at(u.layouts[0], 0).cwd = "\\srv"; },
       "slot `a` folder must be relative to the workspace folder"},
      {"agent restarting on failure",
       [](auto& u) {
         auto& s = slot_at(u.layouts[0], 0);
         s.kind = SlotKind::Agent;
         // Without settings the slot would break the rule for agent slots too. The policy of 3
         // restarts in 60 seconds is valid in itself, so the slot's kind is what remains to be
         // refused.
         s.agent = AgentSlot{};
         s.restart.v = RestartPolicy::OnFailure{3, 60};
       },
       "slot `a`: only shell and command slots restart on failure"},
      {"restart window of 0", [](auto& u) { slot_at(u.layouts[0], 0).restart.v = RestartPolicy::OnFailure{3, 0}; },
       "slot `a`: restart needs at least one restart in a window of at least one second"},
      {"readiness url not http", [](auto& u) { slot_at(u.layouts[0], 0).wait_for = Readiness{Readiness::Http{"HTTP://x"}}; },
       "slot `a`: wait_for url must be http(s)"},
      {"waits for itself", [](auto& u) { slot_at(u.layouts[0], 0).after = {id(1)}; }, "slot `a` waits for itself"},
      {"waits for a slot elsewhere", [](auto& u) { slot_at(u.layouts[0], 0).after = {id(9)}; },
       "slot `a` waits for 00000000-0000-4000-8000-000000000009, which is not in this layout"},
      {"after cycle",
       [](auto& u) {
         // The slots wait for each other and neither names itself, which keeps this apart from
         // "waits for itself".
         slot_at(u.layouts[0], 0).after = {id(2)};
         slot_at(u.layouts[0], 1).after = {id(1)};
       },
       "layout `main` has an `after` cycle"},
      {"layout id twice", [](auto& u) { u.layouts.push_back(two(100, 5)); },
       "layout id 00000000-0000-4000-8000-000000000100 appears twice"},
      {"slot in two layouts", [](auto& u) { u.layouts.push_back(two(101, 2)); },
       "slot `a` is in more than one layout of this workspace"},
      {"default not a layout", [](auto& u) { u.default_layout = id(7); },
       "default layout 00000000-0000-4000-8000-000000000007 is not one of the layouts"},
  };
  // A new update is built for each row, so changes cannot leak into the next. The default id(100)
  // matches the id that `two` uses when called without arguments.
  for (const auto& c : cases) {
    WorkspaceLayoutsUpdate u;
    u.layouts.push_back(two());
    u.default_layout = id(100);
    c.change(u);
    EXPECT_EQ(refusal(u), c.message) << c.name;
  }
  // With no layouts at all a default still has to name one of them, so it is refused instead of
  // ignored.
  WorkspaceLayoutsUpdate none;
  none.default_layout = id(1);
  EXPECT_EQ(refusal(none), "default layout 00000000-0000-4000-8000-000000000001 is not one of the layouts");
}

TEST(LayoutChecks, StartWaves) {
  // a (1), b (2), c (3) in one tree; `after` given per slot.
  auto layout_of = [](std::vector<std::vector<int>> after) {
    // Shape ((a, b), c): walking it depth first gives a, b, c, the order in which slots of the
    // same wave are expected below.
    WorkspaceLayout l{id(100), "main", split(split(leaf(slot(1, "a")), leaf(slot(2, "b"))), leaf(slot(3, "c")))};
    auto& top = std::get<LayoutNode::Split>(l.tree.v);
    auto& inner = std::get<LayoutNode::Split>(top.children[0].v);
    // These pointers reach into the tree of `l`, so the tree must not be rebuilt while they are in
    // use. The loop below reads after[0] to after[2] unchecked, so callers pass exactly three
    // lists.
    LayoutSlot* slots[] = {&std::get<LayoutNode::Leaf>(inner.children[0].v).slot,
                           &std::get<LayoutNode::Leaf>(inner.children[1].v).slot,
                           &std::get<LayoutNode::Leaf>(top.children[1].v).slot};
    for (std::size_t i = 0; i < 3; ++i)
      for (int n : after[i]) slots[i]->after.push_back(id(n));
    return l;
  };
  auto waves = [](const WorkspaceLayout& l) {
    auto w = layout_start_waves(l);
    if (!w) return w.error().message();
    std::string out;
    for (const auto& wave : *w) {
      out += "[";
      // Keeps only the last digit of each id, which is enough for slots 1 to 3; ids of 10 and
      // above would become ambiguous.
      for (const auto& u : wave) out += std::to_string(u.to_string().back() - '0');
      out += "]";
    }
    return out;
  };
  // A slot belongs to the first wave after those it waits for. With b and c both waiting for a,
  // the result is [1][23].
  EXPECT_EQ(waves(layout_of({{}, {}, {}})), "[123]");
  EXPECT_EQ(waves(layout_of({{}, {1}, {2}})), "[1][2][3]");
  EXPECT_EQ(waves(layout_of({{}, {1}, {1}})), "[1][23]");
  // Slot c waits for nothing, yet no partial order is returned: a cycle between a and b fails the
  // whole layout. A slot that waits for itself is reported as a cycle here, while
  // `validate_workspace_layouts` has a message of its own for it.
  EXPECT_EQ(waves(layout_of({{2}, {1}, {}})), "layout `main` has an `after` cycle");
  EXPECT_EQ(waves(layout_of({{1}, {}, {}})), "layout `main` has an `after` cycle");
  EXPECT_EQ(waves(layout_of({{}, {9}, {}})), "slot `b` waits for " + id(9).to_string() + ", which is not in this layout");
}

TEST(LayoutChecks, LayoutChoiceAndEmptiness) {
  ProjectWorkspace w;
  EXPECT_TRUE(workspace_is_empty(w));
  EXPECT_EQ(pick_default_layout(w), nullptr);
  w.layouts.push_back(two(100, 1));
  // A sole layout is picked without a default being set. The address is compared, so the function
  // must return a pointer into `w.layouts`, not to a copy; such a pointer may dangle after the
  // next push_back.
  EXPECT_EQ(pick_default_layout(w), &w.layouts[0]);
  WorkspaceLayout second = two(101, 3);
  second.name = id(100).to_string();  // the first layout's id text as a name
  w.layouts.push_back(second);
  // With two layouts and no default there is no guess at the first one.
  EXPECT_EQ(pick_default_layout(w), nullptr);
  // Names match after trimming and without regard to case. On the next line an id match on the
  // first layout wins over the second layout's equal name, and "mai" shows that part of a name is
  // not enough.
  EXPECT_EQ(find_workspace_layout(w, "  MAIN "), &w.layouts[0]);
  EXPECT_EQ(find_workspace_layout(w, id(100).to_string()), &w.layouts[0]);
  EXPECT_EQ(find_workspace_layout(w, "mai"), nullptr);
  w.default_layout = id(101);
  EXPECT_EQ(pick_default_layout(w), &w.layouts[1]);
  w.default_layout = id(999);  // a deleted layout
  // A default that points nowhere gives null and does not fall back to one of the two layouts
  // present.
  EXPECT_EQ(pick_default_layout(w), nullptr);
  ProjectWorkspace synced;
  synced.sync = true;
  // Sync alone makes a workspace count as not empty, even without layouts.
  EXPECT_FALSE(workspace_is_empty(synced));
}

TEST(LayoutChecks, SlotFoldersAndAgentWorkspaces) {
  struct Case {
    std::string base;
    std::optional<std::string> rel;
    std::string folder;
  };
  // Without a relative folder the base comes back untouched, trailing slash included, and " . "
  // means the base as well. Otherwise the parts are joined by one separator in the base's style:
  // "/srv/app//" with "\web\src" gives "/srv/app/web/src", and "C:\app" turns the slashes of
  // "web/src" into backslashes.
  for (const auto& c : {Case{"/srv/app/", std::nullopt, "/srv/app/"}, Case{"/srv/app", " . ", "/srv/app"},
                        Case{"/srv/app//", "\\web\\src", "/srv/app/web/src"}, Case{"C:\\app", "web/src", "C:\\app\\web\\src"}})
    EXPECT_EQ(slot_run_folder(c.base, c.rel), c.folder) << c.base;

  // One project is changed step by step, so the order matters: `sync` is still true when the Notes
  // builtin is set, which shows that the builtin takes precedence. Notes gives no folder, while
  // the dedicated kind keeps the project's.
  Project p;
  p.working_dir = "/srv/app";
  EXPECT_EQ(slot_agent_workspace(p).kind, AgentWorkspaceKind::Project);
  p.workspace.sync = true;
  EXPECT_EQ(slot_agent_workspace(p).kind, AgentWorkspaceKind::Dedicated);
  EXPECT_EQ(slot_agent_workspace(p).folder, "/srv/app");
  p.workspace.builtin = WorkspaceBuiltin::Notes;
  EXPECT_EQ(slot_agent_workspace(p).kind, AgentWorkspaceKind::Notes);
  EXPECT_FALSE(slot_agent_workspace(p).folder);
}

}  // namespace
}  // namespace wendro
