// Plugin manifests (which refuse keys they do not name), sources, node states, command
// targets and launches, and the view documents a plugin answers with: defaults, array-form
// positions, enumeration names and the keys the written form leaves out.

#include <fmt/format.h>

#include "protocol/plugin/plugin_manifest.hpp"
#include "protocol/plugin/plugin_record.hpp"
#include "protocol/plugin/plugin_view.hpp"
#include "tests/protocol/record_refusals.hpp"

namespace wendro::recordtest {
namespace {

// Reads small JSON texts into plugin records and compares the values, the written form or the
// exact words of the refusal. read_ok supplies a record for checks on its fields and output, while
// refusal and expect_cases compare refusal texts, and the last test puts the larger records
// through a sample file. Many cases use the array form, where a value's position decides its
// field, so reordering fields breaks them. The constant holds a manifest's required keys without
// braces, so that a test can wrap it or add the one key it is about.
constexpr const char* kManifest = R"("id":"p","name":"P","version":"1")";

TEST(PluginManifest, Keys) {
  // A null is fine for mcp, which is optional. The description may be empty or left out, but a
  // null for it is refused in the cases below.
  PluginManifest m = read_ok<PluginManifest>(object_of(kManifest, R"("description":"","mcp":null)"));
  EXPECT_FALSE(m.mcp || m.min_wendro);
  // Only the three required keys are written back: the empty description, the unset options and
  // the empty lists are all left out.
  EXPECT_EQ(rec::to_json(m), object_of(kManifest, ""));
  // Each case adds one key to a valid manifest, so the refusal can come from nothing else. Having
  // a default does not make a key nullable: views, description and placement may be left out but
  // not set to null. An enumeration value may also be a map with a single key, but the value under
  // that key must be a unit, so {"time":3} is refused for its 3.
  const Case cases[] = {
      {R"("homepage":"x")",
       "unknown field `homepage`, expected one of `id`, `name`, `version`, `description`, `min_wendro`, `views`, "
       "`hooks`, `mcp`, `commands`, `time_connectors`, `accounts`"},
      {R"("views":[{"id":"v","title":"t","run":[],"homepage":"x"}])", ""},
      {R"("views":[{"id":"v","title":"t"}])", "missing field `run`"},
      {R"("views":null)", "invalid type: null, expected a sequence"},
      {R"("description":null)", "invalid type: null, expected a string"},
      {R"("views":[{"id":"v","title":"t","run":[],"placement":null}])", "invalid type: null, expected string or map"},
      {R"("views":[{"id":"v","title":"t","run":[],"placement":{"time":3}}])", "invalid type: integer `3`, expected unit"},
      {R"("hooks":[{"event":"session_started","run":["x"]}])",
       "unknown variant `session_started`, expected one of `session.started`, `session.exited`, `agent.idle`, "
       "`agent.working`, `chat.turn_completed`, `task.run_finished`"},
      {R"("commands":[{"id":"c","title":"t","context":"global","run":[],"mode":"foreground"}])",
       "unknown variant `foreground`, expected `background` or `session`"},
      {R"("mcp":{"run":["s"],"env":{"K":1}})", "invalid type: integer `1`, expected a string"},
      {R"("accounts":["azure_devops","azure_devops"])", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal<PluginManifest>(object_of(kManifest, c.input)), c.refusal) << c.input;
  // Gives just the three required values by position: id, name, version.
  EXPECT_EQ(refusal<PluginManifest>(R"(["p","P","1"])"), "");
}

TEST(PluginManifest, PartsDefaultsAndWrittenForm) {
  PluginViewDef view = read_ok<PluginViewDef>(R"({"id":"v","title":"t","run":["r"]})");
  // Sidebar is the default placement, and the next line shows that the default is not written. Any
  // reader of the written form has to supply it again.
  EXPECT_EQ(view.placement, PluginViewPlacement::Sidebar);
  EXPECT_EQ(rec::to_json(view), R"({"id":"v","title":"t","run":["r"]})");
  view.placement = PluginViewPlacement::Status;
  EXPECT_EQ(rec::to_json(view), R"({"id":"v","title":"t","placement":"status","run":["r"]})");
  // The number in the refusal is the position where reading stopped, not the length of the array.
  // Two values are given, positions 2 and 3 fall back to their defaults, and position 4 is run,
  // which is required, hence length 4.
  EXPECT_EQ(refusal<PluginViewDef>(R"(["v","t"])"), "invalid length 4, expected struct PluginViewDef with 5 elements");
  // With too many values the number is the full length instead: six given, five expected.
  EXPECT_EQ(refusal<PluginViewDef>(R"(["v","t",null,"time",[],1])"), "invalid length 6, expected 5 elements in sequence");
  // Context at position 2 is required here, so reading stops at once and the refusal says 2.
  EXPECT_EQ(refusal<PluginCommandDef>(R"(["c","t"])"), "invalid length 2, expected struct PluginCommandDef with 5 elements");
  // The fifth value, mode, may be missing. Its default is written out, unlike the default
  // placement of a view.
  EXPECT_EQ(rec::to_json(read_ok<PluginCommandDef>(R"(["c","t","node",[]])")),
            R"({"id":"c","title":"t","context":"node","run":[],"mode":"background"})");
  EXPECT_EQ(rec::to_json(read_ok<PluginMcpDef>(R"({"run":["s"],"env":{}})")), R"({"run":["s"]})");
  // A key given twice in a map is not refused, and the last value wins. A field given twice in a
  // block is refused, as the kv case further down shows.
  PluginMcpDef mcp = read_ok<PluginMcpDef>(R"({"run":[],"env":{"TOKEN":"a","TOKEN":"b"}})");
  EXPECT_EQ(mcp.env.at("TOKEN"), "b");
  // The whole map is redacted, names included, so not even TOKEN appears in the debug form.
  EXPECT_EQ(rec::debug(mcp), "PluginMcpDef { run: [], env: <redacted> }");
  EXPECT_EQ(rec::to_json(read_ok<PluginTimeConnectorDef>(R"({"id":"c","name":"n","run":[]})")),
            R"({"id":"c","name":"n","run":[],"search":false,"pull":false})");
  // The debug form uses the enumerator's name and JSON uses the event's own name. The two differ
  // by more than case here, so neither can be derived from the other.
  EXPECT_EQ(rec::debug(PluginEvent::AgentTurnCompleted), "AgentTurnCompleted");
  EXPECT_EQ(rec::to_json(PluginEvent::AgentTurnCompleted), R"("chat.turn_completed")");
}

TEST(PluginRecord, Fields) {
  // Doubled braces are literal braces for fmt, so {{{}}} puts the manifest keys inside an object.
  // The closing brace of the record is left off so that each case can add its own keys, among them
  // the required enabled.
  const std::string record = fmt::format(R"({{"id":"p","source":{{"kind":"git","url":"u"}},"manifest":{{{}}},)"
                                         R"("manifest_hash":"sha256:00","created_at":"2024-01-02T03:04:05Z",)"
                                         R"("updated_at":"2024-01-02T03:04:05Z")",
                                         kManifest);
  PluginRecord r = read_ok<PluginRecord>(record + R"(,"enabled":true})");
  EXPECT_TRUE(r.applies_to.users.empty() && r.run_as_users.empty() && !r.removed && !r.commit);
  const std::string written = rec::to_json(r);
  // Unlike the manifest's empty parts, an empty applies_to and a false removed are written out.
  EXPECT_NE(written.find(R"("enabled":true,"applies_to":{},"removed":false)"), std::string::npos) << written;
  // The c_str pointers refer to temporary strings that live until this call ends. Moving the cases
  // into a named array would leave the pointers dangling. In the last case two values are given
  // but the refusal says 3, because position 2 may be missing and position 3 may not.
  expect_cases<PluginRecord>({
      {(record + "}").c_str(), "missing field `enabled`"},
      {(record + R"(,"enabled":true,"removed":null})").c_str(), "invalid type: null, expected a boolean"},
      {(record + R"(,"enabled":true,"applies_to":null})").c_str(), "invalid type: null, expected struct AgentApplicability"},
      {(record + R"(,"enabled":true,"run_as_users":{"n":"a","n":"b"}})").c_str(), ""},
      {R"(["p",{"kind":"git","url":"u"}])", "invalid length 3, expected struct PluginRecord with 11 elements"},
  });
  // The manifest inside a record refuses keys it does not name, too.
  std::string extra = record + R"(,"enabled":true})";
  // 13 is the length of the replaced text "version":"1". The first match lies inside the manifest,
  // so the extra key lands there and not in the record around it.
  extra.replace(extra.find(R"("version":"1")"), 13, R"("version":"1","x":1)");
  // The first 28 characters end just after "expected ", which leaves the list of known keys out of
  // the comparison.
  EXPECT_EQ(refusal<PluginRecord>(extra).substr(0, 28), "unknown field `x`, expected ");
}

TEST(PluginRecordParts, Fields) {
  // A variant can be given by index as well as by name: 1 is local, as git comes first. Object and
  // array form must give equal values.
  EXPECT_EQ(read_ok<PluginSource>(fmt::format(R"({{"kind":1,"path":"/p","node_id":"{}"}})", kId)),
            read_ok<PluginSource>(fmt::format(R"(["local","/p","{}"])", kId)));
  // Variant names must match in case, and an index must be below 2. In the array form the tag is
  // not counted, so ["local","/p"] has length 1 of the 2 that Local needs.
  expect_cases<PluginSource>({
      {R"({"url":"u"})", "missing field `kind`"},
      {R"({"kind":2})", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"({"kind":"Git","url":"u"})", "unknown variant `Git`, expected `git` or `local`"},
      {R"({"kind":"local","path":"/p"})", "missing field `node_id`"},
      {R"(["local","/p"])", "invalid length 1, expected struct variant PluginSource::Local with 2 elements"},
      {fmt::format(R"({{"kind":"git","url":"u","path":"/p","node_id":"{}"}})", kId).c_str(), ""},
  });
  PluginNodeStatus s = read_ok<PluginNodeStatus>(R"({"plugin_id":"p","state":"ready"})");
  // The three hook counters are written as 0 even though the input did not have them.
  EXPECT_EQ(rec::to_json(s), R"({"plugin_id":"p","state":"ready","hook_runs":0,"hook_failures":0,"hook_dropped":0})");
  // A negative count is refused instead of wrapping round to a huge unsigned value.
  expect_cases<PluginNodeStatus>({
      {R"({"plugin_id":"p","state":"ready","hook_runs":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"plugin_id":"p","state":"broken"})",
       "unknown variant `broken`, expected one of `ready`, `disabled`, `failed`, `not_targeted`"},
  });
  // All three positions may be missing, so an empty array gives the default target. A null in
  // place of the whole record is still refused below.
  EXPECT_EQ(read_ok<PluginCommandTarget>("[]"), PluginCommandTarget{});
  EXPECT_EQ(rec::to_json(read_ok<PluginCommandTarget>("{}")), "{}");
  expect_cases<PluginCommandTarget>({
      {"null", "invalid type: null, expected struct PluginCommandTarget"},
      {"[null,null,null,null]", "invalid length 4, expected 3 elements in sequence"},
  });
  // Three values are given but the refusal says 4: position 3 may be missing, position 4 may not.
  expect_cases<PluginSessionLaunch>({
      {R"(["sh",[],"/w"])", "invalid length 4, expected struct PluginSessionLaunch with 5 elements"},
      {R"({"command":"sh","arguments":"-l","working_dir":"/w","name":"n"})",
       "invalid type: string \"-l\", expected a sequence"},
  });
}

TEST(PluginView, ItemsAndToast) {
  PluginButton b = read_ok<PluginButton>(R"(["Go","go"])");
  // A button ignores a key it does not know, here id, where a manifest refuses one at its top
  // level.
  EXPECT_EQ(b, read_ok<PluginButton>(R"({"label":"Go","action":"go","id":"skipped"})"));
  EXPECT_EQ(rec::to_json(b), R"({"label":"Go","action":"go","tone":"neutral"})");
  // A tone must be a string or a map with exactly one key, so null and the empty map fail with
  // different texts. The action at position 1 is required, which is why ["Go"] is reported as
  // length 1.
  expect_cases<PluginButton>({
      {R"(["Go"])", "invalid length 1, expected struct PluginButton with 5 elements"},
      {R"(["Go","go","info",null,{},1])", "invalid length 6, expected 5 elements in sequence"},
      {R"({"label":"Go","action":"go","tone":null})", "invalid type: null, expected string or map"},
      {R"({"label":"Go","action":"go","tone":{}})", "invalid value: map, expected map with a single key"},
      {R"({"label":"Go","action":"go","values":{"k":2}})", "invalid type: integer `2`, expected a string"},
      {R"({"action":"go"})", "missing field `label`"},
  });
  // An empty map under the variant's name passes as a unit, so this is the same as the plain
  // string info.
  EXPECT_EQ(read_ok<PluginButton>(R"({"label":"Go","action":"go","tone":{"info":{}}})").tone, PluginTone::Info);
  // In the array form an option's value comes before its label, while a button starts with its
  // label.
  EXPECT_EQ(read_ok<PluginFieldOption>(R"(["v","Label"])").value, "v");
  EXPECT_EQ(refusal<PluginField>(R"({"name":"n","label":"l","kind":"date"})"),
            "unknown variant `date`, expected one of `text`, `password`, `textarea`, `number`, `select`, `checkbox`");
  EXPECT_EQ(rec::to_json(read_ok<PluginField>(R"(["n","l","password"])")),
            R"({"name":"n","label":"l","kind":"password","required":false})");
  EXPECT_EQ(rec::to_json(read_ok<PluginCalendarDay>(R"(["2026-01-05"])")), R"({"date":"2026-01-05","tone":"neutral"})");
  EXPECT_EQ(refusal<PluginTableRow>(R"({"cells":[1]})"), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(read_ok<PluginToast>(R"({"message":"m"})").tone, PluginTone::Neutral);
  EXPECT_EQ(refusal<PluginToast>(R"({"tone":"info"})"), "missing field `message`");
}

TEST(PluginView, BlocksAndDocuments) {
  // The tag takes the first place of the array, and the block's own fields follow it: start, then
  // months.
  const auto calendar = read_ok<PluginBlock>(R"(["calendar","2026-01",3])");
  const auto& c = std::get<PluginBlock::Calendar>(calendar.v);
  EXPECT_EQ(c.months, 3);
  EXPECT_TRUE(c.days.empty() && c.select.empty());
  // A missing month count becomes 1 and is written, while the empty days and select are left out.
  EXPECT_EQ(rec::to_json(read_ok<PluginBlock>(R"({"type":"calendar","start":"s"})")),
            R"({"type":"calendar","start":"s","months":1})");
  // 256 is one more than a u8 can hold. 2.0 is refused although it is a whole number, because a
  // floating point value is not taken for an integer. The array holding just the tag has length 0,
  // since the tag is not counted.
  expect_cases<PluginBlock>({
      {R"({"type":"calendar","start":"s","months":256})", "invalid value: integer `256`, expected u8"},
      {R"({"type":"calendar","start":"s","months":2.0})", "invalid type: floating point `2.0`, expected u8"},
      {R"({"type":"calendar","start":"s","days":null})", "invalid type: null, expected a sequence"},
      {R"(["calendar"])", "invalid length 0, expected struct variant PluginBlock::Calendar with 4 elements"},
      {R"({"type":"markdown"})", "missing field `text`"},
      {R"({"type":"table","columns":[]})", "missing field `rows`"},
      {R"({"type":"form","fields":[]})", "missing field `submit`"},
      {R"({"type":"kv","items":[],"items":[]})", "duplicate field `items`"},
      {R"({"type":"buttons","items":{}})", "invalid type: map, expected a sequence"},
      {R"({"type":"error","message":"m","code":3})", ""},
      {R"({"type":"chart"})",
       "unknown variant `chart`, expected one of `heading`, `markdown`, `kv`, `stats`, `badges`, `table`, `buttons`, "
       "`form`, `calendar`, `error`"},
  });
  // A null view and a null toast read the same as a reply that has neither.
  EXPECT_EQ(read_ok<PluginViewReply>(R"({"view":null,"toast":null})"), PluginViewReply{});
  // A view that is present but empty stays different from no view at all: it is written with an
  // empty blocks list.
  EXPECT_EQ(rec::to_json(read_ok<PluginViewReply>(R"({"view":{}})")), R"({"view":{"blocks":[]}})");
  // 4294967296 is 2 to the power of 32, one past the largest u32; the value just below it is the
  // last case.
  expect_cases<PluginViewDoc>({
      {"[null,[],null,1]", "invalid length 4, expected 3 elements in sequence"},
      {R"({"refresh_secs":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"refresh_secs":4294967295,"title":null})", ""},
  });
}

TEST(PluginRecords, RoundTrip) {
  // Pairs each record name with the rewrite for its type, which reads a text and writes it again.
  expect_round_trips({
                         {"PluginManifest", rewrite<PluginManifest>},
                         {"PluginRecord", rewrite<PluginRecord>},
                         {"PluginSource", rewrite<PluginSource>},
                         {"PluginNodeStatus", rewrite<PluginNodeStatus>},
                         {"PluginCommandTarget", rewrite<PluginCommandTarget>},
                         {"PluginSessionLaunch", rewrite<PluginSessionLaunch>},
                         {"PluginViewReply", rewrite<PluginViewReply>},
                     }, "protocol/plugin/round_trip.txt");
}

}  // namespace
}  // namespace wendro::recordtest
