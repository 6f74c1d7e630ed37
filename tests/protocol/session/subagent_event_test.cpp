// Subagent events: optional fields left out and the unit end.

#include "protocol/session/subagent_event.hpp"
#include "tests/protocol/record_cases.hpp"

namespace wendro::protocoltest {
namespace {

TEST(SessionSubagentEvent, OptionalFieldsLeftOutAndUnitEnd) {
  expect_rewrites<SessionSubagentEvent>({
      {R"({"kind":"spawned","tool_use_id":"t1","name":null})", R"({"kind":"spawned","tool_use_id":"t1","background":false})"},
      {R"(["spawned","t1","scout"])", R"({"kind":"spawned","tool_use_id":"t1","name":"scout","background":false})"},
      {R"({"kind":"spawned","tool_use_id":"t1","background":null})", "refused: invalid type: null, expected a boolean"},
      {R"(["spawned"])", "refused: invalid length 0, expected struct variant SessionSubagentEvent::Spawned with 5 elements"},
      {R"(["spawned","t1",null,null,null,true,1])", "refused: invalid length 6, expected 5 elements in sequence"},
      {R"({"kind":"returned","tool_use_id":"t1"})", "refused: missing field `failed`"},
      {R"(["returned","t1"])", "refused: invalid length 1, expected struct variant SessionSubagentEvent::Returned with 2 elements"},
      {R"(["started","a1"])", R"({"kind":"started","agent_id":"a1"})"},
      {R"({"kind":"messaged","to":"lead","text":"hi"})", R"({"kind":"messaged","to":"lead"})"},
      {R"({"kind":"ended","agent_id":"a1"})", R"({"kind":"ended"})"},
      {R"(["ended",1])", "refused: invalid length 1, expected 0 elements in sequence"},
      {R"({"kind":4,"name":"x"})", R"({"kind":"teammate_idle","name":"x"})"},
      {R"({"kind":7})", "refused: invalid value: integer `7`, expected variant index 0 <= i < 7"},
      {R"({"kind":"teammate-idle","name":"x"})",
       "refused: unknown variant `teammate-idle`, expected one of `spawned`, `returned`, `started`, `stopped`, "
       "`teammate_idle`, `messaged`, `ended`"},
  });
}

}  // namespace
}  // namespace wendro::protocoltest
