/*
 * Carries the per-slot results of opening a layout from the outcome map to JSON. Slots are first
 * indexed by id; later their outcomes are drained from the map into a list in slot order, which
 * the JSON functions then render.
 */
#include "protocol/layout/workspace_open_result.hpp"

#include <algorithm>

#include "protocol/rec/rec.hpp"

namespace wendro {

namespace {

// Callers may list members in any order; keys compare bytewise, so "layout" lands before
// "layout_id".
json::Value sorted(json::Object object) {
  std::sort(object.begin(), object.end(), [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
  return json::Value(std::move(object));
}

}  // namespace

std::map<Uuid, LayoutSlot> index_layout_slots(const std::vector<LayoutSlot>& slots) {
  std::map<Uuid, LayoutSlot> index;
  for (const auto& s : slots) index.insert_or_assign(s.id, s);
  return index;
}

std::vector<OpenedSlot> collect_opened_slots(const std::vector<LayoutSlot>& slots,
                                             std::map<Uuid, SlotOutcome>& outcomes) {
  std::vector<OpenedSlot> opened;
  opened.reserve(slots.size());
  for (const auto& s : slots) {
    // Extracting removes the entry, so a second slot with the same id finds nothing and falls back
    // to the default outcome.
    auto node = outcomes.extract(s.id);
    // The waves give every slot an outcome; a slot without one is reported as started with a nil id.
    const SlotOutcome outcome = node.empty() ? SlotOutcome{} : node.mapped();
    opened.push_back(OpenedSlot{.name = s.name, .slot_id = s.id, .action = outcome.action, .id = outcome.id, .kind = s.kind});
  }
  return opened;
}

json::Value opened_slot_json(const OpenedSlot& slot) {
  return sorted({{"slot_id", json::Value(slot.slot_id.to_string())},
                 {"name", json::Value(slot.name)},
                 {"kind", rec::to_value(slot.kind)},
                 {"action", json::Value(slot.action == SlotAction::started ? "started" : "reused")},
                 {"id", json::Value(slot.id.to_string())}});
}

json::Value workspace_open_result_json(const WorkspaceOpenResult& result) {
  json::Array slots;
  // Only object keys get sorted; the array keeps the order of the result's slots.
  for (const auto& s : result.slots) slots.push_back(opened_slot_json(s));
  return sorted({{"workspace_id", json::Value(result.workspace_id.to_string())},
                 {"workspace", json::Value(result.workspace)},
                 {"layout_id", json::Value(result.layout_id.to_string())},
                 {"layout", json::Value(result.layout)},
                 {"slots", json::Value(std::move(slots))}});
}

}  // namespace wendro
