#pragma once
// What opening a workspace's layout did for each slot, as the client reports it: the slot
// index built before the waves, the outcomes collected in layout order after them, and the
// JSON form the workspace open tool returns. The daemon neither sends nor reads these.

#include <map>
#include <string>
#include <vector>

#include "protocol/layout/workspace_layout.hpp"
#include "util/json/value.hpp"
#include "util/uuid.hpp"

namespace wendro {

enum class SlotAction { started, reused };

// What the waves recorded for one slot: the action and the session or agent serving it.
struct SlotOutcome {
  SlotAction action = SlotAction::started;
  Uuid id;
};

struct OpenedSlot {
  std::string name;
  Uuid slot_id;
  SlotAction action = SlotAction::started;
  Uuid id;
  SlotKind kind{};
};

struct WorkspaceOpenResult {
  Uuid workspace_id;
  std::string workspace;
  Uuid layout_id;
  std::string layout;
  std::vector<OpenedSlot> slots;  // in layout order
};

// The slots by id, in layout order; a later slot with the same id replaces the earlier.
std::map<Uuid, LayoutSlot> index_layout_slots(const std::vector<LayoutSlot>& slots);
// One entry per slot, in layout order, each taken out of `outcomes`; entries of no slot stay.
// Every slot must have an outcome (the waves record one for each).
std::vector<OpenedSlot> collect_opened_slots(const std::vector<LayoutSlot>& slots,
                                             std::map<Uuid, SlotOutcome>& outcomes);

json::Value opened_slot_json(const OpenedSlot& slot);
// The keys "layout", "layout_id", "slots", "workspace", "workspace_id" (sorted, as every
// object the client builds).
json::Value workspace_open_result_json(const WorkspaceOpenResult& result);

}  // namespace wendro
