// Agent configuration, knowledge and voice replies: the defaulted flags that arrays may pass
// over, the scope's tag forms, counts and audio bytes, and the keys written as null.

#include "reply_cases.hpp"

namespace wendro::protocoltest {
namespace {

// Feeds server replies in object and array form through expect_replies, each paired with the text
// expected back: the written reply, or a refusal with its message. Several replies need a complete
// context object, so this one is spliced between the parts a case supplies, on the input side and
// the expected side alike. Small lambdas do the same for the scope and the audio, which leaves one
// varying value per case. The last test looks at the debug form instead of the written JSON.
constexpr std::string_view kContext =
    R"({"node":"n","os":"linux","arch":"x86_64","user":"u","home":"/h","shell":"sh","vars":{}})";

// The pieces are joined as they are, so the caller supplies the key before the context, the comma
// after it and the closing brackets.
std::string with_context(std::string_view before, std::string_view after) {
  return std::string(before) + std::string(kContext) + std::string(after);
}

TEST(AgentConfigReplies, DocumentsAndTheirStatus) {
  // The written form expected when preview is absent: the flag still appears, as false, in its
  // place before the context.
  const std::string status = with_context(R"({"type":"agent_doc_status","node_id":"n","user":"u","doc_id":"$1",)"
                                          R"("preview":false,"context":)",
                                          R"(,"targets":[]})");
  // An id given in capitals is written back in lower case. In the array row the tag is not
  // counted, so n, u and the id fill positions 0 to 2; the defaulted preview at 3 is passed over,
  // and the refusal names 4, the required context.
  expect_replies({
      {R"({"type":"agent_docs","docs":[]})", ""},
      {R"({"type":"agent_docs"})", "refused: missing field `docs`"},
      {R"({"type":"agent_doc_deleted","id":"67E55044-10B1-426F-9247-BB680E5FE0C8"})",
       R"({"type":"agent_doc_deleted","id":"$1"})"},
      {R"({"type":"agent_doc_deleted","id":"x"})", "refused: UUID parsing failed: invalid character: found `x` at 0"},
      // `preview` is defaulted: left out it reads false, null is refused.
      {with_context(R"({"type":"agent_doc_status","node_id":"n","user":"u","doc_id":"$1","context":)",
                    R"(,"targets":[]})"),
       status},
      {with_context(R"({"type":"agent_doc_status","node_id":"n","user":"u","doc_id":"$1","preview":null,"context":)",
                    R"(,"targets":[]})"),
       "refused: invalid type: null, expected a boolean"},
      {R"(["agent_doc_status","n","u","$1"])",
       "refused: invalid length 4, expected struct variant ServerMessage::AgentDocStatus with 6 elements"},
      {R"({"type":"agent_doc_applied","node_id":"n","user":"u","doc_id":"$1"})", "refused: missing field `results`"},
      {R"({"type":"agent_doc_applied","node_id":"n","user":"u","doc_id":"$1","results":[]})", ""},
      {R"({"type":"agent_vars"})", "refused: missing field `vars`"},
      {R"({"type":"agent_doc_error","message":"no database on this node"})", ""},
  });
}

TEST(AgentConfigReplies, ScopeTagForms) {
  // Builds input and expected output from the same frame, so a difference between them can only
  // come from the scope. The node id here is deliberately no UUID, which shows that this field is
  // read as plain text.
  const auto discovered = [](std::string_view scope) {
    return with_context(R"({"type":"agent_doc_discovered","node_id":"not a uuid","user":"u","scope":)" +
                            std::string(scope) + R"(,"context":)",
                        R"(,"files":[]})");
  };
  // In object form a member the variant does not have is ignored and dropped on writing, so a user
  // scope loses its project_id; in array form a surplus element is refused. A numeric kind selects
  // by position, 0 for user and 1 for project, and the tag may follow the other members. An empty
  // array lacks the tag and is reported as a missing kind, whereas null is the wrong type
  // altogether. Repeating the tag is refused even when both values agree.
  expect_replies({
      {discovered(R"({"kind":"user","project_id":"$1"})"), discovered(R"({"kind":"user"})")},
      {discovered(R"({"project_id":"$1","kind":1})"), discovered(R"({"kind":"project","project_id":"$1"})")},
      {discovered(R"(["project","$1"])"), discovered(R"({"kind":"project","project_id":"$1"})")},
      {discovered(R"(["user"])"), discovered(R"({"kind":"user"})")},
      {discovered(R"(["user",1])"), "refused: invalid length 1, expected 0 elements in sequence"},
      {discovered(R"({"kind":"project"})"), "refused: missing field `project_id`"},
      {discovered(R"(["project"])"),
       "refused: invalid length 0, expected struct variant AgentDocScope::Project with 1 element"},
      {discovered(R"({"kind":"User"})"), "refused: unknown variant `User`, expected `user` or `project`"},
      {discovered(R"({"kind":2})"), "refused: invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {discovered(R"({"kind":null})"), "refused: invalid type: null, expected variant identifier"},
      {discovered("null"), "refused: invalid type: null, expected internally tagged enum AgentDocScope"},
      {discovered("[]"), "refused: missing field `kind`"},
      {discovered(R"({"kind":"user","kind":"user"})"), "refused: duplicate field `kind`"},
  });
}

TEST(AgentConfigReplies, PruningAndAssets) {
  // Expected output for the asset status case that leaves preview out, so the flag is written as
  // false here.
  const std::string item_status = with_context(R"({"type":"agent_asset_status","node_id":"n","user":"u",)"
                                               R"("scope":{"kind":"user"},"preview":false,"context":)",
                                               R"(,"items":[]})");
  // Members are checked as they are met and missing ones only at the end: with users given as a
  // map, that type error is reported although node_id is absent as well. When several are missing,
  // the first in field order is named, so the object with only x reports node_id and not users.
  // Unknown members are skipped with everything inside them and are not written back. A reply with
  // a single field still refuses a second array element, and the text "true" is not taken for a
  // boolean.
  expect_replies({
      {R"({"type":"agent_pruned","node_id":"n","user":"u","scope":{"kind":"user"},"applied":"true","files":[]})",
       "refused: invalid type: string \"true\", expected a boolean"},
      {R"(["agent_pruned","n","u",{"kind":"user"},false,["/a"]])",
       R"({"type":"agent_pruned","node_id":"n","user":"u","scope":{"kind":"user"},"applied":false,"files":["/a"]})"},
      {R"(["agent_pruned","n","u"])",
       "refused: invalid length 2, expected struct variant ServerMessage::AgentPruned with 5 elements"},
      {with_context(R"({"type":"agent_asset_status","node_id":"n","user":"u","scope":{"kind":"user"},"context":)",
                    R"(,"items":[]})"),
       item_status},
      // The defaulted `preview` may be passed over; the required `context` after it may not.
      {R"(["agent_asset_status","n","u",{"kind":"user"}])",
       "refused: invalid length 4, expected struct variant ServerMessage::AgentAssetStatus with 6 elements"},
      {with_context(R"(["agent_asset_status","n","u",{"kind":"user"},true,)", "]"),
       "refused: invalid length 5, expected struct variant ServerMessage::AgentAssetStatus with 6 elements"},
      {R"({"type":"agent_assets","assets":[{"id":"$1"}]})", "refused: missing field `scope`"},
      {R"({"type":"agent_assets_applied","node_id":"n","user":"u","results":[],"results":[]})",
       "refused: duplicate field `results`"},
      {R"({"type":"agent_assets_discovered","node_id":"n","user":"u","scope":{"kind":"user"}})",
       "refused: missing field `assets`"},
      {R"({"type":"agent_asset_deleted","id":"$2","extra":{"a":[1]}})", R"({"type":"agent_asset_deleted","id":"$2"})"},
      {R"({"type":"agent_users","node_id":null,"users":[]})", "refused: invalid type: null, expected a string"},
      {R"({"type":"agent_users","users":{}})", "refused: invalid type: map, expected a sequence"},
      {R"({"type":"agent_users","x":1})", "refused: missing field `node_id`"},
      {R"(["agent_providers",[],[]])", "refused: invalid length 2, expected 1 element in sequence"},
      {R"(["agent_providers"])",
       "refused: invalid length 0, expected struct variant ServerMessage::AgentProviders with 1 element"},
  });
}

TEST(KnowledgeReplies, KindsCountsAndVersions) {
  // The kind is optional on input but always written, as null when unset, in object and array form
  // alike. Its names are matched by exact case. Counts must be non-negative integers: 1.0 is
  // refused for being a floating point number, although its value is whole. Zero counts and empty
  // lists are valid, but a null list is not.
  expect_replies({
      {R"({"type":"knowledge_entries","entries":[]})", R"({"type":"knowledge_entries","entries":[],"kind":null})"},
      {R"(["knowledge_entries",[]])", R"({"type":"knowledge_entries","entries":[],"kind":null})"},
      {R"({"type":"knowledge_entries","entries":[],"kind":"memory"})", ""},
      {R"({"type":"knowledge_entries","entries":[],"kind":"Lesson"})",
       "refused: unknown variant `Lesson`, expected `lesson` or `memory`"},
      {R"(["knowledge_entries"])",
       "refused: invalid length 0, expected struct variant ServerMessage::KnowledgeEntries with 2 elements"},
      {R"({"type":"knowledge_entries","kind":"lesson"})", "refused: missing field `entries`"},
      {R"({"type":"knowledge_restored","records":0,"notes":0})", ""},
      {R"({"type":"knowledge_restored","records":-1,"notes":0})",
       "refused: invalid value: integer `-1`, expected usize"},
      {R"({"type":"knowledge_restored","records":1,"notes":1.0})",
       "refused: invalid type: floating point `1.0`, expected usize"},
      {R"({"type":"knowledge_restored","records":1})", "refused: missing field `notes`"},
      {R"({"type":"backup_versions","versions":[]})", ""},
      {R"({"type":"backup_versions","versions":null})", "refused: invalid type: null, expected a sequence"},
      {R"({"type":"knowledge_snapshot_data"})", "refused: missing field `snapshot`"},
  });
}

TEST(VoiceReplies, AudioBytesAndTheErrorWrittenAsNull) {
  // The audio argument is inserted as raw JSON, so a case brings its own quotes and can also pass
  // something that is not a string, such as an array.
  const auto spoken = [](std::string_view pcm) {
    return R"({"type":"voice_spoken","request_id":"r","sample_rate":24000,"pcm":)" + std::string(pcm) + R"(,"error":null})";
  };
  // Audio travels as base64 with padding required. "AAA=" holds 18 bits for two bytes, and the two
  // left over must be zero; in "AAB=" the B, byte 66 at offset 2, sets one of them and is refused.
  // The \n is a JSON escape, so the decoder sees byte 10. Sample rates run up to 4294967295, the
  // largest u32, and must be written without a fraction. A missing error is filled in as null. In
  // voice_heard the request id is free text, while the listen id has to be a UUID.
  expect_replies({
      {spoken(R"("AAA=")"), ""},
      {spoken(R"("AAA")"), "refused: Invalid padding"},
      {spoken(R"("AAB=")"), "refused: Invalid last symbol 66, offset 2."},
      {spoken(R"("AA\nA")"), "refused: Invalid symbol 10, offset 2."},
      {spoken("[0,0]"), "refused: invalid type: sequence, expected a string"},
      {R"({"type":"voice_spoken","request_id":"r","sample_rate":4294967295,"pcm":""})",
       R"({"type":"voice_spoken","request_id":"r","sample_rate":4294967295,"pcm":"","error":null})"},
      {R"({"type":"voice_spoken","request_id":"r","sample_rate":4294967296,"pcm":""})",
       "refused: invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"voice_spoken","request_id":"r","sample_rate":24000.0,"pcm":""})",
       "refused: invalid type: floating point `24000.0`, expected u32"},
      // A failure: no rate, no audio, and the reason.
      {R"(["voice_spoken","r",0,"","no engine"])",
       R"({"type":"voice_spoken","request_id":"r","sample_rate":0,"pcm":"","error":"no engine"})"},
      {R"(["voice_spoken","r",0,""])", R"({"type":"voice_spoken","request_id":"r","sample_rate":0,"pcm":"","error":null})"},
      {R"(["voice_spoken","r",0,"",null,1])", "refused: invalid length 5, expected 4 elements in sequence"},
      {R"({"type":"voice_heard","request_id":"not a uuid","listen_id":"$1","heard":{"speaking":false,"texts":[]}})",
       R"({"type":"voice_heard","request_id":"not a uuid","listen_id":"$1","heard":{"speaking":false,"texts":[]},)"
       R"("error":null})"},
      {R"({"type":"voice_heard","request_id":"r","listen_id":"l","heard":{"speaking":false,"texts":[]}})",
       "refused: UUID parsing failed: invalid character: found `l` at 0"},
      {R"({"type":"voice_heard","request_id":"r","listen_id":"$1"})", "refused: missing field `heard`"},
      {R"(["ai_setup"])", "refused: invalid length 0, expected struct variant ServerMessage::AiSetup with 1 element"},
      {R"(["voice_status"])", "refused: invalid length 0, expected struct variant ServerMessage::VoiceStatus with 1 element"},
  });
}

// Audio prints as its bytes; the error that is none still shows.
TEST(VoiceReplies, DebugFormShowsEveryByte) {
  // "AAEC" decodes to 0, 1, 2 and "/w==" to the single byte 255, so both the lowest and the
  // highest byte value are shown, as unsigned decimals.
  EXPECT_EQ(reply_debug(R"({"type":"voice_spoken","request_id":"r","sample_rate":1,"pcm":"AAEC/w==","error":null})"),
            R"(VoiceSpoken { request_id: "r", sample_rate: 1, pcm: [0, 1, 2, 255], error: None })");
}

}  // namespace
}  // namespace wendro::protocoltest
