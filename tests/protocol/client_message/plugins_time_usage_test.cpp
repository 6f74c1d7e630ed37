// Plugin, time tracking and usage requests: keys left out when absent or empty, defaults, the
// nested source and command target, instants read in any offset, and the Toggl token hidden.

#include "support.hpp"

namespace wendro::clientmsgtest {
namespace {

const std::string kIdText(kId);

// Shows which plugin fields are filled in and which are left out. An absent target becomes an
// empty object, but null is refused for it, and empty params vanish from the output.
TEST(PluginTimeUsageRequests, Plugins) {
  // Params come back sorted by key, so z then a is written as a then z, and they follow node_id
  // whatever their place in the input. The node_id inside a local source is separate from the one
  // on the request, which stays null. For get_plugin_status an array holding just the type name is
  // enough, since its single field is optional; plugin_view_action is refused with 3 of 5 values.
  expect_cases({
      {R"(["list_plugins",1])", "refused: invalid length 1, expected 0 elements in sequence"},
      {R"(["get_plugin_status"])", R"({"type":"get_plugin_status","node_id":null})"},
      {R"(["get_plugin_status",null,null])", "refused: invalid length 2, expected 1 element in sequence"},
      {R"(["inspect_plugin",{"kind":"local","path":"/p","node_id":")" + kIdText + R"("}])",
       R"({"type":"inspect_plugin","source":{"kind":"local","path":"/p","node_id":")" + kIdText + R"("},"node_id":null})"},
      {R"(["inspect_plugin"])",
       "refused: invalid length 0, expected struct variant ClientMessage::InspectPlugin with 3 elements"},
      {R"({"type":"inspect_plugin","source":{"kind":"svn"}})", "refused: unknown variant `svn`, expected `git` or `local`"},
      {R"(["plugin_view_action","p","v",null])",
       "refused: invalid length 3, expected struct variant ClientMessage::PluginViewAction with 5 elements"},
      {R"({"type":"render_plugin_view","plugin_id":"p","view_id":"v","params":{}})",
       R"({"type":"render_plugin_view","plugin_id":"p","view_id":"v","node_id":null})"},
      {R"({"type":"render_plugin_view","plugin_id":"p","view_id":"v","params":{"z":"1","a":"2"}})",
       R"({"type":"render_plugin_view","plugin_id":"p","view_id":"v","node_id":null,"params":{"a":"2","z":"1"}})"},
      {R"({"type":"render_plugin_view","plugin_id":"p","view_id":"v","params":{"a":5}})",
       "refused: invalid type: integer `5`, expected a string"},
      {R"({"type":"run_plugin_command","plugin_id":"p","command_id":"c"})",
       R"({"type":"run_plugin_command","plugin_id":"p","command_id":"c","node_id":null,"target":{}})"},
      {R"({"type":"run_plugin_command","plugin_id":"p","command_id":"c","target":null})",
       "refused: invalid type: null, expected struct PluginCommandTarget"},
      {R"({"type":"remove_plugin","id":""})", ""},
  });
}

// Covers lists that disappear when empty, instants given with an offset, and required fields.
// Empty tags and links are left out of the output, yet null tags are refused, so a client with
// nothing to send must omit the key or send [].
TEST(PluginTimeUsageRequests, TimeTracking) {
  // Converting to UTC can change the date: midnight on 1 May at +02:00 is written as 22:00Z on 30
  // April. Instants must be RFC 3339 strings, so the number 1 is refused. A limit has no default
  // and must be whole, which rules out 100.5. The short import_toggl array stops after from,
  // giving 2 of 7 values.
  expect_cases({
      {R"({"type":"start_timer"})", R"({"type":"start_timer","description":""})"},
      {R"(["start_timer","d"])", R"({"type":"start_timer","description":"d"})"},
      {R"({"type":"start_timer","description":"d","tags":[],"links":[]})", R"({"type":"start_timer","description":"d"})"},
      {R"({"type":"start_timer","tags":null})", "refused: invalid type: null, expected a sequence"},
      {R"({"type":"list_time_data","from":"2026-10-19T02:00:00+02:00","to":"2026-10-20T00:00:00Z"})",
       R"({"type":"list_time_data","from":"2026-10-19T00:00:00Z","to":"2026-10-20T00:00:00Z"})"},
      {R"({"type":"list_time_data","from":1,"to":"2026-10-20T00:00:00Z"})",
       "refused: invalid type: integer `1`, expected an RFC 3339 formatted date and time string"},
      {R"({"type":"list_time_sync_log","target":"p/c"})", "refused: missing field `limit`"},
      {R"({"type":"list_time_sync_log","target":"p/c","limit":100.5})", "refused: invalid type: floating point `100.5`, expected u32"},
      {R"({"type":"sync_time_connector","target":{}})", "refused: invalid type: map, expected a string"},
      {R"({"type":"search_time_tasks","target":"p/c","query":"q"})", "refused: missing field `request_id`"},
      {R"({"type":"import_toggl","api_token":"t","from":"2024-05-01T00:00:00+02:00","to":"2024-05-02T00:00:00Z"})",
       R"({"type":"import_toggl","api_token":"t","from":"2024-04-30T22:00:00Z","to":"2024-05-02T00:00:00Z"})"},
      {R"(["import_toggl","t","2024-05-01T00:00:00Z"])",
       "refused: invalid length 2, expected struct variant ClientMessage::ImportToggl with 7 elements"},
  });
  // The debug form masks api_token, which the JSON written back in the table above still contains.
  // It also shows the four unset optional fields as None, where the JSON leaves them out.
  EXPECT_EQ(debug_of(R"({"type":"import_toggl","api_token":"s3cret","from":"2024-05-01T00:00:00Z","to":"2024-05-02T00:00:00Z"})"),
            "ImportToggl { api_token: <redacted>, from: 2024-05-01T00:00:00Z, to: 2024-05-02T00:00:00Z, owner: None, "
            "work_item_account: None, work_item_org: None, connector: None }");
}

// Bounds are signed 64-bit integers, and neither "60" nor 60.0 is converted to one. The table also
// fixes what happens to a type that is not recognised.
TEST(PluginTimeUsageRequests, Usage) {
  // With three positional values collect_usage would be complete, so a fourth is too many, while
  // get_usage_stats has four fields and is refused with three. Granularity names are matched by
  // case, so "Hour" fails. An unrecognised type is not an error: it is read as the unknown
  // request, and its other keys, such as x, are dropped.
  expect_cases({
      {R"({"type":"get_usage_stats","from":-60,"to":0,"granularity":"hour","request_id":"r"})", ""},
      {R"({"type":"get_usage_stats","from":"60","to":0,"granularity":"hour","request_id":"r"})",
       "refused: invalid type: string \"60\", expected i64"},
      {R"({"type":"get_usage_stats","from":60.0,"to":0,"granularity":"hour","request_id":"r"})",
       "refused: invalid type: floating point `60.0`, expected i64"},
      {R"({"type":"collect_usage","from":0,"to":1})", "refused: missing field `granularity`"},
      {R"({"type":"collect_usage","from":0,"to":1,"granularity":"Hour"})",
       "refused: unknown variant `Hour`, expected one of `minute`, `five_minutes`, `fifteen_minutes`, `hour`, `day`"},
      {R"(["get_usage_stats",0,1,"day"])",
       "refused: invalid length 3, expected struct variant ClientMessage::GetUsageStats with 4 elements"},
      {R"(["collect_usage",0,1,"day",1])", "refused: invalid length 4, expected 3 elements in sequence"},
      {R"({"type":"unknown"})", ""},
      {R"({"type":"no_such_kind","x":1})", R"({"type":"unknown"})"},
  });
  // The name that was sent is not kept, so the debug form cannot tell one unrecognised type from
  // another.
  EXPECT_EQ(debug_of(R"({"type":"no_such_kind"})"), "Unknown");
}

}  // namespace
}  // namespace wendro::clientmsgtest
