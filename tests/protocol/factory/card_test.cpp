// FactoryCard and its parts: required keys in the check order, defaults, the written form with
// its omissions, tags with their older names, and the array form.

#include <fmt/format.h>

#include "support.hpp"
#include "protocol/factory/card.hpp"

namespace wendro::recordtest {
namespace {

// Starts from one minimal card as JSON, varies it with extra members, and checks the record read,
// the message refused or the text written. card() joins kCard with the extra members for most of
// the card tests, while the array test builds its input by position. The later tests do the same
// for the smaller records a card is made of. These constants must stay above kCard, whose
// initialiser copies them.
const std::string kQuotedId = fmt::format("\"{}\"", kId);
const std::string kWhen = "\"2024-01-02T03:04:05Z\"";

// The values are raw JSON, so text carries its own quotes. Keys not listed here are left to their
// defaults.
const Members kCard = {
    {"id", kQuotedId},       {"project_id", kQuotedId},           {"board_id", kQuotedId},
    {"title", "\"t\""},      {"body", "\"\""},                      {"column", "\"ready\""},
    {"rank", "\"a0\""},      {"author", R"({"kind":"owner"})"}, {"created_at", kWhen},
    {"updated_at", kWhen},
};

// The extra text is a run of members without the outer braces. It may name a key that kCard
// already holds, as the column and created_at cases do.
std::string card(std::string_view extra = {}) {
  return object_with(kCard, extra);
}

TEST(FactoryCard, RequiredKeysAndTheirOrder) {
  EXPECT_EQ(refusal<FactoryCard>("{}"), "missing field `id`");
  Members without = kCard;
  // Two required keys are removed at once, so the message shows which is checked first: author
  // comes before created_at.
  std::erase_if(without, [](const auto& m) { return m.first == "author" || m.first == "created_at"; });
  EXPECT_EQ(refusal<FactoryCard>(object_with(without, "")), "missing field `author`");
}

TEST(FactoryCard, MinimalCardWritesEveryKeyButTheOmittedOnes) {
  FactoryCard c = read_ok<FactoryCard>(card());
  EXPECT_TRUE(c.labels.empty() && c.depends_on.empty() && c.checklist.empty() && c.acceptance.empty() &&
              c.stages.empty());
  EXPECT_EQ(c.runs, 0u);
  EXPECT_FALSE(c.removed || c.recipe || c.source || c.hold || c.tier || c.run_as_user);
  const std::string written = rec::to_json(c);
  // Unset values such as recipe and hold are written as null and empty lists as [], but stages and
  // run_as_user do not appear at all. The whole text is compared, so a change in key order fails
  // here too.
  EXPECT_EQ(written, fmt::format(R"({{"id":"{0}","project_id":"{0}","board_id":"{0}","title":"t","body":"",)"
                                 R"("column":"ready","rank":"a0","labels":[],"recipe":null,"source":null,)"
                                 R"("parent_id":null,"depends_on":[],"author":{{"kind":"owner"}},"run_id":null,)"
                                 R"("runs":0,"claimed_by":null,"hold":null,"note":null,"proposal":null,)"
                                 R"("checklist":[],"acceptance":[],"tier":null,"summary":null,"removed":false,)"
                                 R"("created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z"}})",
                                 kId));
  EXPECT_EQ(read_ok<FactoryCard>(written), c);
}

// The value entry and the text writer leave out the same keys, and the map reader reads back
// what the value entry gives and refuses what the text reader refuses.
TEST(FactoryCard, NamedEntriesAgreeWithTheTextForms) {
  // The first pass leaves stages and run_as_user out and the second sets them, so both outcomes of
  // the omission are compared.
  for (std::string_view extra : {"", R"("stages":{"review":"on"},"run_as_user":"wendro-factory","labels":["x"])"}) {
    const FactoryCard c = read_ok<FactoryCard>(card(extra));
    const json::Value value = factory_card_to_value(c);
    // Only the key sets are compared, whatever their order; the values are covered by reading the
    // map back on the next line.
    EXPECT_EQ(sorted_keys(value), sorted_keys(*json::parse(write_factory_card_json(c)))) << extra;
    EXPECT_EQ(read_factory_card_map(value), c) << extra;
  }
  EXPECT_EQ(read_factory_card_map(*json::parse(R"({"id":7})")).error().to_string(),
            "invalid type: integer `7`, expected a formatted UUID string");
}

TEST(FactoryCard, FieldValues) {
  // Each input is a member added to the minimal card, and an empty refusal means the card is
  // accepted. The largest u32, 4294967295, is accepted for runs and one more is not; 1.0 is
  // refused although it is a whole number. Unknown keys are skipped at the top level and inside
  // source.
  const Case cases[] = {
      {R"("labels":null)", "invalid type: null, expected a sequence"},
      {R"("recipe":null)", ""},
      {R"("column":"in-progress")",
       "unknown variant `in-progress`, expected one of `backlog`, `ready`, `in_progress`, `review`, `done`, "
       "`blocked`"},
      {R"("tier":"T2")", "unknown variant `T2`, expected one of `t0`, `t1`, `t2`, `t3`"},
      {R"("runs":4294967295)", ""},
      {R"("runs":4294967296)", "invalid value: integer `4294967296`, expected u32"},
      {R"("runs":-1)", "invalid value: integer `-1`, expected u32"},
      {R"("runs":1.0)", "invalid type: floating point `1.0`, expected u32"},
      {R"("stages":{"review":"disabled"})", "unknown variant `disabled`, expected one of `auto`, `on`, `off`"},
      {R"("author":{"kind":"employee"})", "missing field `id`"},
      {R"("author":"owner")", "invalid type: string \"owner\", expected internally tagged enum FactoryCardAuthor"},
      {R"("source":{"kind":"issue","number":42,"extra":[1]})", ""},
      {R"("source":{"kind":"issue","number":-1})", "invalid value: integer `-1`, expected u64"},
      {R"("source":{"kind":"task","title":"x"})", "missing field `body`"},
      {R"("source":{"kind":"pr"})", "unknown variant `pr`, expected one of `issue`, `red_ci`, `task`"},
      {R"("newer_key":{"deep":[{"x":1}]})", ""},
      {R"("parent_id":"x")", "UUID parsing failed: invalid character: found `x` at 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal<FactoryCard>(card(c.input)), c.refusal) << c.input;

  // Empty text and an empty object are treated differently: run_as_user stays set to "" and is
  // written, while an empty stages is dropped from the output like an absent one.
  FactoryCard c = read_ok<FactoryCard>(card(R"("run_as_user":"","stages":{},"source":{"kind":"red_ci"})"));
  ASSERT_TRUE(c.run_as_user);
  EXPECT_EQ(*c.run_as_user, "");
  const std::string written = rec::to_json(c);
  EXPECT_NE(written.find(R"("source":{"kind":"red_ci"})"), std::string::npos) << written;
  EXPECT_NE(written.find(R"("run_as_user":"")"), std::string::npos) << written;
  EXPECT_EQ(written.find("stages"), std::string::npos) << written;
}

TEST(FactoryCard, TimestampsAreWrittenInUtc) {
  // The offset is subtracted, so 09:00 at +02:00 becomes 07:00Z, and the fraction .5 is padded to
  // three digits. Whole seconds, as in kWhen, are written without a fraction.
  EXPECT_NE(rec::to_json(read_ok<FactoryCard>(card(R"("created_at":"2024-01-02T09:00:00.5+02:00")"))).find(R"("created_at":"2024-01-02T07:00:00.500Z")"),
            std::string::npos);
}

TEST(FactoryCard, ArrayForm) {
  // Gives a valid JSON value for each position of the array form. Positions that fall to the
  // default case hold members that accept null, so a new member in the middle of the record would
  // shift these numbers.
  auto element = [](std::size_t i) -> std::string {
    switch (i) {
      case 0: case 1: case 2: return fmt::format("\"{}\"", kId);
      case 3: return "\"t\"";
      case 4: return "\"\"";
      case 5: return "\"done\"";
      case 6: return "\"a\"";
      case 7: case 11: case 19: case 20: return "[]";
      case 12: return R"({"kind":"planner"})";
      case 14: return "3";
      case 26: return "{}";
      case 29: return "false";
      case 30: case 31: return "\"2024-01-02T03:04:05Z\"";
      default: return "null";
    }
  };
  // Joins the first n elements, with a comma before each but the first, so a short array is always
  // a prefix of the full one.
  auto array = [&](std::size_t n) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + element(i);
    return out + "]";
  };
  // The length named is the position of the first missing element without a default.
  EXPECT_EQ(refusal<FactoryCard>(array(7)), "invalid length 12, expected struct FactoryCard with 32 elements");
  // Ten elements: parent_id and depends_on take their defaults and author has none.
  EXPECT_EQ(refusal<FactoryCard>(array(10)), "invalid length 12, expected struct FactoryCard with 32 elements");
  // Only the last element, position 31, is missing here, and it has no default.
  EXPECT_EQ(refusal<FactoryCard>(array(31)), "invalid length 31, expected struct FactoryCard with 32 elements");
  FactoryCard c = read_ok<FactoryCard>(array(32));
  EXPECT_EQ(c.column, FactoryColumn::Done);
  EXPECT_EQ(c.runs, 3u);
  EXPECT_TRUE(std::holds_alternative<FactoryCardAuthor::Planner>(c.author.v));
  // Inserting just after the opening bracket puts null in the place of id and moves the others
  // along. The array is now one element too long, but the bad first element is reported first.
  EXPECT_EQ(refusal<FactoryCard>(array(32).insert(1, "null,")), "invalid type: null, expected a formatted UUID string");

}

TEST(FactoryHolder, OlderNamesReadAndAreNotWritten) {
  // chat and chat_id are the older spellings of agent and agent_id; both are read and the newer
  // ones are written.
  const std::string agent = fmt::format(R"({{"kind":"chat","chat_id":"{}"}})", kId);
  FactoryHolder h = read_ok<FactoryHolder>(agent);
  EXPECT_EQ(rec::to_json(h), fmt::format(R"({{"kind":"agent","agent_id":"{}"}})", kId));
  // A key that belongs to another kind is ignored, so the owner with a stray agent_id is accepted.
  // The list of expected names includes the older `chat`.
  expect_cases<FactoryHolder>({
      {R"({"kind":"owner","agent_id":"stray"})", ""},
      {R"({"agent_id":"x"})", "missing field `kind`"},
      {R"({"kind":"Session"})", "unknown variant `Session`, expected one of `session`, `agent`, `chat`, `owner`"},
  });
  // The two spellings fill one field, so giving both is a duplicate even with equal values.
  EXPECT_EQ(refusal<FactoryHolder>(fmt::format(R"({{"kind":"agent","agent_id":"{0}","chat_id":"{0}"}})", kId)),
            "duplicate field `agent_id`");
  EXPECT_EQ(refusal<FactoryEntryAuthor>(R"({"kind":"bot"})"),
            "unknown variant `bot`, expected one of `owner`, `factory`, `run`, `session`, `agent`, `chat`, `github`");
}

TEST(FactoryCardParts, WrittenForms) {
  FactoryHold hold = read_ok<FactoryHold>(
      fmt::format(R"({{"holder":{{"kind":"owner"}},"id":"{}","since":"2024-01-02T03:04:05Z"}})", kId));
  // An absent issue_claim is written as null, not omitted.
  EXPECT_EQ(rec::to_json(hold), fmt::format(R"({{"holder":{{"kind":"owner"}},"id":"{}",)"
                                            R"("since":"2024-01-02T03:04:05Z","issue_claim":null}})",
                                            kId));
  // The array form may stop after the provider. The unset second member is left out of the output,
  // unlike issue_claim above.
  EXPECT_EQ(rec::to_json(read_ok<FactoryAgentChoice>(R"(["claude"])")), R"({"provider":"claude"})");
  EXPECT_EQ(refusal<FactoryAgentChoice>("[]"), "invalid length 0, expected struct FactoryAgentChoice with 2 elements");
  // Two elements are given but length 3 is named: position 2 has a default and position 3 has
  // none.
  EXPECT_EQ(refusal<FactoryCheckItem>(fmt::format(R"(["{}","x"])", kId)),
            "invalid length 3, expected struct FactoryCheckItem with 5 elements");
  EXPECT_EQ(refusal<FactoryCheckItem>(fmt::format(R"({{"id":"{}","text":"x","updated_at":"2024-01-02T03:04:05Z"}})",
                                                  kId)),
            "missing field `by`");
  FactoryProjectProposal p = read_ok<FactoryProjectProposal>(R"({"repo":"o/r"})");
  EXPECT_EQ(rec::to_json(p), R"({"repo":"o/r","description":null,"cards":[],"move_cards":[]})");
  EXPECT_EQ(refusal<FactoryProposedCard>(R"({"title":"t","depends_on":[-1]})"),
            "invalid value: integer `-1`, expected u64");
  // The op tag need not be the first key of the object. The pointer from c_str() refers to a
  // temporary string that lives until this whole call has finished, so the cases must not be moved
  // into a variable as they stand.
  expect_cases<FactoryChecklistOp>({
      {fmt::format(R"({{"id":"{}","op":"set"}})", kId).c_str(), "missing field `done`"},
      {R"({"op":"add","text":"x"})", ""},
  });
}

}  // namespace
}  // namespace wendro::recordtest
