/*
 * Checks workspace layouts, works out the order in which their slots start, and resolves layouts,
 * folders and agent workspaces. Validation runs from the update down to each layout, its split
 * tree and its slots, and stops at the first error, so later checks can rely on earlier ones.
 * layout_slots flattens the tree for the checks and for the start order. Applying an update does
 * not validate it; callers run validate_workspace_layouts first.
 */
#include "protocol/layout/layout_checks.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro {

namespace {

bool blank(const std::optional<std::string>& s) { return !s || text::trim_space(*s).empty(); }

// Walks depth first, so slots come out in the order of the children. The pointers refer into the
// tree itself.
void collect(const LayoutNode& node, std::vector<const LayoutSlot*>& out) {
  if (const auto* leaf = std::get_if<LayoutNode::Leaf>(&node.v)) {
    out.push_back(&leaf->slot);
    return;
  }
  for (const auto& child : std::get<LayoutNode::Split>(node.v).children) collect(child, out);
}

// Shortest decimal form: 1.5, 1, 0, NaN, inf.
std::string ratio_text(float ratio) {
  // fmt would print "nan" in lower case, possibly with a sign.
  if (std::isnan(ratio)) return "NaN";
  return fmt::format("{}", ratio);
}

// Checks one slot against the ids of its whole layout, which must be complete beforehand because
// `after` may name a slot that comes later in the tree.
Result<void> check_slot(const LayoutSlot& slot, const std::set<Uuid>& layout_ids) {
  if (text::trim_space(slot.name).empty()) return failf("slot {} has no name", slot.id.to_string());
  const auto& name = slot.name;
  auto setup_refused = [&] {
    return failf("slot `{}` has a setup step but no shell or command to run after it", name);
  };
  switch (slot.kind) {
    case SlotKind::Shell:
      // A plain shell needs no command; only a setup step makes one necessary.
      if (slot.setup && blank(slot.command)) return setup_refused();
      break;
    case SlotKind::Command:
      if (blank(slot.command)) return failf("command slot `{}` has no command", name);
      break;
    case SlotKind::Agent:
      if (!slot.agent) return failf("agent slot `{}` has no agent settings", name);
      if (slot.setup) return setup_refused();
      break;
    case SlotKind::Ssh:
      if (!slot.ssh_connection_id) return failf("SSH slot `{}` has no connection", name);
      if (slot.setup) return setup_refused();
      break;
  }
  // An absent or empty folder passes. Otherwise a leading slash or backslash, or a colon as second
  // character as in "C:\src", marks the path as not relative.
  if (slot.cwd && !slot.cwd->empty()) {
    const auto& cwd = *slot.cwd;
    if (cwd.front() == '/' || cwd.front() == '\\' || (cwd.size() >= 2 && cwd[1] == ':'))
      return failf("slot `{}` folder must be relative to the workspace folder", name);
  }
  if (const auto* on_failure = std::get_if<RestartPolicy::OnFailure>(&slot.restart.v)) {
    if (slot.kind == SlotKind::Agent || slot.kind == SlotKind::Ssh)
      return failf("slot `{}`: only shell and command slots restart on failure", name);
    if (on_failure->window_secs == 0 || on_failure->max_restarts == 0)
      return failf("slot `{}`: restart needs at least one restart in a window of at least one second", name);
  }
  if (slot.wait_for)
    if (const auto* http = std::get_if<Readiness::Http>(&slot.wait_for->v))
      if (!http->url.starts_with("http://") && !http->url.starts_with("https://"))
        return failf("slot `{}`: wait_for url must be http(s)", name);
  // Catches only direct self-reference and unknown ids; longer cycles show up in
  // layout_start_waves.
  for (const auto& id : slot.after) {
    if (id == slot.id) return failf("slot `{}` waits for itself", name);
    if (!layout_ids.contains(id))
      return failf("slot `{}` waits for {}, which is not in this layout", name, id.to_string());
  }
  return {};
}

}  // namespace

// The result points into `node`, which must outlive it and stay unchanged while the pointers are
// used.
std::vector<const LayoutSlot*> layout_slots(const LayoutNode& node) {
  std::vector<const LayoutSlot*> out;
  collect(node, out);
  return out;
}

Result<void> validate_layout_tree(const LayoutNode& node) {
  const auto* split = std::get_if<LayoutNode::Split>(&node.v);
  if (!split) return {};
  if (split->children.size() != 2) return failf("a split has {} children, it needs exactly 2", split->children.size());
  // Written as a negated range so that NaN, for which both comparisons are false, is refused along
  // with 0 and 1.
  if (!(split->ratio > 0.0f && split->ratio < 1.0f))
    return failf("split ratio {} is not between 0 and 1", ratio_text(split->ratio));
  for (const auto& child : split->children)
    if (auto checked = validate_layout_tree(child); !checked) return checked;
  return {};
}

Result<void> validate_workspace_layout(const WorkspaceLayout& layout) {
  if (text::trim_space(layout.name).empty()) return fail("layout name is empty");
  if (auto tree = validate_layout_tree(layout.tree); !tree) return tree;
  auto slots = layout_slots(layout.tree);
  if (slots.size() > kMaxLayoutSlots)
    return failf("layout `{}` has {} slots, at most {} are allowed", layout.name, slots.size(), kMaxLayoutSlots);
  // Ids are gathered in full before any slot is checked, and a failed insert reveals a duplicate.
  std::set<Uuid> ids;
  for (const auto* slot : slots)
    if (!ids.insert(slot->id).second) return failf("slot id {} appears twice", slot->id.to_string());
  for (const auto* slot : slots)
    if (auto checked = check_slot(*slot, ids); !checked) return checked;
  // Run only for its error: the waves are discarded, but computing them finds `after` cycles.
  auto waves = layout_start_waves(layout);
  if (!waves) return std::unexpected(std::move(waves.error()));
  return {};
}

// Groups slot ids into waves, each depending only on earlier ones. If B waits for A, and C for A
// and B, the waves are {A}, {B}, {C}; if C waits for A alone, they are {A}, {B, C}.
Result<std::vector<std::vector<Uuid>>> layout_start_waves(const WorkspaceLayout& layout) {
  const auto slots = layout_slots(layout.tree);
  std::set<Uuid> known;
  for (const auto* slot : slots) known.insert(slot->id);
  for (const auto* slot : slots)
    for (const auto& id : slot->after)
      if (!known.contains(id))
        return failf("slot `{}` waits for {}, which is not in this layout", slot->name, id.to_string());
  // Slots with nothing to wait for first, then those whose `after` slots all started; a wave
  // that finds nothing while slots remain means a cycle.
  std::set<Uuid> placed;
  std::vector<std::vector<Uuid>> waves;
  // Comparing the counts relies on distinct slot ids, which validate_workspace_layout checks
  // before it calls here.
  while (placed.size() < slots.size()) {
    std::vector<Uuid> wave;
    for (const auto* slot : slots)
      if (!placed.contains(slot->id) &&
          std::all_of(slot->after.begin(), slot->after.end(), [&](const Uuid& id) { return placed.contains(id); }))
        wave.push_back(slot->id);
    if (wave.empty()) return failf("layout `{}` has an `after` cycle", layout.name);
    // Added after the scan, so a slot never joins the same wave as one it waits for.
    placed.insert(wave.begin(), wave.end());
    waves.push_back(std::move(wave));
  }
  return waves;
}

// Matches the exact id text or the name regardless of ASCII case. The first match in list order
// wins, and the pointer refers into `workspace`.
const WorkspaceLayout* find_workspace_layout(const ProjectWorkspace& workspace, std::string_view query) {
  const std::string_view wanted = text::trim_unicode_space(query);
  for (const auto& layout : workspace.layouts)
    if (layout.id.to_string() == wanted || text::iequals_ascii(layout.name, wanted)) return &layout;
  return nullptr;
}

const WorkspaceLayout* pick_default_layout(const ProjectWorkspace& workspace) {
  if (workspace.default_layout) {
    for (const auto& layout : workspace.layouts)
      if (layout.id == *workspace.default_layout) return &layout;
    // A default that names no existing layout gives null, even when the workspace has just one
    // layout.
    return nullptr;
  }
  return workspace.layouts.size() == 1 ? &workspace.layouts.front() : nullptr;
}

// True only if no listed setting is present; a new workspace setting has to be added here to
// count.
bool workspace_is_empty(const ProjectWorkspace& w) {
  return w.layouts.empty() && !w.sync && !w.context_project_id && !w.default_layout && !w.start_on_open && !w.builtin &&
         !w.default_view && !w.default_agent;
}

Result<void> validate_workspace_layouts(const WorkspaceLayoutsUpdate& update) {
  std::set<Uuid> layout_ids, slot_ids;
  for (const auto& layout : update.layouts) {
    if (auto checked = validate_workspace_layout(layout); !checked) return checked;
    if (!layout_ids.insert(layout.id).second) return failf("layout id {} appears twice", layout.id.to_string());
    auto slots = layout_slots(layout.tree);
    // Repeats within one layout were already refused above, so a hit here means an earlier layout
    // holds the slot.
    for (const auto* slot : slots)
      if (slot_ids.contains(slot->id)) return failf("slot `{}` is in more than one layout of this workspace", slot->name);
    for (const auto* slot : slots) slot_ids.insert(slot->id);
  }
  if (update.default_layout && !layout_ids.contains(*update.default_layout))
    return failf("default layout {} is not one of the layouts", update.default_layout->to_string());
  return {};
}

// Replaces these three settings, clearing the default layout if the update has none, and leaves
// the others alone.
void apply_workspace_layouts(const WorkspaceLayoutsUpdate& update, ProjectWorkspace& workspace) {
  workspace.layouts = update.layouts;
  workspace.default_layout = update.default_layout;
  workspace.start_on_open = update.start_on_open;
}

// Joins a slot's folder to the base in the base's separator style: "C:\work" with "a/b" gives
// "C:\work\a\b". No folder, a blank one or "." gives the base unchanged.
std::string slot_run_folder(std::string_view base, const std::optional<std::string>& rel) {
  if (!rel) return std::string(base);
  auto trimmed = text::trim_space(*rel);
  if (trimmed.empty() || trimmed == ".") return std::string(base);
  // Backslash is chosen only if the base has one and no slash; a base with both or neither uses a
  // slash.
  const char sep = base.find('\\') != std::string_view::npos && base.find('/') == std::string_view::npos ? '\\' : '/';
  const char other = sep == '/' ? '\\' : '/';
  std::string joined_rel(trimmed);
  std::replace(joined_rel.begin(), joined_rel.end(), other, sep);
  while (!base.empty() && (base.back() == '/' || base.back() == '\\')) base.remove_suffix(1);
  // Leading separators go, so "/logs" under "/srv/" becomes "/srv/logs".
  auto first = joined_rel.find_first_not_of("/\\");
  joined_rel.erase(0, first == std::string::npos ? joined_rel.size() : first);
  return std::string(base) + sep + joined_rel;
}

// The built-in kinds are tested before `sync`, so a scratch or notes workspace keeps its own kind
// even with sync set. Only the dedicated kind carries the project's folder.
SlotAgentWorkspace slot_agent_workspace(const Project& project) {
  const auto& workspace = project.workspace;
  if (workspace.builtin == WorkspaceBuiltin::Scratch) return {AgentWorkspaceKind::Common, std::nullopt};
  if (workspace.builtin == WorkspaceBuiltin::Notes) return {AgentWorkspaceKind::Notes, std::nullopt};
  if (workspace.sync) return {AgentWorkspaceKind::Dedicated, project.working_dir};
  return {AgentWorkspaceKind::Project, std::nullopt};
}

}  // namespace wendro
