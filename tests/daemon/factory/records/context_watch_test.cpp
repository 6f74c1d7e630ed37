// The context guard of a run's agent: prompts near and past the soft size, the fresh
// conversation's first prompt, the reading of a turn from its transcript and its assessment.

#include <gtest/gtest.h>

#include "daemon/factory/runs/context_watch.hpp"

namespace wendro::factory {
namespace {

using Kind = PromptDecision::Kind;

// These tests drive a context guard that looks at a run's agent from two sides: before a prompt is
// sent and while a turn runs. On the prompt side, a size above the soft limit swaps the prompt for
// a hand-off request and parks the prompt in the watch's checkpoint. On the turn side, transcript
// lines are reduced to a scan, and the scan, the size samples and the watch give a verdict of
// continue, refresh or stop. Both sides share the watch, so an open checkpoint changes what each
// decides. The helper fixes a hard limit of 300000 tokens and 400 requests, and leaves the soft
// size to each test.
ContextWatch watch_of(std::uint64_t soft, std::uint32_t max_refreshes = 3) {
  ContextWatch w;
  w.limits = {300000, soft, max_refreshes, 400};
  return w;
}

TEST(ContextWatch, PromptsByContextSize) {
  struct Case {
    std::uint64_t tokens;
    std::uint32_t refreshes_used;
    Kind kind;
    bool note;
  };
  // Both thresholds are tested at their edges: the size note starts at exactly 50000 tokens, while
  // the hand-off needs more than the soft size, so 180000 still passes and 180001 does not. The
  // last case has used all 3 refreshes, so even 900000 tokens give a regular prompt with the note.
  for (const Case c : {Case{49999, 0, Kind::Regular, false}, Case{50000, 0, Kind::Regular, true}, Case{180000, 0, Kind::Regular, true},
                       Case{180001, 0, Kind::HandoffRequest, false}, Case{900000, 3, Kind::Regular, true}}) {
    ContextWatch w = watch_of(180000);
    w.refreshes_used = c.refreshes_used;
    const PromptDecision d = prepare_run_prompt(c.tokens, w, "Fix it.");
    EXPECT_EQ(d.kind, c.kind) << c.tokens;
    if (c.kind == Kind::HandoffRequest) {
      EXPECT_EQ(d.text, kHandoffRequest);
      // The hand-off request takes the place of the user's prompt, so the prompt has to be kept in
      // the checkpoint or it would be lost.
      EXPECT_EQ(w.checkpoint, (Checkpoint{Checkpoint::Writing{"Fix it."}}));
      continue;
    }
    EXPECT_FALSE(w.checkpoint);
    EXPECT_EQ(d.text.starts_with("(Context: your conversation carries about "), c.note) << d.text;
    EXPECT_TRUE(d.text.ends_with("Fix it."));
  }
  // Dereferencing the temporary pointer gives an lvalue that lives until the end of the full
  // expression, so a throwaway watch can be passed where a modifiable one is taken.
  EXPECT_EQ(prepare_run_prompt(50000, *std::make_unique<ContextWatch>(watch_of(180000)), "Go.").text,
            "(Context: your conversation carries about 50K tokens, limit 300K. Keep it lean: read files by line range, tail long "
            "command output, delegate wide searches to a subagent.)\n\nGo.");
  // While a hand-off is written every prompt passes as it is; an interrupted turn's next prompt
  // is judged afresh.
  ContextWatch writing = watch_of(10);
  writing.checkpoint = Checkpoint{Checkpoint::Writing{std::nullopt}};
  EXPECT_EQ(prepare_run_prompt(999999, writing, "Go.").kind, Kind::Unchanged);
  EXPECT_EQ(writing.checkpoint, (Checkpoint{Checkpoint::Writing{std::nullopt}}));
  ContextWatch interrupted = watch_of(10);
  interrupted.checkpoint = Checkpoint{Checkpoint::Interrupted{}};
  EXPECT_EQ(prepare_run_prompt(11, interrupted, "Go.").kind, Kind::HandoffRequest);
}

TEST(ContextWatch, FreshConversationAndCompactCounts) {
  EXPECT_EQ(fresh_conversation_prompt("  Goal: x \n", std::string("Fix the test.")),
            "This task continues in a fresh conversation to keep its context small. Your handoff from the previous conversation:\n\n"
            "Goal: x\n\n---\n\nFix the test.");
  // A hand-off of blanks only is treated as empty and replaced by recovery advice; with no waiting
  // prompt, a default closing line takes its place.
  const std::string empty = fresh_conversation_prompt(" \n ", std::nullopt);
  EXPECT_NE(empty.find("(The handoff came back empty: recover the state from `git log`, `git diff` and the task above.)"), std::string::npos);
  EXPECT_TRUE(empty.ends_with("Check `git status` and `git log` first: the clone still holds your work.")) << empty;
  // Thousands are cut, not rounded: 1999 gives 1K, and 999999 stays 999K instead of becoming
  // 1000K. From one million on, one decimal is shown.
  for (const auto& [n, text] : std::vector<std::pair<std::uint64_t, std::string>>{
           {0, "0"}, {999, "999"}, {1000, "1K"}, {1999, "1K"}, {999999, "999K"}, {1000000, "1.0M"}, {1250000, "1.2M"}, {1500000, "1.5M"}})
    EXPECT_EQ(compact_token_count(n), text) << n;
}

// The input is pasted into the JSON unescaped, so it must hold no quotes or backslashes. The id
// links the call to its result through "t-", and a repeated id stands for the same response
// written twice.
std::string use(const std::string& id, const std::string& input) {
  return R"({"type":"assistant","message":{"id":"m-)" + id + R"(","content":[{"type":"tool_use","id":"t-)" + id +
         R"(","name":"Bash","input":{"command":")" + input + R"("}}],"usage":{"input_tokens":10,"cache_read_input_tokens":100,"output_tokens":5}}})";
}
std::string result(const std::string& id, const std::string& output) {
  return R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t-)" + id + R"(","content":")" + output + R"("}]}})";
}

TEST(ContextWatch, AClaudeTurnIsReadFromTheNewestPrompt) {
  // The four equal `ls` calls before the second prompt would be enough for a repeat, so they show
  // that the scan starts at the newest prompt. The line that is not JSON must be skipped without
  // ending the scan.
  std::vector<std::string> lines = {R"({"type":"wendro_user","text":"first"})", use("0", "ls"), result("0", "a"), use("0b", "ls"),
                                    result("0b", "a"), use("0c", "ls"), result("0c", "a"), use("0d", "ls"), result("0d", "a"),
                                    R"({"type":"wendro_user","text":"second"})", "not json"};
  // Three identical calls, the same response twice, one call whose result differs.
  for (const std::string id : {"1", "2", "3"}) {
    lines.push_back(use(id, "make"));
    lines.push_back(result(id, "ok"));
  }
  lines.push_back(use("3", "make"));
  lines.push_back(use("4", "make"));
  lines.push_back(result("4", std::string(80000, 'x')));
  TurnScan scan = scan_agent_turn(AgentProvider::Claude, lines);
  EXPECT_FALSE(scan.repeat) << "the four calls before the newest prompt do not count";
  // Five assistant lines follow the newest prompt, but the two with id 3 are one response, which
  // leaves 4 requests.
  EXPECT_EQ(scan.requests, 4u);
  // The size is the sum of one response's usage, 10 + 100 + 5, and is not added up over the
  // requests.
  EXPECT_EQ(scan.context_tokens, 115u);
  ASSERT_TRUE(scan.largest_output);
  // Output is estimated at four characters a token: 80000 / 4 = 20000.
  EXPECT_EQ(scan.largest_output->tokens, 20000u);
  // This is the fourth `make` that returned "ok", after calls 1, 2 and 3. Call 4 lies between them
  // with another result, so equal calls need not be adjacent to count.
  lines.push_back(use("5", "make"));
  lines.push_back(result("5", "ok"));
  scan = scan_agent_turn(AgentProvider::Claude, lines);
  ASSERT_TRUE(scan.repeat);
  EXPECT_EQ(scan.repeat->tool, "Bash");
  EXPECT_EQ(scan.repeat->count, 4u);
}

TEST(ContextWatch, SamplesEvery25SecondsWhileATurnRuns) {
  FactoryContext c;
  record_context_sample(c, 100, Timestamp(1000, 0), true);
  // Only 10 seconds have passed since the first sample, so none is added, yet the current and peak
  // sizes still move.
  record_context_sample(c, 200, Timestamp(1010, 0), true);
  // 30 seconds have passed, but no turn is running: the current size falls to 50 without a new
  // sample, and the peak stays at 200.
  record_context_sample(c, 50, Timestamp(1030, 0), false);
  EXPECT_EQ(c.samples, (std::vector<FactoryContextSample>{{1000, 100}}));
  EXPECT_EQ(c.tokens, 50u);
  EXPECT_EQ(c.peak_tokens, 200u);
  // Steps of exactly 25 seconds are each sampled, 71 in all with the first. The list holds 60, so
  // the oldest go and the newest stays last.
  for (int i = 1; i <= 70; ++i) record_context_sample(c, 100, Timestamp(1000 + 25 * i, 0), true);
  EXPECT_EQ(c.samples.size(), 60u);
  EXPECT_EQ(c.samples.back().at, 1000 + 25 * 70);
}

TEST(ContextWatch, Assessments) {
  TurnScan scan;
  ContextWatch w = watch_of(180000);
  scan.context_tokens = 300000;
  EXPECT_TRUE(std::holds_alternative<TurnVerdict::Refresh>(assess_turn(scan, {}, w, std::nullopt, true).v)) << "at the limit: a hand-off";
  scan.context_tokens = 300001;
  const TurnVerdict over = assess_turn(scan, {}, w, std::nullopt, true);
  ASSERT_TRUE(std::holds_alternative<TurnVerdict::Stop>(over.v));
  EXPECT_EQ(std::get<TurnVerdict::Stop>(over.v).message, "the agent's conversation reached 300K tokens of context, over the 300K limit");
  EXPECT_EQ(std::get<TurnVerdict::Stop>(over.v).limit, (FactoryLimit{FactoryLimit::Context{300001, 300000}}));

  scan.context_tokens = 1000;
  scan.requests = 400;
  EXPECT_TRUE(std::holds_alternative<TurnVerdict::Continue>(assess_turn(scan, {}, w, std::nullopt, true).v));
  scan.requests = 401;
  EXPECT_EQ(std::get<TurnVerdict::Stop>(assess_turn(scan, {}, w, std::nullopt, true).v).limit,
            (FactoryLimit{FactoryLimit::Runaway{FactoryRunawayKind::Requests}}));
  scan.requests = 1;

  // A loop stops on its third assessment in a row.
  scan.repeat = TurnScan::Repeat{"Bash", 5};
  std::optional<FactoryRunawayKind> previous;
  // Rounds 2 and 3 pass the same previous kind but end differently, so the tally outlives a single
  // call; one watch has to serve the whole loop.
  for (int i = 1; i <= 3; ++i) {
    const TurnVerdict v = assess_turn(scan, {}, w, previous, true);
    ASSERT_TRUE(v.sign);
    previous = runaway_kind(*v.sign);
    EXPECT_EQ(std::holds_alternative<TurnVerdict::Stop>(v.v), i == 3) << i;
  }
  EXPECT_EQ(describe_runaway(FactoryRunaway{FactoryRunaway::Loop{"Bash", 5}}), "the same Bash call returned the same result 5 times");

  // A large output hands off above half the soft size, never stops; not with a checkpoint.
  scan.repeat.reset();
  scan.largest_output = TurnScan::Largest{"Read", 20000};
  // Half of the soft size is 90000, so 90001 is the smallest size at which a large output asks for
  // a hand-off.
  scan.context_tokens = 90001;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(std::holds_alternative<TurnVerdict::Refresh>(assess_turn(scan, {}, w, FactoryRunawayKind::LargeOutput, true).v));
  w.checkpoint = Checkpoint{Checkpoint::Interrupted{}};
  EXPECT_TRUE(std::holds_alternative<TurnVerdict::Continue>(assess_turn(scan, {}, w, std::nullopt, true).v));
  w.checkpoint.reset();
  EXPECT_TRUE(std::holds_alternative<TurnVerdict::Continue>(assess_turn(scan, {}, w, std::nullopt, false).v)) << "a side agent";

  // Growth: four samples over 90 s that never fall, at 40K a minute or more.
  scan.largest_output.reset();
  scan.context_tokens = 1000;
  const std::vector<FactoryContextSample> growing = {{0, 0}, {30, 20000}, {60, 40000}, {90, 60000}};
  // The dipping samples rise by 80000 overall, faster than the growing ones, but the fall from
  // 70000 to 40000 rules out growth.
  const std::vector<FactoryContextSample> dipping = {{0, 0}, {30, 70000}, {60, 40000}, {90, 80000}};
  EXPECT_FALSE(assess_turn(scan, dipping, w, std::nullopt, true).sign);
  previous.reset();
  for (int i = 1; i <= 4; ++i) {
    const TurnVerdict v = assess_turn(scan, growing, w, previous, true);
    ASSERT_TRUE(v.sign);
    // The rate is 60000 tokens over 90 seconds, or 40000 a minute, which is just enough.
    EXPECT_EQ(*v.sign, (FactoryRunaway{FactoryRunaway::Growth{40000}}));
    previous = runaway_kind(*v.sign);
    // Growth is given one assessment more than a loop: it stops on the fourth in a row.
    EXPECT_EQ(std::holds_alternative<TurnVerdict::Stop>(v.v), i == 4) << i;
  }
}

}  // namespace
}  // namespace wendro::factory
