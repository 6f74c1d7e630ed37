// The agents' answers: the reviewer's verdict, the verifier's report, a check stage's findings
// and the planner's block, with the unknown keys each one skips or refuses.

#include "tests/protocol/record_refusals.hpp"
#include "protocol/factory/agent_answers.hpp"

namespace wendro::recordtest {
namespace {

using factory_planner::Block;
using factory_planner::ProposedCheck;
using factory_planner::Subtask;

// Covers two policies for JSON written by agents: Verdict and Findings skip keys they do not know,
// while the planner's Block refuses them. Accepted input is compared as whole records, and refused
// input by its message through refusal or expect_cases. text_refusal goes through rec::read_text
// instead, whose messages end with a line and column, and returns an empty string when the text is
// accepted.
template <class T>
std::string text_refusal(std::string_view text) {
  auto r = rec::read_text<T>(text);
  return r ? std::string() : r.error().message();
}

TEST(FactoryAnswers, Verdicts) {
  // walkthrough is the one key a verdict must have; the unknown key is skipped together with its
  // nested array.
  Verdict v = read_ok<Verdict>(R"({"walkthrough":"w","extra":[1]})");
  EXPECT_TRUE(v.findings.empty() && v.questions.empty() && !v.tier);
  // The tier is the reviewer's risk rating, as its brief asks for it.
  EXPECT_EQ(read_ok<Verdict>(R"({"walkthrough":"w","tier":"t2","findings":[{"severity":"p2","text":"t"}]})"),
            (Verdict{{{FactorySeverity::P2, std::nullopt, "t"}}, FactoryTier::T2, "w", {}}));
  // An empty second string means the input is accepted. A list may be absent but not null, whereas
  // the optional tier may be either. The array form lists findings, tier, walkthrough and
  // questions in that order, and the last may be left off.
  expect_cases<Verdict>({
      {R"({"findings":[]})", "missing field `walkthrough`"},
      {R"({"walkthrough":"w","findings":null})", "invalid type: null, expected a sequence"},
      {R"({"walkthrough":"w","questions":null})", "invalid type: null, expected a sequence"},
      {R"({"walkthrough":"w","tier":null})", ""},
      {R"({"walkthrough":"w","tier":"deep"})", "unknown variant `deep`, expected one of `t0`, `t1`, `t2`, `t3`"},
      {R"({"walkthrough":"w","findings":[{"severity":"p4","text":"t"}]})",
       "unknown variant `p4`, expected one of `p1`, `p2`, `p3`"},
      {R"({"walkthrough":"w","findings":[{"severity":"p1"}]})", "missing field `text`"},
      {R"("w")", "invalid type: string \"w\", expected struct Verdict"},
      {R"([[],null,"w"])", ""},
  });
  // The object ends at column 19 and a space follows, so the stray x is at column 21.
  EXPECT_EQ(text_refusal<Verdict>(R"({"walkthrough":"w"} x)"), "trailing characters at line 1 column 21");
  // Findings and tier have defaults, so the first element really missing is walkthrough at
  // position 2, and that is the length named.
  EXPECT_EQ(text_refusal<Verdict>("[]"), "invalid length 2, expected struct Verdict with 4 elements at line 1 column 2");
}

TEST(FactoryAnswers, VerifierReports) {
  // One list may mix the object form and the array form of a line.
  VerdictBlock b = read_ok<VerdictBlock>(R"({"verified":[{"id":"c1","passed":true},["c2",false,"log"]]})");
  ASSERT_EQ(b.verified.size(), 2u);
  EXPECT_EQ(b.verified[0], (VerdictLine{"c1", true, ""}));
  EXPECT_EQ(b.verified[1], (VerdictLine{"c2", false, "log"}));
  expect_cases<VerdictBlock>({
      {"{}", "missing field `verified`"},
      {R"({"verified":[{"id":"c1"}]})", "missing field `passed`"},
      {R"({"verified":[{"id":"c1","passed":"yes"}]})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"verified":[1]})", "invalid type: integer `1`, expected struct VerdictLine"},
  });
}

TEST(FactoryAnswers, FindingsSkipUnknownKeys) {
  EXPECT_TRUE(read_ok<Findings>("{}").findings.empty());
  // A null file reads as unset, and the unknown line key inside a finding is skipped just like
  // note at the top level.
  EXPECT_EQ(read_ok<Findings>(R"({"note":"x","findings":[{"severity":"p3","file":null,"text":"t","line":4}]})"),
            (Findings{{{FactorySeverity::P3, std::nullopt, "t"}}}));
  EXPECT_EQ(text_refusal<Findings>(R"({"findings":[]}{})"), "trailing characters at line 1 column 16");
  // One bad finding refuses the whole answer; the valid one before it is not kept.
  EXPECT_EQ(refusal<Findings>(R"({"findings":[{"severity":"p1","text":"a"},{"text":"b"}]})"),
            "missing field `severity`");
}

TEST(FactoryAnswers, PlannerBlockRefusesUnknownKeys) {
  Block only_checks = read_ok<Block>(R"({"acceptance":[{"text":"works"}]})");
  EXPECT_TRUE(only_checks.subtasks.empty());
  ASSERT_EQ(only_checks.acceptance.size(), 1u);
  EXPECT_EQ(only_checks.acceptance[0], (ProposedCheck{"works", std::nullopt}));
  // The planner's tier is kept as plain text, so "T9" passes here although the reviewer's tier
  // accepts t0 to t3 only. The array ["b"] gives a title and leaves the other three members at
  // their defaults.
  EXPECT_EQ(read_ok<Block>(R"({"subtasks":[{"title":"a","tier":"T9","depends_on":[0]},["b"]]})").subtasks,
            (std::vector<Subtask>{{"a", "", {0}, "T9"}, {"b", "", {}, std::nullopt}}));
  // Both of the block's lists have defaults, so "[]" is a valid empty block, but an empty subtask
  // or check lacks its first element. For depends_on, -1 is an integer out of range while 0.5 and
  // "0" are the wrong type, hence the different messages.
  expect_cases<Block>({
      {R"({"subtasks":[],"notes":"x"})", "unknown field `notes`, expected `subtasks` or `acceptance`"},
      {R"({"subtasks":[{"title":"a","size":1}]})",
       "unknown field `size`, expected one of `title`, `body`, `depends_on`, `tier`"},
      {R"({"subtasks":[{"body":"b"}]})", "missing field `title`"},
      {R"({"subtasks":[{"title":"a","tier":null}]})", ""},
      {R"({"subtasks":[{"title":"a","depends_on":[-1]}]})", "invalid value: integer `-1`, expected u64"},
      {R"({"subtasks":[{"title":"a","depends_on":[0.5]}]})", "invalid type: floating point `0.5`, expected u64"},
      {R"({"subtasks":[{"title":"a","depends_on":["0"]}]})", "invalid type: string \"0\", expected u64"},
      {R"({"subtasks":[[]]})", "invalid length 0, expected struct Subtask with 4 elements"},
      {R"({"acceptance":[[]]})", "invalid length 0, expected struct ProposedCheck with 2 elements"},
      {R"({"acceptance":[{"text":"t","verify":"make","why":1}]})", "unknown field `why`, expected `text` or `verify`"},
      {"[]", ""},
  });
}

}  // namespace
}  // namespace wendro::recordtest
