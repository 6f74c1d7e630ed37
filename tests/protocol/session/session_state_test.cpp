// Session snapshots, stalls, processes and resize statuses: array forms, required fields and
// what the writer leaves out.

#include "protocol/session/pty_resize_status.hpp"
#include "protocol/session/process.hpp"
#include "protocol/session/snapshot.hpp"
#include "protocol/session/stall.hpp"
#include "tests/protocol/record_cases.hpp"

namespace wendro::protocoltest {
namespace {

TEST(SessionSnapshot, ArrayFormOfTwoToFourElements) {
  const std::string info =
      R"({"id":"$1","name":null,"mode":"pty","working_dir":"/w","model":null,"created_at":"2024-01-02T03:04:05Z",)"
      R"("last_active":"2024-01-02T03:04:05Z","attached_clients":0})";
  expect_reads<SessionSnapshot>({
      {"[" + info + ",[]]", ""},
      {"[" + info + ",[],null,3]", ""},
      {"[" + info + "]", "invalid length 1, expected struct SessionSnapshot with 4 elements"},
      {"{\"info\":" + info + "}", "missing field `output_history`"},
      {"{\"info\":" + info + R"(,"output_history":[],"generation":null})", "invalid type: null, expected u64"},
  });
}

TEST(SessionSnapshot, OwnerLeftOutWhenNone) {
  const std::string info =
      R"({"id":"$1","name":null,"mode":"pty","working_dir":"/w","model":null,"created_at":"2024-01-02T03:04:05Z",)"
      R"("last_active":"2024-01-02T03:04:05Z","attached_clients":0,"kind":{"type":"claude"},"provider":"claude",)"
      R"("hidden":false,"is_team_leader":false,"agent_working":false,"agent_done":false,"agent_running":false,)"
      R"("awaiting_input":false})";
  expect_rewrites<SessionSnapshot>({
      {"[" + info + ",[]]", R"({"info":)" + info + R"(,"output_history":[],"generation":0})"},
      {"[" + info + R"(,["a"],null,3])", R"({"info":)" + info + R"(,"output_history":["a"],"generation":3})"},
      {"[" + info + R"(,[],"$2",3])", R"({"info":)" + info + R"(,"output_history":[],"node_id":"$2","generation":3})"},
  });
}

TEST(SessionStall, LastOutputMayBeLeftOffTheArray) {
  // The time of the last output is the only optional element before the required ones: an
  // array that stops after the input time is short at the detection time, not at it.
  expect_reads<SessionStall>({
      {R"(["2024-01-02T03:04:05Z",null,"2024-01-02T03:04:06Z",2])", ""},
      {R"(["2024-01-02T03:04:05Z"])", "invalid length 2, expected struct SessionStall with 5 elements"},
      {R"(["2024-01-02T03:04:05Z",null,"2024-01-02T03:04:06Z"])",
       "invalid length 3, expected struct SessionStall with 5 elements"},
      {R"({"input_at":"2024-01-02T03:04:05Z","detected_at":"2024-01-02T03:04:06Z"})",
       "missing field `unanswered_inputs`"},
      {R"({"input_at":"2024-01-02T03:04:05Z","detected_at":"2024-01-02T03:04:06Z","unanswered_inputs":1,)"
       R"("processes":null})",
       "invalid type: null, expected a sequence"},
  });
  expect_rewrites<SessionStall>({
      {R"({"input_at":"2024-01-02T03:04:05Z","last_output_at":null,"detected_at":"2024-01-02T03:04:06Z",)"
       R"("unanswered_inputs":1,"processes":[]})",
       R"({"input_at":"2024-01-02T03:04:05Z","detected_at":"2024-01-02T03:04:06Z","unanswered_inputs":1})"},
      {R"(["2024-01-02T03:04:05Z","2024-01-02T03:04:04Z","2024-01-02T03:04:06Z",1,[[7,null,"sh"]]])",
       R"({"input_at":"2024-01-02T03:04:05Z","last_output_at":"2024-01-02T03:04:04Z",)"
       R"("detected_at":"2024-01-02T03:04:06Z","unanswered_inputs":1,"processes":[{"pid":7,"name":"sh"}]})"},
  });
  expect_reads<StalledProcess>({
      {R"([7])", "invalid length 2, expected struct StalledProcess with 5 elements"},
      {R"([7,1,"sh"])", ""},
  });
}

TEST(SessionProcess, BothFieldsRequired) {
  expect_rewrites<SessionProcess>({
      {R"({"agent_started":true,"command":"npm run dev","pid":4})", R"({"command":"npm run dev","agent_started":true})"},
      {R"(["make",false])", R"({"command":"make","agent_started":false})"},
  });
  expect_reads<SessionProcess>({
      {R"({"command":"make"})", "missing field `agent_started`"},
      {R"({"command":"make","agent_started":null})", "invalid type: null, expected a boolean"},
      {R"(["make"])", "invalid length 1, expected struct SessionProcess with 2 elements"},
  });
}

TEST(PtyResizeStatus, ExactTextsOnly) {
  expect_rewrites<PtyResizeStatus>({
      {R"("not_owner")", R"("not_owner")"},
      {R"({"failed":null})", R"("failed")"},
      {R"("not-found")",
       "refused: unknown variant `not-found`, expected one of `applied`, `unchanged`, `not_owner`, `not_found`, "
       "`failed`"},
      {R"("Applied")",
       "refused: unknown variant `Applied`, expected one of `applied`, `unchanged`, `not_owner`, `not_found`, "
       "`failed`"},
  });
}

}  // namespace
}  // namespace wendro::protocoltest
