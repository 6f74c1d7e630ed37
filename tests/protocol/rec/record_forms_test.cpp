// Object and array forms of records: presences, duplicates, aliases, unknown keys, lengths.

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "protocol/agent/parts.hpp"

namespace wendro::rectest {
namespace {

struct Case {
  const char* input;
  const char* refusal;  // "" when the input reads
};

// Takes a plain function pointer, so an instantiation such as refusal<Probe> can be passed with
// its table of cases. The reader returns an empty string for input that reads. The input is
// streamed into the message because a failure inside the loop would otherwise not tell which row
// it was.
void run(std::string (*read)(std::string_view), std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(read(c.input), c.refusal) << c.input;
}

TEST(RecordObjectForm, PresencesDuplicatesAndUnknownKeys) {
  // Only declared fields are watched for duplicates: `x` comes twice in one row and still reads,
  // while a second `id` is refused even with the same value.
  run(refusal<Probe>, {
      {R"({"id":1})", ""},
      {R"({})", "missing field `id`"},
      {R"({"note":null,"id":1,"note":"x"})", "duplicate field `note`"},  // null counts as seen
      {R"({"id":1,"id":1})", "duplicate field `id`"},
      {R"({"id":1,"ID":"skipped","":[1,{}],"x":null,"x":1})", ""},     // exact keys; unknown skipped
      {R"({"id":1,"flag":null})", "invalid type: null, expected a boolean"},  // def refuses null
      {R"({"id":"1"})", "invalid type: string \"1\", expected u32"},
      // The first failure ends the read: the later duplicate is never looked at.
      {R"({"id":-1,"id":2})", "invalid value: integer `-1`, expected u32"},
      {R"(5)", "invalid type: integer `5`, expected struct Probe"},
      {R"("x")", "invalid type: string \"x\", expected struct Probe"},
  });
}

TEST(RecordObjectForm, MissingFieldNamedFirstInDeclarationOrder) {
  // Both required fields absent: the first declared is named.
  EXPECT_EQ(refusal<AgentTeamLink>(R"({"role":"r"})"), "missing field `lead_agent_id`");
  // `role` is absent here as well but goes unnamed, since a link reads without it, as the first
  // check of the next test shows.
  EXPECT_EQ(refusal<AgentTeamLink>(R"({"lead_agent_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})"),
            "missing field `name`");
}

// The refusal gives the declared key, not the one met: `lead_chat_id` after `lead_agent_id` and
// the reverse order both report `lead_agent_id`.
TEST(RecordObjectForm, AliasSelectsTheSameFieldAndDuplicatesNameTheKey) {
  const char* id = "\"67e55044-10b1-426f-9247-bb680e5fe0c8\"";
  auto with = [&](std::string body) { return "{" + body + "}"; };
  EXPECT_EQ(refusal<AgentTeamLink>(with(std::string("\"lead_chat_id\":") + id + ",\"name\":\"t\"")), "");
  EXPECT_EQ(refusal<AgentTeamLink>(with(std::string("\"lead_chat_id\":") + id + ",\"lead_agent_id\":" + id)),
            "duplicate field `lead_agent_id`");
  EXPECT_EQ(refusal<AgentTeamLink>(with(std::string("\"lead_agent_id\":") + id + ",\"lead_chat_id\":" + id)),
            "duplicate field `lead_agent_id`");
}

TEST(RecordObjectForm, ComputedDefaultsRunOnlyWhenAbsent) {
  EXPECT_EQ(rec::read<Computed>(parsed("{}"))->bin, "/usr/bin/found");
  // An array too short to reach the field counts as absent, like a missing key. An explicit null,
  // in the last check, is a value of the wrong type and does not call up the default.
  EXPECT_EQ(rec::read<Computed>(parsed("[]"))->bin, "/usr/bin/found");
  EXPECT_EQ(rec::read<Computed>(parsed(R"({"bin":"/x"})"))->bin, "/x");
  EXPECT_EQ(refusal<Computed>(R"({"bin":null})"), "invalid type: null, expected a string");
}

TEST(RecordObjectForm, StrictRecordsRefuseUnknownKeys) {
  run(refusal<Strict>, {
      {R"({"a":1})", ""},
      {R"({"a":1,"c":2})", "unknown field `c`, expected `a` or `b`"},
      {R"({"A":1})", "unknown field `A`, expected `a` or `b`"},
  });
  EXPECT_EQ(refusal<Nothing>(R"({"x":1})"), "unknown field `x`, there are no fields");
  EXPECT_EQ(refusal<Nothing>(R"({})"), "");
}

TEST(RecordArrayForm, LengthByPositionNotCount) {
  // A short array is refused with the position of the first field that cannot be filled, a long
  // one with its true length: `[1,null]` has two elements but reports 4, the six-element row
  // reports 6. `note` and `last` may be left out of an object, as `{"id":1}` reads, but an array
  // has to hold a place for them.
  run(refusal<Probe>, {
      {R"([1,null,true,null,null])", ""},
      {R"([])", "invalid length 0, expected struct Probe with 5 elements"},
      {R"([1])", "invalid length 1, expected struct Probe with 5 elements"},  // `note` is opt
      // `flag` and `extra` take their defaults; `last` is the first that has none: position 4.
      {R"([1,null])", "invalid length 4, expected struct Probe with 5 elements"},
      {R"([1,null,false])", "invalid length 4, expected struct Probe with 5 elements"},
      {R"([1,null,true,null,null,0])", "invalid length 6, expected 5 elements in sequence"},
      // Surplus elements are refused only after every field was read.
      {R"(["x",null,true,null,null,0])", "invalid type: string \"x\", expected u32"},
  });
  run(refusal<Loose>, {
      {R"([])", ""},
      {R"(["a",1,2])", "invalid length 3, expected 2 elements in sequence"},
  });
  EXPECT_EQ(refusal<AgentContentDigest>(R"([1,"s",2])"), "invalid length 3, expected 2 elements in sequence");
  EXPECT_EQ(refusal<Spec>(R"(["p",1,2])"), "invalid length 3, expected 2 elements in sequence");
}

TEST(RecordArrayForm, OneFieldTexts) {
  EXPECT_EQ(refusal<Meta>(R"([])"), "invalid length 0, expected struct Meta with 2 elements");
  // The tag is taken off before counting: `["shell"]` leaves 0 elements for the variant, and
  // `["shell","a","b"]` leaves 2.
  EXPECT_EQ(refusal<Executor>(R"(["shell"])"), "invalid length 0, expected struct variant Executor::Shell with 1 element");
  EXPECT_EQ(refusal<Executor>(R"(["shell","a","b"])"), "invalid length 2, expected 1 element in sequence");
}

TEST(RecordForms, AMemberNotOnTheWireIsNeitherReadNorWritten) {
  auto read = rec::read<Cached>(parsed(R"({"name":"n","hits":5})"));
  ASSERT_TRUE(read) << read.error().message();
  // The 5 in the input is passed over like an unknown key, and the member keeps 0.
  EXPECT_EQ(read->hits, 0u);
  // A non-zero count shows that the member is left out as such, not because it holds its default.
  Cached c{"n", 9};
  EXPECT_EQ(rec::to_json(c), R"({"name":"n"})");
  EXPECT_EQ(rec::debug(c), R"(Cached { name: "n" })");
  EXPECT_EQ(refusal<Cached>(R"(["n"])"), "");
  EXPECT_EQ(refusal<Cached>(R"(["n",5])"), "invalid length 2, expected 1 element in sequence");
  EXPECT_EQ(refusal<Cached>("[]"), "invalid length 0, expected struct Cached with 1 element");
}

TEST(FlattenedParts, OwnerKeysFirstThenTheFlattenedRecord) {
  const char* id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  // Doubled braces are how fmt writes a literal brace. `label` stands before `node_id` here, yet
  // the output at the end of the test has `node_id` first: the owner's keys are written ahead of
  // the flattened ones, whatever the order read.
  auto hello = rec::read<Hello>(parsed(fmt::format(R"({{"label":"n","node_id":"{}","port":7,"x":1}})", id)));
  ASSERT_TRUE(hello) << hello.error().message();
  EXPECT_EQ(hello->meta.label, "n");
  EXPECT_EQ(hello->meta.port, 7u);
  // The owner's missing field is named before the malformed flattened key is looked at.
  EXPECT_EQ(refusal<Hello>(R"({"label":5})"), "missing field `node_id`");
  EXPECT_EQ(refusal<Hello>(fmt::format(R"({{"node_id":"{}"}})", id)), "missing field `label`");
  EXPECT_EQ(refusal<Hello>(fmt::format(R"({{"node_id":"{}","label":"a","label":"b"}})", id)), "duplicate field `label`");
  // A record with a flattened part is refused as an array, even with elements that would fit by
  // position.
  EXPECT_EQ(refusal<Hello>(fmt::format(R"(["{}","n"])", id)), "invalid type: sequence, expected struct Hello");
  EXPECT_EQ(rec::to_json(*hello), fmt::format(R"({{"node_id":"{}","label":"n","port":7}})", id));
}

TEST(FlattenedParts, TaggedEnumerationBesideTheOwnersKeys) {
  // The tag, the variant's field and the owner's `id` share one object, so `id` may stand last; on
  // writing it comes first.
  auto reply = rec::read<Reply>(parsed(R"({"result":"done","text":"t","id":4})"));
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->id, 4u);
  ASSERT_EQ(reply->result.v.index(), 0u);
  EXPECT_EQ(std::get<0>(reply->result.v).text, "t");
  EXPECT_EQ(rec::to_json(*reply), R"({"id":4,"result":"done","text":"t"})");
  EXPECT_EQ(refusal<Reply>(R"({"result":"failed"})"), "missing field `id`");
  EXPECT_EQ(refusal<Reply>(R"({"id":1})"), "missing field `result`");
  EXPECT_EQ(refusal<Reply>(R"({"id":1,"result":"lost"})"), "unknown variant `lost`, expected `done` or `failed`");
}

TEST(TaggedVariants, TagRulesAndRefusals) {
  // A tag may be a name or a variant's index, so 0 stands for `done` and 1 for `failed`. 2 is an
  // integer out of range and so an invalid value, while -1 and 1.0 are refused by type. In the
  // array form the lengths count what follows the tag: `["done","a",2]` has length 2.
  const struct {
    const char* text;
    const char* refusal;
  } cases[] = {
      {R"({"text":"t","result":"done"})", ""},  // the tag may stand last
      {R"({"result":1,"x":[{"y":null}]})", ""},  // a unit variant ignores what stands beside it
      {R"(["done","t"])", ""},
      {"5", "invalid type: integer `5`, expected internally tagged enum Outcome"},
      {R"("done")", "invalid type: string \"done\", expected internally tagged enum Outcome"},
      {"{}", "missing field `result`"},
      {"[]", "missing field `result`"},
      {R"({"result":"Done"})", "unknown variant `Done`, expected `done` or `failed`"},
      {R"({"result":2})", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"({"result":-1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"result":1.0})", "invalid type: floating point `1.0`, expected variant identifier"},
      {R"({"result":null})", "invalid type: null, expected variant identifier"},
      {R"({"result":0})", "missing field `text`"},
      // The first tag is judged when met; a second one is refused before its value is looked at.
      {R"({"result":"bad","result":"done"})", "unknown variant `bad`, expected `done` or `failed`"},
      {R"({"result":"done","result":"x"})", "duplicate field `result`"},
      {R"(["failed",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["done"])", "invalid length 0, expected struct variant Outcome::Done with 1 element"},
      {R"(["done","a",2])", "invalid length 2, expected 1 element in sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal<Outcome>(c.text), c.refusal) << c.text;
}

TEST(TaggedVariants, CarryingAWholeRecordUsesItsTexts) {
  auto e = rec::read<Executor>(parsed(R"({"kind":"agent","prompt":"p"})"));
  ASSERT_TRUE(e) << e.error().message();
  ASSERT_EQ(e->v.index(), 1u);
  EXPECT_EQ(std::get<Spec>(e->v).turns, 1u);
  EXPECT_EQ(refusal<Executor>(R"({"kind":"agent"})"), "missing field `prompt`");
  // The variant holds a Spec as it is, so the refusal speaks of `struct Spec`, where Shell above
  // is a `struct variant Executor::Shell`.
  EXPECT_EQ(refusal<Executor>(R"(["agent"])"), "invalid length 0, expected struct Spec with 2 elements");
  // `turns` was not in the input; its default of 1 is written out all the same, so the text grows
  // on the way back.
  EXPECT_EQ(rec::to_json(*e), R"({"kind":"agent","prompt":"p","turns":1})");
  EXPECT_EQ(rec::debug(*e), R"(Agent(Spec { prompt: "p", turns: 1 }))");
}

TEST(TaggedVariants, FirstAlternativeDefinedOutsideKeepsItsInitialisers) {
  // A default-made Ready holds its first alternative, with that type's own 80. Reading an object
  // without `port` must start from the same initialiser and not from a zeroed field.
  EXPECT_EQ(std::get<Ready::Port>(Ready{}.v).port, 80);
  auto r = rec::read<Ready>(parsed(R"({"kind":"port"})"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(std::get<Ready::Port>(r->v).port, 80);
  EXPECT_EQ(rec::debug(*r), "Port { port: 80 }");
}

}  // namespace
}  // namespace wendro::rectest
