// Which lines of a Claude Code transcript count as usage, and the sample each gives.

#include <gtest/gtest.h>

#include <vector>

#include "util/usage/claude_usage_line.hpp"

namespace wendro::usage {
namespace {

// Builds one assistant line of a transcript. The usage argument is the inside of the JSON object
// without its braces, so a test can add fields to it. The arguments are pasted in unescaped and
// must already be valid inside JSON.
std::string reply(const std::string& id, const std::string& stamp = "2026-01-02T12:34:56.789Z",
                  const std::string& usage = R"("input_tokens":10,"cache_read_input_tokens":20,"cache_creation_input_tokens":30,"output_tokens":5)",
                  const std::string& model = "claude-x") {
  return R"({"type":"assistant","timestamp":")" + stamp + R"(","cwd":"/w","sessionId":"s1","message":{"id":")" + id +
         R"(","model":")" + model + R"(","usage":{)" + usage + "}}}";
}

// Feeds lines through one scan state, so what an earlier line left there, such as counted ids or
// the resume marker, acts on later ones.
struct Scan {
  ClaudeUsageScan state{.default_session_id = "file-session"};
  std::vector<UsageSample> samples;
  std::vector<CostTokens> priced;
  void feed(std::string_view line) {
    count_claude_usage_line(
        state, line,
        [&](std::string_view model, const CostTokens& t) -> std::optional<double> {
          // The tokens are recorded before the model is looked at, so a test can inspect them for
          // a model without a price as well.
          priced.push_back(t);
          if (model != "claude-x") return std::nullopt;
          return 0.5;
        },
        [&](UsageSample s) { samples.push_back(std::move(s)); });
  }
};

TEST(ClaudeUsageLine, CountsEachReplyOnceInItsMinute) {
  Scan scan;
  scan.feed(reply("m1"));
  scan.feed(reply("m1"));
  ASSERT_EQ(scan.samples.size(), 1u);
  const auto& s = scan.samples[0];
  EXPECT_EQ(s.model, "claude-x");
  EXPECT_EQ(s.cwd, "/w");
  EXPECT_EQ(s.session_id, "s1");
  EXPECT_EQ(s.minute % 60, 0);
  // 12:34:56.789 is cut down to the start of its minute, 12:34:00.
  EXPECT_EQ(s.minute, 1767357240);  // 2026-01-02T12:34:00Z
  EXPECT_EQ(s.cost, std::optional<double>(0.5));
  // The context is the input plus both cache counts, 10 + 20 + 30 = 60; the 5 output tokens stay
  // out.
  EXPECT_EQ(s.context_tokens, 60u);
  EXPECT_EQ(s.requests, 1u);
  EXPECT_EQ(last_counted_message_id(scan.state), std::optional<std::string>("m1"));
}

TEST(ClaudeUsageLine, SkipsWhatIsNoCountedReply) {
  struct Case {
    const char* name;
    std::string line;
  };
  // Several lines contain the quoted word usage without a usable usage object, so finding the word
  // in the text is not enough. The 5 MiB case is a valid reply followed by spaces, so its length
  // alone refuses it.
  const Case cases[] = {
      {"a user line", R"({"type":"user","message":{"id":"u","content":"\"usage\""}})"},
      {"usage only in a text", R"({"type":"assistant","message":{"content":"the \"usage\" word"}})"},
      {"no timestamp", R"({"type":"assistant","message":{"id":"n","usage":{}}})"},
      {"a synthetic reply", reply("syn", "2026-01-02T12:34:56Z", R"("input_tokens":1)", "<synthetic>")},
      {"before the cutoff", reply("old", "2020-01-01T00:00:00Z")},
      {"a line of 5 MiB", reply("big") + std::string(5u << 20, ' ')},
      {"not JSON", "\"usage\" but not json"},
  };
  for (const auto& c : cases) {
    Scan scan;
    // The cutoff falls in November 2023: the replies of 2026 are past it, and only the one from
    // 2020 is too old.
    scan.state.cutoff = 1700000000;
    scan.feed(c.line);
    EXPECT_TRUE(scan.samples.empty()) << c.name;
  }
}

TEST(ClaudeUsageLine, ResumesAfterTheMarker) {
  Scan scan;
  // Entries up to and including the marked one are skipped, so only m3 gives a sample.
  scan.state.resume_marker = "m2";
  for (const auto* id : {"m1", "m2", "m3"}) scan.feed(reply(id));
  ASSERT_EQ(scan.samples.size(), 1u);
  EXPECT_EQ(last_counted_message_id(scan.state), std::optional<std::string>("m3"));
}

TEST(ClaudeUsageLine, SplitsCacheTokensAndFlagsLongContexts) {
  Scan scan;
  // The context is 150000 + 40000 + 10000 = 200000 tokens, which already counts as long; the next
  // reply has 199999 and does not. The 25000 one-hour tokens are more than the 10000 written to
  // the cache, so they are capped at 10000 and nothing is left for the five-minute share.
  scan.feed(reply("a", "2026-01-02T12:34:56Z",
                  R"("input_tokens":150000,"cache_read_input_tokens":40000,"cache_creation_input_tokens":10000,)"
                  R"("output_tokens":1,"cache_creation":{"ephemeral_1h_input_tokens":25000},"speed":"fast")",
                  "other-model"));
  scan.feed(reply("b", "2026-01-02T12:34:56Z",
                  R"("input_tokens":150000,"cache_read_input_tokens":40000,"cache_creation_input_tokens":9999,"output_tokens":1)"));
  ASSERT_EQ(scan.samples.size(), 2u);
  EXPECT_TRUE(scan.samples[0].long_context);
  EXPECT_EQ(scan.samples[0].cache_1h_tokens, 10000u);
  EXPECT_EQ(scan.samples[0].cost, std::nullopt);  // a model the price table does not know
  EXPECT_TRUE(scan.priced[0].fast);
  EXPECT_EQ(scan.priced[0].cache_5m, 0u);
  EXPECT_FALSE(scan.samples[1].long_context);
  // Without a breakdown of the cache writes, all 9999 tokens go to the five-minute share.
  EXPECT_EQ(scan.priced[1].cache_5m, 9999u);
  // A line without a session id takes the file's.
  Scan other;
  other.feed(R"({"type":"assistant","timestamp":"2026-01-02T12:00:00Z","message":{"id":"z","usage":{"input_tokens":1}}})");
  ASSERT_EQ(other.samples.size(), 1u);
  EXPECT_EQ(other.samples[0].session_id, "file-session");
  // A missing model does not drop the sample; the name is just empty.
  EXPECT_EQ(other.samples[0].model, "");
}

// A read starts from the cursor the last one left: the replies of a file fed m1, m2, m3 after
// each kind of cursor, and which of them count.
TEST(ClaudeTranscriptReader, StartsFromTheCursor) {
  struct Case {
    const char* name;
    TranscriptCursor cursor;
    std::vector<std::string> counted;
    std::optional<std::string> last_after;
  };
  // A last id means two things. In a replaced file it is a marker, and replies are skipped until
  // it has been met. In a file that only grew, reading goes on at once and the id is merely known
  // as counted: m1 counts, while m2 is still left out after it.
  const std::vector<Case> cases{
      {"empty cursor", {}, {"m1", "m2", "m3"}, "m3"},
      {"replaced without a last id", {.last_entry_id = std::nullopt, .codex_state = "c", .replaced = true}, {"m1", "m2", "m3"}, "m3"},
      {"resumed after m2", {.last_entry_id = "m2", .codex_state = std::nullopt, .replaced = false}, {"m1", "m3"}, "m3"},
      {"replaced file, m2 counted before", {.last_entry_id = "m2", .codex_state = std::nullopt, .replaced = true}, {"m3"}, "m3"},
      {"replaced, the marker never met", {.last_entry_id = "gone", .codex_state = std::nullopt, .replaced = true}, {}, "gone"},
  };
  for (const auto& c : cases) {
    Scan scan;
    scan.state = new_claude_transcript_reader("t.jsonl", 1700000000, c.cursor);
    EXPECT_EQ(scan.state.source_name, "t.jsonl");
    EXPECT_EQ(scan.state.cutoff, 1700000000);
    EXPECT_EQ(scan.state.resume_marker.has_value(), c.cursor.replaced && c.cursor.last_entry_id) << c.name;
    // Each reply in its own minute, so that a sample names its reply.
    for (const auto* id : {"m1", "m2", "m3"}) scan.feed(reply(id, std::string("2026-01-02T12:0") + id[1] + ":00Z"));
    std::vector<std::string> counted;
    // The minute within the hour gives back the reply: 12:02 becomes m2.
    for (const auto& s : scan.samples) counted.push_back("m" + std::to_string((s.minute / 60) % 60));
    EXPECT_EQ(counted, c.counted) << c.name;
    // If the marker never comes, nothing counts and the last id stays "gone", so the old position
    // is not lost.
    EXPECT_EQ(last_counted_message_id(scan.state), c.last_after) << c.name;
    // The skip marker is still set only when its entry never came.
    EXPECT_EQ(scan.state.resume_marker.has_value(), c.last_after == std::optional<std::string>("gone")) << c.name;
  }
}

TEST(MinuteOf, RoundsDown) {
  EXPECT_EQ(minute_of(119), 60);
  EXPECT_EQ(minute_of(120), 120);
  // Integer division in C++ rounds towards zero and would give 0 here, so negative times need
  // rounding down of their own.
  EXPECT_EQ(minute_of(-1), -60);
}

}  // namespace
}  // namespace wendro::usage
