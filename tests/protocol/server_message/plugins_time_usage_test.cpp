// Plugin, time tracking and usage replies: keys written as null or left out, the source's tag
// forms, the optional keys an array may pass over or end before, counts and date-times.

#include "reply_cases.hpp"

namespace wendro::protocoltest {
namespace {

constexpr std::string_view kManifest = R"({"id":"p","name":"P","version":"1"})";

std::string finished(std::string_view rest) {
  return R"({"type":"plugin_command_finished","node_id":"n","plugin_id":"p","command_id":"c")" + std::string(rest) + "}";
}

TEST(PluginReplies, CommandsAndErrors) {
  expect_replies({
      {finished(R"(,"exit_code":-1,"output":"")"), ""},
      {finished(R"(,"exit_code":2147483647,"output":"")"), ""},
      {finished(R"(,"exit_code":2147483648,"output":"")"),
       "refused: invalid value: integer `2147483648`, expected i32"},
      {finished(R"(,"exit_code":3.0,"output":"")"), "refused: invalid type: floating point `3.0`, expected i32"},
      // `exit_code` is written as null; `toast` and `launch` are left out when absent.
      {finished(R"(,"output":"o","toast":null)"), finished(R"(,"exit_code":null,"output":"o")")},
      {finished(R"(,"exit_code":0,"output":"o","toast":{"message":"done"})"),
       finished(R"(,"exit_code":0,"output":"o","toast":{"message":"done","tone":"neutral"})")},
      {finished(R"(,"output":"o","toast":{"tone":"info"})"), "refused: missing field `message`"},
      {finished(R"(,"output":"o","launch":null,"launch":null)"), "refused: duplicate field `launch`"},
      {R"(["plugin_command_finished","n","p","c",null,"o"])", finished(R"(,"exit_code":null,"output":"o")")},
      {R"(["plugin_command_finished","n","p","c"])",
       "refused: invalid length 4, expected struct variant ServerMessage::PluginCommandFinished with 7 elements"},
      {R"(["plugin_command_finished","n","p","c",null])",
       "refused: invalid length 4, expected struct variant ServerMessage::PluginCommandFinished with 7 elements"},
      {R"(["plugin_command_finished","n","p","c",null,"o",null,null,1])",
       "refused: invalid length 8, expected 7 elements in sequence"},
      {R"({"type":"plugin_command_finished","node_id":"n","plugin_id":"p"})", "refused: missing field `command_id`"},
      {R"({"type":"plugin_error","message":"m","plugin_id":null})", R"({"type":"plugin_error","message":"m"})"},
      {R"(["plugin_error",null,"m"])", R"({"type":"plugin_error","message":"m"})"},
      {R"(["plugin_error","m"])", "refused: invalid length 1, expected struct variant ServerMessage::PluginError with 2 elements"},
      {R"(["plugin_error"])", "refused: invalid length 1, expected struct variant ServerMessage::PluginError with 2 elements"},
      {R"({"type":"plugin_view_rendered","node_id":"","plugin_id":"p","view_id":"v"})", "refused: missing field `reply`"},
      {R"({"type":"plugin_view_rendered","node_id":"","plugin_id":"p","view_id":"v","reply":null})",
       "refused: invalid type: null, expected struct PluginViewReply"},
      {R"({"type":"plugin_view_rendered","node_id":"","plugin_id":"p","view_id":"v","reply":{}})", ""},
  });
}

TEST(PluginReplies, InspectedSourcesAndListings) {
  const auto inspected = [](std::string_view source, std::string_view commit) {
    return R"({"type":"plugin_inspected","node_id":"n","source":)" + std::string(source) + std::string(commit) +
           R"(,"manifest":)" + std::string(kManifest) + R"(,"manifest_hash":"h"})";
  };
  const std::string local = R"({"kind":"local","path":"/p","node_id":"$1"})";
  expect_replies({
      {inspected(R"({"kind":"git","url":"u"})", R"(,"commit":null)"), inspected(R"({"kind":"git","url":"u"})", "")},
      {inspected(R"({"kind":"git","url":"u"})", R"(,"commit":7)"), "refused: invalid type: integer `7`, expected a string"},
      {inspected(R"({"path":"/p","node_id":"$1","kind":1})", ""), inspected(local, "")},
      {inspected(R"(["local","/p","$1"])", R"(,"commit":"abc")"), inspected(local, R"(,"commit":"abc")")},
      {inspected(R"({"kind":"Git","url":"u"})", ""), "refused: unknown variant `Git`, expected `git` or `local`"},
      {inspected(R"({"url":"u"})", ""), "refused: missing field `kind`"},
      {inspected(R"({"kind":2})", ""), "refused: invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {inspected(R"("git")", ""), "refused: invalid type: string \"git\", expected internally tagged enum PluginSource"},
      // A missing `commit` takes no value before the element count is judged.
      {R"(["plugin_inspected","n"])",
       "refused: invalid length 1, expected struct variant ServerMessage::PluginInspected with 5 elements"},
      {R"(["plugin_inspected","n",{"kind":"git","url":"u"}])",
       "refused: invalid length 3, expected struct variant ServerMessage::PluginInspected with 5 elements"},
      {R"({"type":"plugins","plugins":[]})", ""},
      {R"({"type":"plugin_removed","id":1})", "refused: invalid type: integer `1`, expected a string"},
      {R"({"type":"plugin_status","node_id":"a","node_id":"b","items":[]})", "refused: duplicate field `node_id`"},
      {R"({"type":"plugin_log","node_id":"n","plugin_id":"p","text":"t","x":[]})",
       R"({"type":"plugin_log","node_id":"n","plugin_id":"p","text":"t"})"},
      {R"(["plugin_log","n","p"])", "refused: invalid length 2, expected struct variant ServerMessage::PluginLog with 3 elements"},
      {R"(["plugin_log","n","p","t","u"])", "refused: invalid length 4, expected 3 elements in sequence"},
  });
}

TEST(TimeReplies, WindowsCountsAndTargets) {
  const auto data = [](std::string_view from) {
    return R"({"type":"time_data","from":)" + std::string(from) +
           R"(,"to":"2024-01-02T00:00:00Z","projects":[],"entries":[],"syncs":[]})";
  };
  expect_replies({
      {data(R"("2024-01-02T00:00:00+02:00")"), data(R"("2024-01-01T22:00:00Z")")},
      {data(R"("2024-01-01 22:00:00Z")"), data(R"("2024-01-01T22:00:00Z")")},
      {data(R"("2024-01-01T22:00:00.250Z")"), ""},
      {data(R"("2024-01-01")"), "refused: premature end of input"},
      {data(R"("2024-01-01T22:00:00")"), "refused: premature end of input"},
      {data("0"), "refused: invalid type: integer `0`, expected an RFC 3339 formatted date and time string"},
      {R"({"type":"time_data","from":"2024-01-01T22:00:00Z","to":"2024-01-01T22:00:00Z","projects":[],"entries":[]})",
       "refused: missing field `syncs`"},
      {R"({"type":"time_data","from":"2024-01-01T22:00:00Z","projects":[]})", "refused: missing field `to`"},
      {R"({"type":"time_data","from":"2024-01-01T22:00:00Z","to":"2024-01-01T22:00:00Z","projects":[],)"
       R"("entries":null,"syncs":[]})",
       "refused: invalid type: null, expected a sequence"},
      {R"({"type":"toggl_imported","entries":0,"projects":0,"skipped":4294967295})", ""},
      {R"({"type":"toggl_imported","entries":0,"projects":0,"skipped":4294967296})",
       "refused: invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"toggl_imported","entries":0,"projects":0,"skipped":-1})",
       "refused: invalid value: integer `-1`, expected u32"},
      {R"({"type":"toggl_imported","entries":0,"projects":0,"skipped":2.0})",
       "refused: invalid type: floating point `2.0`, expected u32"},
      {R"({"type":"time_tasks","target":"p/c","request_id":"q","tasks":[]})", ""},
      {R"({"type":"time_sync_run","target":"nosep","summary":{"synced":0,"failed":0,"skipped":0,"pulled":0}})", ""},
      {R"(["time_connectors",[]])",
       "refused: invalid length 1, expected struct variant ServerMessage::TimeConnectors with 2 elements"},
      {R"({"type":"time_project_saved","project":{"id":"$1"}})", "refused: missing field `name`"},
  });
}

TEST(TimeReplies, ErrorRequestIdLeftOut) {
  expect_replies({
      {R"({"type":"time_error","message":"m"})", ""},
      {R"({"type":"time_error","message":"m","request_id":null})", R"({"type":"time_error","message":"m"})"},
      {R"(["time_error","m"])", R"({"type":"time_error","message":"m"})"},
      {R"(["time_error","m",null])", R"({"type":"time_error","message":"m"})"},
      {R"(["time_error","m","q"])", R"({"type":"time_error","message":"m","request_id":"q"})"},
      {R"(["time_error","m",null,1])", "refused: invalid length 3, expected 2 elements in sequence"},
      {R"({"type":"time_error","message":"m","request_id":null,"request_id":"q"})",
       "refused: duplicate field `request_id`"},
  });
}

TEST(UsageReplies, ListsAndTheRequestId) {
  expect_replies({
      {R"({"type":"usage_stats","rows":[],"activity":[],"limits":[],"missing_nodes":[],"request_id":"u"})", ""},
      {R"({"type":"usage_stats","rows":[],"activity":[],"limits":[],"missing_nodes":null,"request_id":"u"})",
       "refused: invalid type: null, expected a sequence"},
      {R"({"type":"usage_stats","rows":[],"activity":[],"limits":[],"missing_nodes":[]})",
       "refused: missing field `request_id`"},
      {R"({"type":"usage_stats","rows":[],"activity":[],"limits":[],"missing_nodes":["$1","n"],"request_id":"u"})",
       "refused: UUID parsing failed: invalid character: found `n` at 0"},
      {R"(["usage_stats",[],[],[],[]])",
       "refused: invalid length 4, expected struct variant ServerMessage::UsageStats with 5 elements"},
      {R"({"type":"usage_rows"})", "refused: missing field `rows`"},
      {R"({"type":"usage_error","message":"m"})", ""},
      {R"({"type":"usage_error","message":"m","request_id":null})", R"({"type":"usage_error","message":"m"})"},
      {R"(["usage_error","m"])", R"({"type":"usage_error","message":"m"})"},
      {R"(["usage_error"])", "refused: invalid length 0, expected struct variant ServerMessage::UsageError with 2 elements"},
      {R"(["usage_error","m","u",1])", "refused: invalid length 3, expected 2 elements in sequence"},
  });
}

}  // namespace
}  // namespace wendro::protocoltest
