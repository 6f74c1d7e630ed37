// What a workspace open reports: the slots in layout order whatever order the waves finished
// in, and the JSON the workspace open tool returns.

#include <gtest/gtest.h>

#include "protocol/layout/workspace_open_result.hpp"
#include "util/json/writer.hpp"

namespace wendro {
namespace {

// Checks that the outcomes of a workspace open, keyed by slot id, come out as a list in the order
// of the layout's slots, and that the result has a fixed JSON text. The helpers build slots from
// small numbers: id(13) ends in 000000000013, and the same number gives the same id wherever it is
// used. The ids are parsed from upper case while the JSON expects lower case.
Uuid id(int n) { return *Uuid::parse(fmt::format("ABCDEF00-0000-4000-8000-{:012}", n)); }

LayoutSlot slot(int n, std::string name, SlotKind kind) {
  LayoutSlot s;
  s.id = id(n);
  s.name = std::move(name);
  s.kind = kind;
  return s;
}

TEST(WorkspaceOpenResult, SlotsInLayoutOrderAndTheirJson) {
  const std::vector<LayoutSlot> slots = {slot(1, "api", SlotKind::Shell), slot(2, "lead", SlotKind::Agent),
                                         slot(3, "db", SlotKind::Ssh)};
  // Finished third, first, second; an entry of no slot stays behind.
  std::map<Uuid, SlotOutcome> outcomes;
  outcomes[id(3)] = {SlotAction::started, id(13)};
  outcomes[id(1)] = {SlotAction::reused, id(11)};
  outcomes[id(2)] = {SlotAction::started, id(12)};
  outcomes[id(9)] = {SlotAction::started, id(19)};
  // Each matched entry is taken out of the map, so of the four outcomes only id(9), which belongs
  // to no slot, remains.
  auto opened = collect_opened_slots(slots, outcomes);
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[0].name, "api");
  EXPECT_EQ(opened[1].name, "lead");
  EXPECT_EQ(opened[2].name, "db");
  EXPECT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(outcomes.contains(id(9)));

  // In the JSON, `id` is the outcome's id(11) and `slot_id` the layout's id(1).
  WorkspaceOpenResult result{.workspace_id = id(20), .workspace = "web", .layout_id = id(21), .layout = "dev",
                             .slots = {opened[0]}};
  EXPECT_EQ(json::to_compact(workspace_open_result_json(result)),
            R"({"layout":"dev","layout_id":"abcdef00-0000-4000-8000-000000000021","slots":[{"action":"reused",)"
            R"("id":"abcdef00-0000-4000-8000-000000000011","kind":"shell","name":"api",)"
            R"("slot_id":"abcdef00-0000-4000-8000-000000000001"}],"workspace":"web",)"
            R"("workspace_id":"abcdef00-0000-4000-8000-000000000020"})");
  // With no slots the key must still be written, as an empty array.
  result.slots.clear();
  EXPECT_NE(json::to_compact(workspace_open_result_json(result)).find(R"("slots":[])"), std::string::npos);
}

TEST(WorkspaceOpenResult, ALaterSlotOfTheSameIdReplacesTheEarlierInTheIndex) {
  auto index = index_layout_slots({slot(1, "first", SlotKind::Shell), slot(1, "second", SlotKind::Command)});
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index.at(id(1)).name, "second");
}

}  // namespace
}  // namespace wendro
