// A company employee's block of actions: each alternative's required members and defaults,
// unknown members refused, the array form and its counts, and one bad action failing the block.

#include "tests/protocol/record_refusals.hpp"
#include "protocol/company/actions.hpp"

namespace wendro::recordtest {
namespace {

using company_actions::Action;
using company_actions::Block;

// The text is spliced in as it stands, so it may hold several actions separated by commas, as two
// tests below rely on.
std::string block_of(std::string_view action) { return R"({"actions":[)" + std::string(action) + "]}"; }

TEST(CompanyActions, Alternatives) {
  // The first action has its text ahead of the tag, so type need not be the first key. The third
  // uses the array form, where the tag leads and the values follow in field order.
  Block b = read_ok<Block>(block_of(
      R"({"text":"x","type":"remember"},{"type":"ask_owner","question":"?","recommendation":null},)"
      R"(["file_task","o/r","t","b"],{"type":"refine_card","card":"c"},{"type":"propose_project","repo":"n","like":"o/r"},)"
      R"({"type":"sleep_until","at":"2024-01-02T05:00:00+02:00"})"));
  // Stops the test before the indexing below could run past the end.
  ASSERT_EQ(b.actions.size(), 6u);
  // std::get throws if the variant holds another alternative, so each of these lines also checks
  // that the tag chose the right one.
  EXPECT_EQ(std::get<Action::Remember>(b.actions[0].v).text, "x");
  const auto& ask = std::get<Action::AskOwner>(b.actions[1].v);
  // A missing options list reads as empty and a null recommendation as absent. The reverse does
  // not hold: "options":null is refused in the next test.
  EXPECT_TRUE(ask.options.empty() && !ask.recommendation);
  const auto& task = std::get<Action::FileTask>(b.actions[2].v);
  // The array gave three values, which fill repo, title and body; goal and owner_answer take their
  // defaults.
  EXPECT_TRUE(task.body == "b" && !task.goal && !task.owner_answer);
  const auto& refine = std::get<Action::RefineCard>(b.actions[3].v);
  EXPECT_TRUE(!refine.title && !refine.body && refine.add_labels.empty());
  EXPECT_TRUE(std::get<Action::ProposeProject>(b.actions[4].v).tasks.empty());
  // 05:00 at an offset of +02:00 is 03:00 UTC, so the two texts must yield the same instant.
  EXPECT_EQ(std::get<Action::SleepUntil>(b.actions[5].v).at, Timestamp::parse_rfc3339("2024-01-02T03:00:00Z").value());
  EXPECT_TRUE(read_ok<Block>(R"({"actions":[]})").actions.empty());
}

TEST(CompanyActions, Refusals) {
  struct Text {
    std::string input;
    std::string refusal;
  };
  // Unknown keys are refused both in the block and in an action, so title on a message fails. The
  // array counts leave out the tag: file_task with two values is refused for length 2 of 5, and
  // with six for length 6. When repo and title are both missing, repo is named, being declared
  // first. The last case puts a valid action before one without text, and the whole block is still
  // refused.
  const Text cases[] = {
      {"{}", "missing field `actions`"},
      {R"({"actions":[],"note":1})", "unknown field `note`, expected `actions`"},
      {"[]", "invalid length 0, expected struct Block with 1 element"},
      {block_of(R"({"type":"message","text":"t"})"), "missing field `to`"},
      {block_of(R"({"type":"message","to":"pm","text":"t","title":"x"})"), "unknown field `title`, expected `to` or `text`"},
      {block_of(R"({"type":"ask_owner","question":"?","options":null})"), "invalid type: null, expected a sequence"},
      {block_of(R"({"type":"file_task","repo":"o/r","title":1,"body":"b"})"), "invalid type: integer `1`, expected a string"},
      {block_of(R"({"type":"file_task","body":"b"})"), "missing field `repo`"},
      {block_of(R"({"type":"file_task","repo":"o/r","title":"a","title":"b","body":"b"})"), "duplicate field `title`"},
      {block_of(R"({"type":"propose_project","repo":"n"})"), "missing field `like`"},
      {block_of(R"({"type":"sleep_until","at":7})"),
       "invalid type: integer `7`, expected an RFC 3339 formatted date and time string"},
      {block_of(R"(["file_task","o/r","t"])"), "invalid length 2, expected struct variant Action::FileTask with 5 elements"},
      {block_of(R"(["file_task","o/r","t","b",null,null,1])"), "invalid length 6, expected 5 elements in sequence"},
      {block_of(R"({"type":"wave"})"),
       "unknown variant `wave`, expected one of `message`, `broadcast`, `ask_owner`, `file_task`, `propose_project`, "
       "`refine_card`, `promote_card`, `remember`, `sleep_until`"},
      {block_of(R"({"text":"x"})"), "missing field `type`"},
      {block_of(R"("remember")"), "invalid type: string \"remember\", expected internally tagged enum Action"},
      {block_of(R"({"type":"remember","text":"a"},{"type":"remember"})"), "missing field `text`"},
  };
  // The input is printed on failure because the refusal text alone may not tell which case failed.
  for (const Text& c : cases) EXPECT_EQ(refusal<Block>(c.input), c.refusal) << c.input;
}

}  // namespace
}  // namespace wendro::recordtest
