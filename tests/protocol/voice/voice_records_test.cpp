// Voice records and the voice worker's lines: settings whose defaults refuse null, the status
// written with nulls, the settings file form, and requests and replies with the operation's
// keys beside the id.

#include "protocol/voice/voice_records.hpp"
#include "protocol/voice/worker_lines.hpp"
#include "tests/protocol/record_refusals.hpp"

namespace wendro::recordtest {
namespace {

TEST(VoiceRecords, EveryRecordWritesBackWhatItRead) {
  // The two worker types live in the nested `voice` namespace, but their table names leave the
  // qualifier out.
  expect_round_trips(
      {
          {"VoiceOption", rewrite<VoiceOption>},
          {"VoiceAssetStatus", rewrite<VoiceAssetStatus>},
          {"VoiceEndpointConfig", rewrite<VoiceEndpointConfig>},
          {"VoiceNodeConfig", rewrite<VoiceNodeConfig>},
          {"VoiceInstallProgress", rewrite<VoiceInstallProgress>},
          {"VoiceNodeStatus", rewrite<VoiceNodeStatus>},
          {"VoiceHeard", rewrite<VoiceHeard>},
          {"WorkerRequest", rewrite<voice::WorkerRequest>},
          {"WorkerReply", rewrite<voice::WorkerReply>},
      },
      "protocol/voice/round_trip.txt");
}

// Expected text for a config with nothing set. The status test below also embeds it as the nested
// config, so a change in key order or in a default shows up in both tests.
constexpr const char* kDefaultConfig =
    R"({"stt_provider":"local","tts_provider":"local","endpoint":{"base_url":"","stt_model":"","tts_model":"",)"
    R"("tts_voice":""},"threads":0,"has_api_key":false})";

TEST(VoiceNodeConfig, DefaultsApplyToAbsentKeysOnly) {
  // An empty object and an empty array both give the full set of defaults, and a partly given
  // endpoint has its other strings filled in. An api_key in the input is not written back and does
  // not turn has_api_key on. The thread count 4294967295 is the greatest u32 and is kept as it is.
  expect_writes<VoiceNodeConfig>({
      {R"({})", kDefaultConfig},
      {R"([])", kDefaultConfig},
      {R"({"api_key":"sk-1"})", kDefaultConfig},
      {R"(["openai_compatible"])",
       R"({"stt_provider":"openai_compatible","tts_provider":"local","endpoint":{"base_url":"","stt_model":"",)"
       R"("tts_model":"","tts_voice":""},"threads":0,"has_api_key":false})"},
      {R"({"endpoint":{"tts_model":"m"},"threads":4294967295})",
       R"({"stt_provider":"local","tts_provider":"local","endpoint":{"base_url":"","stt_model":"","tts_model":"m",)"
       R"("tts_voice":""},"threads":4294967295,"has_api_key":false})"},
  });
  // An empty second string means the input is accepted. Null is not treated as absent: it is
  // refused for the endpoint, for the flag and for a string inside the endpoint. The thread count
  // 4294967296 is one past the u32 range.
  expect_reads<VoiceNodeConfig>({
      {R"(["local","openai_compatible",{},2,true])", ""},
      {R"({"endpoint":null})", "invalid type: null, expected struct VoiceEndpointConfig"},
      {R"({"has_api_key":null})", "invalid type: null, expected a boolean"},
      {R"({"threads":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"threads":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"stt_provider":"openai"})", "unknown variant `openai`, expected `local` or `openai_compatible`"},
      {R"({"endpoint":{"base_url":null}})", "invalid type: null, expected a string"},
  });
  // The node's settings file: indented by two spaces a level.
  const std::string file = rec::to_pretty(read_ok<VoiceNodeConfig>(R"({"tts_provider":"openai_compatible"})"));
  // Calling rfind with position 0 tests for a prefix, so the file must begin with these lines in
  // this order.
  EXPECT_EQ(file.rfind("{\n  \"stt_provider\": \"local\",\n  \"tts_provider\": \"openai_compatible\",\n", 0), 0u)
      << file;
  // The endpoint's members sit one level deeper, hence four spaces.
  EXPECT_NE(file.find("\n    \"base_url\": \"\","), std::string::npos) << file;
  // Reading the indented text and writing it again gives the compact form. The 16 characters
  // compared run from the brace to the first colon, where the indented form would have a line
  // break after the brace.
  EXPECT_EQ(rewrite<VoiceNodeConfig>(file).substr(0, 16), R"({"stt_provider":)");
}

TEST(VoiceNodeStatus, AbsentValuesAreWrittenAsNull) {
  // The absent node_id and error come back as null keys, and the empty config is expanded to its
  // defaults. The engine_running flag is written last although the input had it before installing.
  expect_writes<VoiceNodeStatus>({
      {std::string(R"({"node_name":"n","supported":false,"assets":[],"config":{},"engine_running":false,)") +
           R"("installing":null})",
       std::string(R"({"node_id":null,"node_name":"n","supported":false,"assets":[],"config":)") + kDefaultConfig +
           R"(,"installing":null,"error":null,"engine_running":false})"},
  });
  // Neither the running flag nor the asset list falls back to a default here: a missing flag is
  // refused, and so is null in place of the list.
  expect_reads<VoiceNodeStatus>({
      {R"({"node_name":"n","supported":false,"assets":[],"config":{}})", "missing field `engine_running`"},
      {R"({"node_name":"n","supported":false,"assets":null,"config":{},"engine_running":true})",
       "invalid type: null, expected a sequence"},
  });
  expect_reads<VoiceAssetStatus>({
      {R"({"id":"a","kind":"runtime","label":"l","languages":[],"download_bytes":1,"installed":true,)"
       R"("recommended":false,"note":""})",
       "missing field `voices`"},
      {R"({"id":"a","kind":"asr","label":"l","languages":[],"download_bytes":1,"installed":true,)"
       R"("recommended":false,"note":"","voices":[]})",
       "unknown variant `asr`, expected one of `runtime`, `stt`, `tts`"},
  });
  // The debug text follows the record's own field order, so speaking comes first although the
  // input began with texts.
  EXPECT_EQ(rec::debug(read_ok<VoiceHeard>(R"({"texts":["a"],"speaking":true})")),
            R"(VoiceHeard { speaking: true, texts: ["a"] })");
}

// The operation's keys lie in the same object as the id, not in a nested one. On reading, id and
// op may come in either order; on writing, the id is first and the op second. An absent model or
// language is written as null, an absent min_phrase_ms as 0, and a whole-number speed as a float.
TEST(VoiceWorkerLines, RequestsAndRepliesKeepTheOperationBesideTheId) {
  expect_writes<voice::WorkerRequest>({
      {R"({"op":"listen","id":0,"listen_id":"$1","vad":false,"min_silence_ms":0,"pcm":"","end":false})",
       R"({"id":0,"op":"listen","listen_id":"$1","model":null,"language":null,"vad":false,"min_silence_ms":0,)"
       R"("min_phrase_ms":0,"pcm":"","end":false})"},
      {R"({"id":1,"op":"speak","voice":"v","text":"t","speed":1})",
       R"({"id":1,"op":"speak","voice":"v","text":"t","speed":1.0})"},
  });
  // The id has to be a non-negative JSON number: a negative one is out of range, and the string
  // "1" is not converted.
  expect_reads<voice::WorkerRequest>({
      {R"({"id":-1,"op":"speak","voice":"v","text":"t","speed":1})", "invalid value: integer `-1`, expected u64"},
      {R"({"id":"1","op":"speak","voice":"v","text":"t","speed":1})",
       "invalid type: string \"1\", expected u64"},
      {R"({"op":"speak","voice":"v","text":"t","speed":1})", "missing field `id`"},
      {R"({"id":1,"op":"Speak"})", "unknown variant `Speak`, expected `listen` or `speak`"},
  });
  // Unknown keys are dropped, and absent segments become an empty list, whereas absent texts are
  // refused in the cases below.
  expect_writes<voice::WorkerReply>({
      {R"({"result":"heard","id":7,"texts":[],"speaking":false,"other":1})",
       R"({"id":7,"result":"heard","speaking":false,"texts":[],"segments":[]})"},
  });
  // A reply is read from an object only; the array form is refused outright. An id given twice is
  // refused instead of the last one winning.
  expect_reads<voice::WorkerReply>({
      {R"({"result":"error","message":"m"})", "missing field `id`"},
      {R"({"id":1,"id":2,"result":"error","message":"m"})", "duplicate field `id`"},
      {R"({"id":1,"message":"m"})", "missing field `result`"},
      {R"({"id":1,"result":"done"})", "unknown variant `done`, expected one of `heard`, `spoken`, `error`"},
      {R"({"id":1.5,"result":"error","message":"m"})", "invalid type: floating point `1.5`, expected u64"},
      {R"([1,"error","m"])", "invalid type: sequence, expected struct WorkerReply"},
      {R"({"id":1,"result":"heard","speaking":true})", "missing field `texts`"},
  });
}

}  // namespace
}  // namespace wendro::recordtest
