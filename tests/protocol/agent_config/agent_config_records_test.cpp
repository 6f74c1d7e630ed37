// Agent configuration records: applicability, variables, rendering and apply results, coding
// tools, documents with their targets and states, and assets. Required keys, defaults, keys
// the writer leaves out, map orders, the indented form, and every record written back.

#include "protocol/agent_config/agent_assets.hpp"
#include "protocol/agent_config/agent_docs.hpp"
#include "protocol/agent_config/agent_vars.hpp"
#include "protocol/agent_config/applicability.hpp"
#include "protocol/agent_config/rendering.hpp"
#include "tests/protocol/record_refusals.hpp"

namespace wendro::recordtest {
namespace {

// Fixes the JSON form of the agent configuration records, both what is accepted and the exact text
// written. Most checks are tables: expect_writes pairs an input with the text the record is
// written back as, and expect_reads pairs an input with the message it is refused with. In these
// texts $1 and $2 stand for ids. Inputs may be objects or arrays of values in field order, and the
// tables show for both which fields may be absent, which are left out when written, and where null
// is refused.
constexpr const char* kAt = "2024-01-02T03:04:05Z";

TEST(AgentConfigRecords, EveryRecordWritesBackWhatItRead) {
  // Each record type is listed with its own rewrite function, which reads JSON text and writes it
  // again; a type that isn't in this table isn't covered by the sample file.
  expect_round_trips(
      {
          {"AgentApplicability", rewrite<AgentApplicability>},
          {"AgentVarsRecord", rewrite<AgentVarsRecord>},
          {"AgentRenderContext", rewrite<AgentRenderContext>},
          {"AgentTargetUser", rewrite<AgentTargetUser>},
          {"AgentApplyResult", rewrite<AgentApplyResult>},
          {"AgentProviderInfo", rewrite<AgentProviderInfo>},
          {"AgentDocScope", rewrite<AgentDocScope>},
          {"AgentDocTarget", rewrite<AgentDocTarget>},
          {"AgentDocRecord", rewrite<AgentDocRecord>},
          {"AgentDocTargetStatus", rewrite<AgentDocTargetStatus>},
          {"DiscoveredAgentFile", rewrite<DiscoveredAgentFile>},
          {"LegacyDocTarget", rewrite<LegacyDocTarget>},
          {"AgentAssetFile", rewrite<AgentAssetFile>},
          {"AgentAssetRecord", rewrite<AgentAssetRecord>},
          {"DiscoveredAssetFile", rewrite<DiscoveredAssetFile>},
          {"DiscoveredAgentAsset", rewrite<DiscoveredAgentAsset>},
          {"AgentAssetFileStatus", rewrite<AgentAssetFileStatus>},
          {"AgentAssetStatusItem", rewrite<AgentAssetStatusItem>},
      },
      "protocol/agent_config/round_trip.txt");
}

TEST(AgentAssetFiles, TheTemplatedFormIsStoredBeforeTheContent) {
  struct Case {
    // Members not named in the initializers keep their defaults, so gone.md has neither a
    // templated form nor content, while empty.md has content that happens to be empty. Only the
    // first of these gives no file.
    DiscoveredAssetFile found;
    std::optional<std::string> stored;
  } cases[] = {
      {{.path = "run.sh", .content = "raw", .templated = "{{x}}", .executable = true}, "{{x}}"},
      {{.path = "a.md", .content = "text"}, "text"},
      {{.path = "empty.md", .content = ""}, ""},
      {{.path = "gone.md"}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto file = to_agent_asset_file(c.found);
    // Compares presence first and stops on a mismatch, because the checks below dereference both
    // optionals.
    ASSERT_EQ(file.has_value(), c.stored.has_value()) << c.found.path;
    if (!file) continue;
    EXPECT_EQ(file->path, c.found.path);
    EXPECT_EQ(file->content, *c.stored);
    EXPECT_EQ(file->executable, c.found.executable);
    EXPECT_FALSE(file->binary);
  }
}

TEST(AgentApplicability, EmptyListsAreLeftOutAndNullIsNotEmpty) {
  // In the array form the position names the field: the third value is users, and the empty second
  // list is left out like an absent one. Missing trailing values default to empty lists, unknown
  // keys are ignored, and the order inside a list is kept, so windows stays before linux.
  expect_writes<AgentApplicability>({
      {R"({})", R"({})"},
      {R"([])", R"({})"},
      {R"({"users":["u"],"extra":1})", R"({"users":["u"]})"},
      {R"([["windows","linux"],[],["u"]])", R"({"os":["windows","linux"],"users":["u"]})"},
  });
  // An absent list counts as empty but null is refused. The array form may be shorter than four
  // values but not longer.
  expect_reads<AgentApplicability>({
      {R"({"os":null})", "invalid type: null, expected a sequence"},
      {R"({"os":["Linux"]})", "unknown variant `Linux`, expected one of `linux`, `windows`, `macos`"},
      {R"([[],[],[],[],[]])", "invalid length 5, expected 4 elements in sequence"},
  });
  // Only the first 20 characters, the fixed start of the message, are compared; the rest is left
  // open.
  EXPECT_EQ(refusal<AgentApplicability>(R"({"nodes":["x"]})").substr(0, 20), "UUID parsing failed:");
}

TEST(AgentVarsRecord, MapsAreWrittenInKeyOrderAndOnlyTheTimeIsRequired) {
  // A key repeated inside a map is not an error and the last value wins, so b ends as 3. Ids used
  // as keys are read in upper case and written in their usual form, and they are sorted by id,
  // which puts $2 ahead of $1 whatever the input order.
  expect_writes<AgentVarsRecord>({
      {R"({"updated_at":"2024-01-02T03:04:05Z"})",
       R"({"defaults":{},"nodes":{},"title_instructions":"","project_title_instructions":{},)"
       R"("updated_at":"2024-01-02T03:04:05Z"})"},
      {R"({"updated_at":"2024-01-02T03:04:05Z","defaults":{"b":"2","a":"1","b":"3"},)"
       R"("nodes":{"67E55044-10B1-426F-9247-BB680E5FE0C8":{"y":"1","x":"2"},"$2":{}}})",
       R"({"defaults":{"a":"1","b":"3"},"nodes":{"$2":{},"$1":{"x":"2","y":"1"}},"title_instructions":"",)"
       R"("project_title_instructions":{},"updated_at":"2024-01-02T03:04:05Z"})"},
  });
  // A map or text that may be absent still can't be null: leaving out defaults gives {}, but
  // writing null is refused.
  expect_reads<AgentVarsRecord>({
      {R"({"defaults":{}})", "missing field `updated_at`"},
      {R"({"updated_at":"2024-01-02T03:04:05Z","defaults":{"a":1}})", "invalid type: integer `1`, expected a string"},
      {R"({"updated_at":"2024-01-02T03:04:05Z","defaults":null})", "invalid type: null, expected a map"},
      {R"({"updated_at":"2024-01-02T03:04:05Z","title_instructions":null})", "invalid type: null, expected a string"},
  });
}

TEST(AgentRendering, ContextsUsersResultsAndTools) {
  // A null node_id is left out, while vars is written even when empty. The second input gives
  // seven of the eight values and vars takes its default.
  expect_writes<AgentRenderContext>({
      {R"({"node_id":null,"node":"n","os":"linux","arch":"x86_64","user":"u","home":"/h","shell":"bash"})",
       R"({"node":"n","os":"linux","arch":"x86_64","user":"u","home":"/h","shell":"bash","vars":{}})"},
      {R"([null,"n","windows","x86_64","u","/h","pwsh"])",
       R"({"node":"n","os":"windows","arch":"x86_64","user":"u","home":"/h","shell":"pwsh","vars":{}})"},
      {R"({"node":"n","os":"linux","arch":"a","user":"u","home":"/h","shell":"s","vars":{"b":"1","a":"2","b":"3"}})",
       R"({"node":"n","os":"linux","arch":"a","user":"u","home":"/h","shell":"s","vars":{"a":"2","b":"3"}})"},
  });
  // The reported length is the position of the first required value that is missing, not the size
  // of the input. For [] the optional node_id is filled in at position 0, and reading fails on
  // node at position 1, hence length 1.
  expect_reads<AgentRenderContext>({
      {R"([])", "invalid length 1, expected struct AgentRenderContext with 8 elements"},
      {R"({"node":"n","os":"linux","arch":"a","user":"u","home":"/h","shell":"s","vars":null})",
       "invalid type: null, expected a map"},
      {R"({"node":"n","os":"linux","arch":"a","user":"u","home":"/h"})", "missing field `shell`"},
  });
  expect_reads<AgentTargetUser>({
      {R"({"user":"u","home":"/h"})", "missing field `is_default`"},
      {R"(["u","/h"])", "invalid length 2, expected struct AgentTargetUser with 3 elements"},
  });
  // A null error is dropped from the output, so a result without the key and one with null read
  // the same.
  expect_writes<AgentApplyResult>({
      {R"({"item":"i","provider":"p","abs_path":"/a","written":true,"error":null})",
       R"({"item":"i","provider":"p","abs_path":"/a","written":true})"},
      {R"(["i","p","/a",false,"e"])", R"({"item":"i","provider":"p","abs_path":"/a","written":false,"error":"e"})"},
  });
  expect_reads<AgentApplyResult>({
      {R"({"item":"i","provider":"p","abs_path":"/a","written":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"(["i","p","/a"])", "invalid length 3, expected struct AgentApplyResult with 5 elements"},
  });
  // Empty kind lists are written here, unlike the lists of an applicability record, and both keys
  // are required on reading.
  expect_writes<AgentProviderInfo>({
      {R"({"key":"junie","label":"JetBrains Junie","user_kinds":[],"project_kinds":[]})",
       R"({"key":"junie","label":"JetBrains Junie","user_kinds":[],"project_kinds":[]})"},
  });
  expect_reads<AgentProviderInfo>({
      {R"({"key":"k","label":"l","user_kinds":[]})", "missing field `project_kinds`"},
      {R"({"key":"k","label":"l","user_kinds":["skills"],"project_kinds":[]})",
       "unknown variant `skills`, expected one of `skill`, `agent`, `command`"},
  });
}

TEST(AgentDocs, ScopesTargetsStatesAndFoundFiles) {
  // The kind decides which other keys count: a user scope drops a project_id it is given, and a
  // project scope can't do without one. The kind may come after the other keys in an object, but
  // it is the first value in an array.
  expect_writes<AgentDocScope>({
      {R"({"kind":"user","project_id":"$1"})", R"({"kind":"user"})"},
      {R"({"project_id":"$1","kind":"project"})", R"({"kind":"project","project_id":"$1"})"},
      {R"(["project","$1"])", R"({"kind":"project","project_id":"$1"})"},
  });
  expect_reads<AgentDocScope>({
      {R"({"project_id":"$1"})", "missing field `kind`"},
      {R"({"kind":"team"})", "unknown variant `team`, expected `user` or `project`"},
      {R"({"kind":"project"})", "missing field `project_id`"},
      {R"("user")", "invalid type: string \"user\", expected internally tagged enum AgentDocScope"},
  });
  // Content and applies_to may be absent and are then written as an empty text and an empty
  // object; enabled has no default, so a target can't be on or off by omission.
  expect_writes<AgentDocTarget>({
      {R"({"key":"claude","mode":"custom","enabled":false})",
       R"({"key":"claude","mode":"custom","content":"","enabled":false,"applies_to":{}})"},
  });
  expect_reads<AgentDocTarget>({
      {R"({"key":"claude","mode":"custom"})", "missing field `enabled`"},
      {R"({"key":"claude","mode":"Shared","enabled":true})",
       "unknown variant `Shared`, expected one of `shared`, `overlay`, `custom`"},
  });
  // The shared text defaults to empty, but targets must be present even when there are none, as
  // the refusal below shows.
  expect_writes<AgentDocRecord>({
      {R"({"id":"$1","scope":{"kind":"user"},"targets":[],"created_at":"2024-01-02T03:04:05Z",)"
       R"("updated_at":"2024-01-02T03:04:05Z"})",
       R"({"id":"$1","scope":{"kind":"user"},"shared":"","targets":[],"created_at":"2024-01-02T03:04:05Z",)"
       R"("updated_at":"2024-01-02T03:04:05Z"})"},
  });
  expect_reads<AgentDocRecord>({
      {R"({"id":"$1","scope":{"kind":"user"},"created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z"})",
       "missing field `targets`"},
  });
  expect_writes<AgentDocTargetStatus>({
      {R"({"key":"k","label":"l","abs_path":"/a","enabled":true,"state":"in_sync","expected":null,"detail":null})",
       R"({"key":"k","label":"l","abs_path":"/a","enabled":true,"state":"in_sync"})"},
  });
  // State names match exactly, including case. The message lists the names in their declared
  // order, so adding or moving a state changes this text.
  expect_reads<AgentDocTargetStatus>({
      {R"({"key":"k","label":"l","abs_path":"/a","enabled":true,"state":"In_Sync"})",
       "unknown variant `In_Sync`, expected one of `missing`, `in_sync`, `outdated`, `local_edit`, `diverged`, "
       "`not_applicable`, `not_installed`, `unsupported`, `render_error`"},
  });
  expect_writes<DiscoveredAgentFile>({
      {R"({"key":"k","label":"l","abs_path":"/a","exists":false,"content":null})",
       R"({"key":"k","label":"l","abs_path":"/a","exists":false})"},
  });
  // Unlike AgentDocTarget, this form lets enabled be absent and reads it as false; null is refused
  // for it all the same.
  expect_writes<LegacyDocTarget>({{R"({"key":"k"})", R"({"key":"k","content":"","enabled":false})"}});
  expect_reads<LegacyDocTarget>({
      {R"({"key":"k","content":null})", "invalid type: null, expected a string"},
      {R"({"key":"k","enabled":null})", "invalid type: null, expected a boolean"},
      {R"({"content":"c"})", "missing field `key`"},
  });
}

TEST(AgentAssets, DefaultsLeftOutKeysAndTheIndentedForm) {
  // Holds the keys of a valid record without the outer braces, so that cases can append further
  // keys. Doubled braces are fmt's escape for single ones, {0} puts the same time in twice, and $1
  // is left for the id.
  const std::string required = fmt::format(
      R"("id":"$1","scope":{{"kind":"user"}},"kind":"skill","name":"s","files":[],"providers":[],)"
      R"("created_at":"{0}","updated_at":"{0}")",
      kAt);
  // An asset is written with applies_to and deleted even when the input lacks them, and applies_to
  // goes between providers and the times rather than at the end.
  expect_writes<AgentAssetRecord>({
      {"{" + required + "}", fmt::format(R"({{"id":"$1","scope":{{"kind":"user"}},"kind":"skill","name":"s",)"
                                         R"("files":[],"providers":[],"applies_to":{{}},"created_at":"{0}",)"
                                         R"("updated_at":"{0}","deleted":false}})",
                                         kAt)},
  });
  // The repeated kind is refused as a duplicate before its value is looked at, since "commands"
  // alone would give the unknown variant message. The array case has six values: applies_to
  // defaults at position 6, then created_at is missing at position 7, hence length 7.
  expect_reads<AgentAssetRecord>({
      {"{" + required + R"(,"kind":"commands"})", "duplicate field `kind`"},
      {fmt::format(R"({{"id":"$1","scope":{{"kind":"user"}},"kind":"commands","name":"s","files":[],"providers":[],)"
                   R"("created_at":"{0}","updated_at":"{0}"}})",
                   kAt),
       "unknown variant `commands`, expected one of `skill`, `agent`, `command`"},
      {fmt::format(R"({{"id":"$1","scope":{{"kind":"user"}},"kind":1,"name":"s","files":[],"providers":[],)"
                   R"("created_at":"{0}","updated_at":"{0}"}})",
                   kAt),
       "invalid type: integer `1`, expected string or map"},
      {"{" + required + R"(,"deleted":null})", "invalid type: null, expected a boolean"},
      {R"({"id":"$1","scope":{"kind":"user"},"kind":"skill","name":"s","files":[]})", "missing field `providers`"},
      {R"(["$1",{"kind":"user"},"skill","s",[],[]])",
       "invalid length 7, expected struct AgentAssetRecord with 10 elements"},
  });
  expect_writes<AgentAssetFile>({
      {R"({"path":"p","content":"c"})", R"({"path":"p","content":"c","executable":false,"binary":false})"},
      {R"(["p","c"])", R"({"path":"p","content":"c","executable":false,"binary":false})"},
  });
  // A stored file needs its content, whereas a discovered file further down may come without it.
  expect_reads<AgentAssetFile>({{R"({"path":"p"})", "missing field `content`"}});

  // The knowledge back-up writes assets indented; read back, they are the compact record.
  const auto asset = read_ok<AgentAssetRecord>(ids(fmt::format(
      R"({{"id":"$1","scope":{{"kind":"project","project_id":"$2"}},"kind":"skill","name":"s",)"
      R"("files":[{{"path":"SKILL.md","content":"a"}},{{"path":"b","content":"b"}}],"providers":["claude"],)"
      R"("created_at":"{0}","updated_at":"{0}"}})",
      kAt)));
  const std::string pretty = rec::to_pretty(asset);
  // Two spaces per level are expected, and the second search also pins that an empty object stays
  // on one line as {}.
  EXPECT_NE(pretty.find("\n  \"files\": [\n    {\n      \"path\": \"SKILL.md\","), std::string::npos) << pretty;
  EXPECT_NE(pretty.find("\"providers\": [\n    \"claude\"\n  ],\n  \"applies_to\": {},"), std::string::npos) << pretty;
  // Reading the indented text and writing it compactly must give the same bytes as writing the
  // record directly, so the indentation is the only difference between the forms.
  EXPECT_EQ(rewrite<AgentAssetRecord>(pretty), rec::to_json(asset));

  // Null content and absent content are the same here, and neither is written; the three flags are
  // written even when false.
  expect_writes<DiscoveredAssetFile>({
      {R"({"path":"p","content":null})", R"({"path":"p","executable":false,"binary":false,"too_large":false})"},
      {R"(["p"])", R"({"path":"p","executable":false,"binary":false,"too_large":false})"},
  });
  expect_writes<DiscoveredAgentAsset>({
      {R"({"kind":"skill","name":"n","provider":"p","provider_label":"P","abs_path":"/a","files":[]})",
       R"({"kind":"skill","name":"n","provider":"p","provider_label":"P","abs_path":"/a","files":[],"legacy":false})"},
  });
  // Here the first value, kind, is already required, so [] fails at position 0, in contrast to the
  // render context, where an optional value comes first.
  expect_reads<DiscoveredAgentAsset>({
      {R"([])", "invalid length 0, expected struct DiscoveredAgentAsset with 8 elements"},
      {R"({"kind":"skill","name":"n","provider":"p","abs_path":"/a","files":[]})", "missing field `provider_label`"},
  });
  // The null expected text disappears from the output, while the absent executable flag appears as
  // false.
  expect_writes<AgentAssetFileStatus>({
      {R"({"path":"p","abs_path":"/a","state":"missing","expected":null})",
       R"({"path":"p","abs_path":"/a","state":"missing","executable":false})"},
  });
  expect_writes<AgentAssetStatusItem>({
      {R"({"id":"$1","kind":"agent","name":"n","provider":"p","abs_path":"/a","state":"in_sync","files":[]})",
       R"({"id":"$1","kind":"agent","name":"n","provider":"p","abs_path":"/a","state":"in_sync","files":[]})"},
  });
  // Six of nine values are given and the seventh has no default, so reading stops at length 6.
  expect_reads<AgentAssetStatusItem>({
      {R"(["$1","agent","n","p","/a","in_sync"])",
       "invalid length 6, expected struct AgentAssetStatusItem with 9 elements"},
  });
}

}  // namespace
}  // namespace wendro::recordtest
