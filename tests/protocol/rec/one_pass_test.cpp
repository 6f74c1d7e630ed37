// The one-pass readers against the buffered ones they stand in for, over a corpus of varied
// texts: records read from a whole text, and message envelopes of the three sets. Both must
// give the same value (its JSON and debug forms) or the same refusal text.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/client_message/kind.hpp"
#include "protocol/message_set/message_set.hpp"
#include "protocol/peer_message/kind.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/kind.hpp"
#include "protocol/session/info.hpp"
#include "tests/protocol/rec/fixtures.hpp"
#include "tests/util/json/corpus.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::rectest {
namespace {

using json::testing::escape_texts;
using json::testing::number_texts;
using json::testing::protocol_messages;
using json::testing::variations;

// Texts of a session description: a full one, the array form, unknown, repeated and null
// members, and values of the wrong kinds, so that every presence and kind meets its refusals.
std::vector<std::string> session_texts() {
  const std::string full =
      R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"build","mode":"pty","working_dir":"/home/u/src/app",)"
      R"("model":"large","created_at":"2024-01-02T03:04:05.123Z","last_active":"2024-01-02T04:05:06Z",)"
      R"("attached_clients":2,"project_id":"0f8fad5b-d9cb-469f-a165-70867728950e","kind":{"type":"shell",)"
      R"("command":"bash","args":["-l"]},"provider":"codex","hidden":false,"is_team_leader":false,)"
      R"("tags":["ci","nightly"],"owner":{"device":"laptop","user":"u","team_shared":false},"pty_cols":120,)"
      R"("pty_rows":40,"terminal_title":"make test","agent_working":true,"agent_done":false,"agent_running":true,)"
      R"("awaiting_input":false,"subagents":[{"tool_use_id":"t1","name":"helper","background":true,"status":"running"}],)"
      R"("progress":{"state":"normal","percent":40}})";
  const std::string least =
      R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","mode":"sdk","working_dir":"/w","attached_clients":0,)"
      R"("created_at":"2024-01-02T03:04:05Z","last_active":"2024-01-02T03:04:05.000001+02:00","kind":{"type":"claude"}})";
  // The array form: every field's value in declaration order, null where the text has none.
  const json::Value object = *json::parse(full);
  json::Array elements;
  for (const rec::FieldDesc& f : rec::describe<SessionInfo>().fields)
    elements.push_back(object.find(f.key) ? *object.find(f.key) : json::Value());
  const std::string array = json::to_compact(json::Value(std::move(elements)));
  std::vector<std::string> texts;
  // The array form cut after each element: the fields that may be left out read as absent,
  // the others are refused for the length.
  const json::Array all = json::parse(array)->as_array();
  for (std::size_t n = 0; n < all.size(); ++n)
    texts.push_back(json::to_compact(json::Value(json::Array(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n)))));
  // The tagged kind in the forms its reader takes and refuses: the tag first or later, a unit
  // kind with more beside its tag, a repeated, unknown or numbered tag, a kind's missing field.
  const std::string least_without_kind = least.substr(0, least.find(R"(,"kind")"));
  for (const char* kind : {R"({"type":"shell","command":"sh","args":null})", R"({"command":"sh","type":"shell"})",
                           R"({"type":"claude","command":"sh"})", R"({"type":"claude","type":"shell"})",
                           R"({"type":"shell","command":"sh","type":"shell"})", R"({"type":"nope"})", R"({"type":1})",
                           R"({"type":"shell"})", R"({"type":"shell","command":7})", R"({"type":"shell","extra":[1]})",
                           R"({})", R"(["shell","sh"])"})
    texts.push_back(least_without_kind + R"(,"kind":)" + kind + "}");
  // Each member of the full text left out, and set to null, in turn.
  for (std::size_t i = 0; i < object.as_object().size(); ++i) {
    json::Value without = object, nulled = object;
    without.as_object().erase(without.as_object().begin() + static_cast<std::ptrdiff_t>(i));
    nulled.as_object()[i].value = json::Value();
    texts.push_back(json::to_compact(without));
    texts.push_back(json::to_compact(nulled));
  }
  texts.insert(texts.end(), {full,
          array,
          array.substr(0, array.size() - 1) + ",1]",
          least,
          R"({"extra":[1,{"x":"y"}],)" + least.substr(1),
          least.substr(0, least.size() - 1) + R"(,"mode":"pty"})",
          least.substr(0, least.size() - 1) + R"(,"name":null,"tags":null,"pty_cols":65536})",
          least.substr(0, least.size() - 1) + R"(,"name":"a\u00e9\n\"b\"","project_id":"{67E55044-10B1-426F-9247-BB680E5FE0C8}"})",
          R"(["67e55044-10b1-426f-9247-bb680e5fe0c8",null,"pty","/w"])",
          R"({"id":"x","mode":"nope","working_dir":7})",
          "[]",
          "null"});
  return texts;
}

TEST(OnePassRead, RecordFromTextAgreesWithTheBufferedReader) {
  // Each text also with white space between every two tokens: read alike, at other offsets.
  std::vector<std::string> bases = session_texts();
  for (std::size_t i = 0, n = bases.size(); i < n; ++i) {
    std::string spaced;
    bool in_string = false;
    for (std::size_t k = 0; k < bases[i].size(); ++k) {
      const char c = bases[i][k];
      if (c == '"' && (k == 0 || bases[i][k - 1] != '\\')) in_string = !in_string;
      spaced += c;
      if (!in_string && (c == ',' || c == ':' || c == '{' || c == '[')) spaced += k % 2 ? "\n " : "\t";
    }
    bases.push_back(std::move(spaced));
  }
  const std::vector<std::string> texts = variations(bases, 99, bases.size() / 4 + 1);
  ASSERT_GE(texts.size(), 1000u);
  std::size_t read = 0;
  for (const std::string& text : texts) {
    const auto actual = rec::read_text<SessionInfo>(text);
    SessionInfo buffered{};
    const auto expected = rec::read_text_erased(rec::ops_of<SessionInfo>(), text, &buffered);
    ASSERT_EQ(actual.has_value(), expected.has_value()) << text;
    if (!expected) {
      EXPECT_EQ(actual.error().message(), expected.error().message()) << text;
      continue;
    }
    ++read;
    EXPECT_EQ(rec::to_json(*actual), rec::to_json(buffered)) << text;
    EXPECT_EQ(rec::debug(*actual), rec::debug(buffered)) << text;
  }
  EXPECT_GT(read, 60u);
}

// The one-pass reader alone (no buffered read behind it) on the scalars it reads without a tree
// value: every number, literal and string form, as each numeric, boolean, optional, list and
// string kind, on its own and beside other members. What it accepts must be exactly what the
// buffered reader makes of the text; what it refuses, the buffered reader must refuse too or
// read (the caller then reads it the buffered way).
TEST(OnePassRead, ScalarsReadWithoutATreeAgreeWithTheBufferedReader) {
  std::vector<std::string> values = number_texts();
  for (std::string& s : escape_texts()) values.push_back(std::move(s));
  for (const char* v : {"true", "false", "null", "tru", "fals", "nul", "truex", "nullnull", "t", "n", "\"1\"", "\"\"",
                        "\"ab\"", "[]", "{}", "[1,2]", "[true]", "[null]", " 7 ", "7 ,", ""})
    values.emplace_back(v);
  const char* const keys[] = {"u8", "u16", "u32", "u64", "usize", "u128", "i32", "i64", "f32", "f64", "flag",
                              "maybe", "patch", "list", "text", "colour"};
  std::size_t taken = 0;
  for (const std::string& v : values) {
    for (const char* key : keys) {
      const std::string member = "\"" + std::string(key) + "\":" + v;
      for (const std::string& text : {"{" + member + "}", "{" + member + ",\"u8\":1}", R"({"list":[)" + v + "," + v + "]}"}) {
        Kinds buffered{};
        const auto expected = rec::read_text_erased(rec::ops_of<Kinds>(), text, &buffered);
        Kinds one_pass{};
        if (rec::read_text_one_pass(rec::ops_of<Kinds>(), text, &one_pass)) {
          ++taken;
          ASSERT_TRUE(expected.has_value()) << text << " is refused: " << expected.error().message();
          EXPECT_EQ(rec::to_json(one_pass), rec::to_json(buffered)) << text;
          EXPECT_EQ(rec::debug(one_pass), rec::debug(buffered)) << text;
        }
        const auto read = rec::read_text<Kinds>(text);
        ASSERT_EQ(read.has_value(), expected.has_value()) << text;
        if (!expected) {
          EXPECT_EQ(read.error().message(), expected.error().message()) << text;
        }
      }
    }
  }
  EXPECT_GT(taken, 1000u);
}

TEST(OnePassRead, EnvelopesAgreeWithTheWalkingReader) {
  const std::vector<std::string> messages = protocol_messages();
  const std::vector<std::string> texts = variations(messages, 7, messages.size() / 3 + 1);
  ASSERT_GE(texts.size(), 3000u);
  std::size_t read = 0;
  for (const rec::MessageSet* set : {&client_message_set(), &server_message_set(), &peer_message_set()}) {
    for (const std::string& text : texts) {
      const auto actual = rec::read_message(*set, text);
      const auto expected = rec::read_message_walked(*set, text);
      ASSERT_EQ(actual.has_value(), expected.has_value()) << set->name() << ": " << text;
      if (!expected) {
        EXPECT_EQ(actual.error().message(), expected.error().message()) << set->name() << ": " << text;
        continue;
      }
      ++read;
      EXPECT_EQ(actual->kind, expected->kind) << text;
      EXPECT_EQ(rec::message_to_json(*set, actual->kind, actual->payload),
                rec::message_to_json(*set, expected->kind, expected->payload))
          << set->name() << ": " << text;
      EXPECT_EQ(rec::debug_message(*set, actual->kind, actual->payload, false),
                rec::debug_message(*set, expected->kind, expected->payload, false))
          << set->name() << ": " << text;
    }
  }
  EXPECT_GT(read, texts.size() / 4);
}

}  // namespace
}  // namespace wendro::rectest
