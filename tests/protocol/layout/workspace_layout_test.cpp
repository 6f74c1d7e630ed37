// Workspace layouts: the slot tree, readiness and restart, the update record, and older tags
// written back under the main names.

#include "protocol/layout/workspace_layout.hpp"
#include "tests/protocol/record_cases.hpp"

namespace wendro::protocoltest {
namespace {

TEST(Layout, TreeSlotsReadinessAndRestart) {
  // Serves as input and as expected output, which works because a slot's unset optional fields are
  // left out when written, not shown as null.
  const std::string slot = R"({"id":"$1","name":"s","kind":"shell"})";
  // In array form the tag comes first and the fields follow. A tag may also be a number by
  // position, so 1 is `leaf`. The ratio is a 32-bit float: 0.3 must come back as 0.3 and not with
  // the extra digits of its double value, and 1e39 overflows to infinity, which JSON cannot
  // express and which is written as null.
  expect_rewrites<LayoutNode>({
      {R"(["split","vertical",0.25,[{"type":"leaf","slot":)" + slot + "}]]",
       R"({"type":"split","direction":"vertical","ratio":0.25,"children":[{"type":"leaf","slot":)" + slot + "}]}"},
      {R"({"type":"split","direction":{"vertical":null},"ratio":0.3,"children":[]})",
       R"({"type":"split","direction":"vertical","ratio":0.3,"children":[]})"},
      {R"({"type":1,"slot":)" + slot + "}", R"({"type":"leaf","slot":)" + slot + "}"},
      {R"({"type":"split","direction":"horizontal","ratio":1e39,"children":[]})",
       R"({"type":"split","direction":"horizontal","ratio":null,"children":[]})"},
  });
  // The length in the `leaf` row is 0 because the tag is not counted. Reading checks form alone: a
  // split without children is accepted above, and the demand for exactly two belongs to
  // `validate_workspace_layouts`.
  expect_reads<LayoutNode>({
      {R"({"type":"split","direction":"vertical","children":[]})", "missing field `ratio`"},
      {R"({"type":"split","direction":"vertical","ratio":null,"children":[]})", "invalid type: null, expected f32"},
      {R"({"type":"split","direction":"Vertical","ratio":1,"children":[]})",
       "unknown variant `Vertical`, expected `horizontal` or `vertical`"},
      {R"({"type":"split","direction":{"vertical":null,"horizontal":null},"ratio":1,"children":[]})",
       "invalid value: map, expected map with a single key"},
      {R"({"type":"leaf"})", "missing field `slot`"},
      {R"(["leaf"])", "invalid length 0, expected struct variant LayoutNode::Leaf with 1 element"},
      {R"({"type":"pane"})", "unknown variant `pane`, expected `split` or `leaf`"},
      {R"({"type":"split","direction":"vertical","ratio":0.5,"children":[{"type":"leaf","slot":{"id":"$1"}}]})",
       "missing field `name`"},
  });
  // `max_restarts` beside `never` is ignored, and that restart and the empty `after` are then
  // dropped as defaults. `chat_id` is read as `agent_id` and written under that name. The second
  // row shows null accepted for `wait_for` and the restart keys put into a fixed order.
  expect_rewrites<LayoutSlot>({
      {R"({"id":"$1","name":"s","kind":"agent","restart":{"kind":"never","max_restarts":3},"after":[],)"
       R"("agent":{"provider":"claude","chat_id":"$2"}})",
       R"({"id":"$1","name":"s","kind":"agent","agent":{"provider":"claude","agent_id":"$2"}})"},
      {R"({"id":"$1","name":"s","kind":"shell","wait_for":null,"restart":{"kind":"on_failure","window_secs":600,)"
       R"("max_restarts":3}})",
       R"({"id":"$1","name":"s","kind":"shell","restart":{"kind":"on_failure","max_restarts":3,"window_secs":600}})"},
  });
  // Unlike `wait_for`, `restart` does not take null. 65536 is one above the largest u16. The ftp
  // address reads without error, since the http(s) rule is applied by
  // `validate_workspace_layouts`.
  expect_reads<LayoutSlot>({
      {R"({"id":"$1","name":"s","kind":"shell","restart":null})", "invalid type: null, expected internally tagged enum RestartPolicy"},
      {R"({"id":"$1","name":"s","kind":"shell","wait_for":{"kind":"port","port":65536}})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"id":"$1","name":"s","kind":"shell","wait_for":{"kind":"http","url":"ftp://x"}})", ""},
      {R"({"id":"$1","name":"s","kind":"shell","restart":{"kind":"on_failure","max_restarts":3}})",
       "missing field `window_secs`"},
      {R"({"id":"$1","name":"s","kind":"agent","agent":{"chat_id":"$2"}})", "missing field `provider`"},
      {R"({"id":"$1","name":"s","kind":"agent","agent":[]})",
       "invalid length 0, expected struct AgentSlot with 5 elements"},
  });
}

TEST(WorkspaceLayoutsUpdate, EveryKeyDefaulted) {
  const std::string layout = R"({"id":"$2","name":"l","tree":{"type":"leaf","slot":{"id":"$1","name":"s","kind":"shell"}}})";
  // `default_layout` is left out when it is null or absent, while the other two keys are always
  // written. The array form may stop early: with two elements given, `start_on_open` takes its
  // default of false.
  expect_rewrites<WorkspaceLayoutsUpdate>({
      {R"({})", R"({"layouts":[],"start_on_open":false})"},
      {R"([])", R"({"layouts":[],"start_on_open":false})"},
      {R"({"default_layout":null,"start_on_open":true})", R"({"layouts":[],"start_on_open":true})"},
      {"[[" + layout + R"(],"$2"])", R"({"layouts":[)" + layout + R"(],"default_layout":"$2","start_on_open":false})"},
  });
  // Null is refused for the two fields that have plain defaults, though `default_layout` accepts
  // it. An array longer than the three fields is refused, whereas a shorter one is filled up.
  expect_reads<WorkspaceLayoutsUpdate>({
      {R"({"layouts":null})", "invalid type: null, expected a sequence"},
      {R"({"start_on_open":null})", "invalid type: null, expected a boolean"},
      {R"({"layouts":[{"id":"$2","name":"l"}]})", "missing field `tree`"},
      {R"([[],null,false,1])", "invalid length 4, expected 3 elements in sequence"},
  });
}

TEST(LayoutSlotTarget, OlderTagWrittenBackAsTheMainOne) {
  // `chat` is read as another name for `agent`, so it also appears among the expected variants in
  // the refusal, but it is not written back. In the array form the id after the tag goes to that
  // variant's own key, here `session_id`.
  expect_rewrites<LayoutSlotTarget>({
      {R"({"kind":"chat","agent_id":"$1"})", R"({"kind":"agent","agent_id":"$1"})"},
      {R"(["session","$1"])", R"({"kind":"session","session_id":"$1"})"},
      {R"({"kind":"pane"})", "refused: unknown variant `pane`, expected one of `session`, `agent`, `chat`"},
  });
}

}  // namespace
}  // namespace wendro::protocoltest
