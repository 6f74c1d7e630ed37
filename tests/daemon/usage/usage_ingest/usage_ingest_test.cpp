// The transcript ingest over a temporary home folder: each response counted once, however often
// a file is read, appended to mid-line or replaced; and the two line readers as a table.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>

#include "daemon/db/general/usage_store.hpp"
#include "daemon/usage/file_ingest.hpp"
#include "daemon/usage/transcript_readers.hpp"
#include "util/platform/unique_fd.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::daemon::usage {
namespace {

namespace fs = std::filesystem;
using db::testing::TempDir;

// Transcript files in the Claude Code and Codex layouts are written under a temporary home, read
// by a pass and checked as rows in the store. claude_line and codex_count make lines of known
// token counts, so costs can be worked out by hand. Changes between passes, by append or replace,
// test the state kept per file: an offset, the last id and what a resumed file needs to go on. The
// later tests feed the line readers and read_complete_lines directly, without a store.
const std::int64_t kNow = Timestamp::parse_rfc3339("2026-12-30T00:00:00Z")->seconds();
const std::int64_t k1000 = Timestamp::parse_rfc3339("2026-12-01T10:00:00Z")->seconds();

// A Claude Code assistant line: sonnet 4.5 with 100 input, 1000 cache writes (400 of them one
// hour), 2000 cache reads and 50 output tokens costs
// (100*3 + 600*3.75 + 400*6 + 2000*0.3 + 50*15) micros per token-million = 6300 micros.
std::string claude_line(const std::string& id, const std::string& at = "2026-12-01T10:00:30Z",
                        const std::string& model = "claude-sonnet-4-5", const std::string& session = "sess-1") {
  std::string s = R"({"type":"assistant","timestamp":")" + at + R"(","cwd":"/repo",)";
  // An empty session leaves the field out instead of writing an empty one, so the key has to come
  // from the path.
  if (!session.empty()) s += R"("sessionId":")" + session + R"(",)";
  return s + R"("message":{"id":")" + id + R"(","model":")" + model +
         R"(","usage":{"input_tokens":100,"cache_creation_input_tokens":1000,"cache_read_input_tokens":2000,)"
         R"("output_tokens":50,"cache_creation":{"ephemeral_1h_input_tokens":400}}}})";
}
constexpr std::uint64_t kClaudeCost = 6300;

// Codex gpt-5: 1000 input of which 400 cached, 500 output: (600*1.25 + 400*0.125 + 500*10) = 5800.
std::string codex_count(std::uint64_t total, const std::string& at = "2026-12-01T10:01:10Z") {
  // Only the running total and the time vary; the last usage is fixed, so a line's cost does not
  // depend on total. The reader uses the total to tell a new response from a repeated line.
  return R"({"timestamp":")" + at + R"(","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":)"
         R"({"total_tokens":)" + std::to_string(total) + R"(},"last_token_usage":{"input_tokens":1000,"cached_input_tokens":400,)"
         R"("output_tokens":500}},"rate_limits":{"primary":{"used_percent":12.5,"window_minutes":300,"resets_at":1798000000}}}})";
}
constexpr std::uint64_t kCodexCost = 5800;

struct UsageIngest : db::testing::StoreTest {
  TempDir home_dir;
  // Must stay below home_dir: members are initialised in order of declaration, and the path comes
  // from that folder.
  fs::path home = home_dir.path();
  SignInReader sign_in = [](AgentProvider p, const fs::path&) { return p == AgentProvider::Claude ? "me@example.com" : ""; };

  // A failed pass is reported and gives zero counters, so the caller's own checks still run.
  IngestCounters pass() {
    auto counted = ingest_account_transcripts(AccountPass{*db, "alice", home, kNow, sign_in});
    EXPECT_TRUE(counted) << counted.error().to_string();
    return counted.value_or(IngestCounters{});
  }
  std::vector<db::UsageBucketRow> rows() { return db::query_usage_buckets(*db, 0, kNow, 60).value(); }
  std::uint64_t turns() {
    std::uint64_t n = 0;
    for (const auto& r : rows()) n += r.turns;
    return n;
  }
  fs::path write(const fs::path& relative, const std::string& text) {
    const fs::path file = home / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }
  void append(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary | std::ios::app) << text; }
  // A new file renamed over the old one: a new inode at the same path.
  void replace(const fs::path& file, const std::string& text) {
    const fs::path next = file.string() + ".next";
    std::ofstream(next, std::ios::binary) << text;
    fs::rename(next, file);
  }
};

TEST_F(UsageIngest, AClaudeResponseCountsOnceAndAHalfLineWaitsForItsEnd) {
  // Five pieces, one response: the second msg_1 line repeats an id and adds nothing, the synthetic
  // line and the user line are not counted, and msg_2 is cut after 40 characters with no line end.
  const fs::path file = write(".claude/projects/-repo/sess-1.jsonl",
                              claude_line("msg_1") + "\n" + claude_line("msg_1") + "\n" +
                                  claude_line("msg_s", "2026-12-01T10:00:40Z", "<synthetic>") + "\n" +
                                  R"({"type":"user","message":{"content":"no usage here"}})" + "\n" +
                                  claude_line("msg_2", "2026-12-01T10:02:00Z").substr(0, 40));
  auto first = pass();
  EXPECT_EQ(first.sources, 1u);
  EXPECT_EQ(first.responses, 1u);
  auto r = rows();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].start, k1000);
  EXPECT_EQ(r[0].provider, AgentProvider::Claude);
  EXPECT_EQ(r[0].model, "claude-sonnet-4-5");
  EXPECT_EQ(r[0].account, "alice");
  EXPECT_EQ(r[0].agent_account, "me@example.com");
  EXPECT_EQ(r[0].cwd, "/repo");
  EXPECT_EQ(r[0].session_key, "sess-1");
  EXPECT_EQ(r[0].input_tokens, 100u);
  EXPECT_EQ(r[0].cache_write_tokens, 1000u);
  EXPECT_EQ(r[0].cache_write_1h_tokens, 400u);
  EXPECT_EQ(r[0].cache_read_tokens, 2000u);
  EXPECT_EQ(r[0].output_tokens, 50u);
  // The prompt is all that went in: 100 input + 1000 cache writes + 2000 cache reads. The 400
  // one-hour writes are part of the 1000 and are not added again.
  EXPECT_EQ(r[0].max_prompt_tokens, 3100u);
  EXPECT_EQ(r[0].cost_micros, kClaudeCost);
  EXPECT_EQ(r[0].cost_basis, UsageCostBasis::Estimate);

  // The rest of the half line: msg_2 counts once it is complete.
  append(file, claude_line("msg_2", "2026-12-01T10:02:00Z").substr(40) + "\n");
  // The pass before left its offset at the start of the cut line, so the two halves are now read
  // as one line.
  EXPECT_EQ(pass().responses, 1u);
  EXPECT_EQ(turns(), 2u);
  EXPECT_EQ(pass().sources, 0u);  // unchanged: not read again
  // A further line of the response counted last pass is not a new response.
  append(file, claude_line("msg_2", "2026-12-01T10:02:00Z") + "\n");
  EXPECT_EQ(pass().responses, 0u);
  EXPECT_EQ(turns(), 2u);
  // A line that starts a new minute's row, appended.
  append(file, claude_line("msg_3", "2026-12-01T10:05:59Z") + "\n");
  EXPECT_EQ(pass().responses, 1u);
  EXPECT_EQ(rows().size(), 3u);
}

TEST_F(UsageIngest, ASubagentFileCountsForItsParentSession) {
  // The line has no sessionId, so the key is taken from the folder above subagents, not from the
  // file name.
  write(".claude/projects/-repo/parent-session/subagents/agent-a1.jsonl", claude_line("msg_sub", "2026-12-01T10:00:00Z",
                                                                                      "claude-sonnet-4-5", "") + "\n");
  EXPECT_EQ(pass().responses, 1u);
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].session_key, "parent-session");
  EXPECT_EQ(rows()[0].cost_micros, kClaudeCost);
}

TEST_F(UsageIngest, ACodexDayFileCountsEachNewTotalOnceUnderItsSession) {
  // Differs from the id in the file name in its last digits, so the test shows that session_meta
  // wins over the name.
  const std::string session = "0199a213-81c0-7800-8aa1-bbab2a035a53";
  write(".codex/sessions/2026/12/01/rollout-2026-12-01T10-00-00-0199a213-81c0-7800-8aa1-bbab2a035a00.jsonl",
        R"({"timestamp":"2026-12-01T10:00:00Z","type":"session_meta","payload":{"id":")" + session +
            R"(","cwd":"/codex-repo"}})" + "\n" +
            R"({"timestamp":"2026-12-01T10:00:01Z","type":"turn_context","payload":{"model":"gpt-5","cwd":"/codex-repo"}})" +
            "\n" + codex_count(1500) + "\n" + codex_count(1500) + "\n");
  // A day folder before the retention horizon is not listed at all.
  write(".codex/sessions/2025/01/01/old.jsonl", codex_count(9, "2025-01-01T00:00:00Z") + "\n");
  EXPECT_EQ(pass().responses, 1u);
  auto r = rows();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].provider, AgentProvider::Codex);
  EXPECT_EQ(r[0].session_key, session);
  EXPECT_EQ(r[0].model, "gpt-5");
  EXPECT_EQ(r[0].cwd, "/codex-repo");
  // Codex counts cached tokens inside input, so the row holds 1000 - 400 = 600 here and the 400 as
  // cache reads.
  EXPECT_EQ(r[0].input_tokens, 600u);
  EXPECT_EQ(r[0].cache_read_tokens, 400u);
  EXPECT_EQ(r[0].cost_micros, kCodexCost);
  auto limits = db::load_usage_limits(*db).value();
  ASSERT_EQ(limits.size(), 1u);
  EXPECT_EQ(limits[0].provider, AgentProvider::Codex);
  ASSERT_EQ(limits[0].windows.size(), 1u);
  EXPECT_EQ(limits[0].windows[0].window, UsageLimitWindowKind::FiveHour);
  EXPECT_EQ(limits[0].windows[0].used_percent, 12.5);

  // The next pass resumes with the session, folder and model the file set before.
  const fs::path file = home / ".codex/sessions/2026/12/01/rollout-2026-12-01T10-00-00-0199a213-81c0-7800-8aa1-bbab2a035a00.jsonl";
  // The added line holds no session, folder or model, so these must come from the stored state.
  append(file, codex_count(3000, "2026-12-01T10:03:00Z") + "\n");
  EXPECT_EQ(pass().responses, 1u);
  r = rows();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].session_key, session);
  EXPECT_EQ(r[1].model, "gpt-5");
}

TEST_F(UsageIngest, AReplacedFileIsReadAgainPastWhatWasCounted) {
  const fs::path file = write(".claude/projects/-repo/sess-1.jsonl", claude_line("msg_1") + "\n" + claude_line("msg_2") + "\n");
  EXPECT_EQ(pass().responses, 2u);
  // A new file at the path (a rewrite keeps the old lines and adds one): only the new one counts.
  replace(file, claude_line("msg_1") + "\n" + claude_line("msg_2") + "\n" + claude_line("msg_3") + "\n");
  // The last counted id, msg_2, marks the place: lines up to and including it are skipped and
  // msg_3 follows.
  EXPECT_EQ(pass().responses, 1u);
  EXPECT_EQ(turns(), 3u);
  // Truncated below the stored offset, without the last counted id: counted again from the start.
  replace(file, claude_line("msg_9") + "\n");
  EXPECT_EQ(pass().responses, 1u);
  EXPECT_EQ(turns(), 4u);
}

TEST_F(UsageIngest, ResponsesBeforeTheRetentionHorizonAreNotCounted) {
  write(".claude/projects/-repo/old.jsonl", claude_line("msg_old", "2025-01-01T00:00:00Z") + "\n");
  EXPECT_EQ(pass().responses, 0u);
  EXPECT_TRUE(rows().empty());
  // The file gets a state even with nothing counted, so an unchanged file need not be read again.
  EXPECT_TRUE(db::load_usage_ingest_state(*db, (home / ".claude/projects/-repo/old.jsonl").string()).value());
}

TEST_F(UsageIngest, LinksAndNamesThatAreNotTextAreLeftOut) {
  write(".claude/projects/-repo/sess-1.jsonl", claude_line("msg_1") + "\n");
  // Following this link or the next would reach msg_1 again under a second path.
  fs::create_directory_symlink(home / ".claude/projects/-repo", home / ".claude/projects/linked");
  fs::create_symlink(home / ".claude/projects/-repo/sess-1.jsonl", home / ".claude/projects/-repo/link.jsonl");
  // The byte 0xff cannot occur in UTF-8, so this path is not valid text and its msg_2 stays
  // uncounted.
  write(".claude/projects/-repo/bad-\xff.jsonl", claude_line("msg_2") + "\n");
  EXPECT_EQ(pass().responses, 1u);
  EXPECT_EQ(turns(), 1u);
}

TEST_F(UsageIngest, AMissingHomeFailsTheAccountAndEmptyHomesReadNothing) {
  EXPECT_EQ(pass().sources, 0u);
  // A home without transcripts is a success with zero sources; one that cannot be resolved is an
  // error, so the two can be told apart.
  auto missing = ingest_account_transcripts(AccountPass{*db, "bob", home / "nope", kNow, sign_in});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().to_string().find("cannot resolve home folder"), std::string::npos);
}

// The readers alone, line by line: what each kind of line does to the rows and the resume keys.
struct ReaderCase {
  const char* name;
  TranscriptKind kind;
  // What an earlier pass left: the last id it stored, and whether the file at the path has been
  // replaced since.
  ResumeState resume;
  std::vector<std::string> lines;
  std::uint64_t responses;
  std::optional<std::string> last_id;
};

TEST(TranscriptReaders, EachLineKindCountsAsItShould) {
  // Trailing spaces are valid JSON whitespace, so length alone can be the reason to ignore the
  // line.
  const std::string big(kMaxTranscriptLine, ' ');
  // A synthetic line moves last_id on although it is not counted. With replaced set, the reader
  // skips until it meets the stored id and counts only what follows; without it, counting starts
  // at once and the stored id merely stops a repeat. For Codex the total, as text, serves as the
  // id.
  const ReaderCase cases[] = {
      {"a repeated id counts once", TranscriptKind::Claude, {}, {claude_line("a"), claude_line("a")}, 1, "a"},
      {"a synthetic echo is skipped", TranscriptKind::Claude, {}, {claude_line("a", "2026-12-01T10:00:00Z", "<synthetic>")}, 0, "a"},
      {"no usage text, no count", TranscriptKind::Claude, {}, {R"({"type":"assistant","message":{"id":"x"}})"}, 0, std::nullopt},
      {"an over-long line is ignored", TranscriptKind::Claude, {}, {claude_line("a") + big}, 0, std::nullopt},
      {"the stored id is seen", TranscriptKind::Claude, {.last_id = "a"}, {claude_line("a"), claude_line("b")}, 1, "b"},
      {"a replaced file counts after the stored id", TranscriptKind::Claude, {.last_id = "b", .replaced = true},
       {claude_line("a"), claude_line("b"), claude_line("c")}, 1, "c"},
      {"codex: equal totals count once", TranscriptKind::Codex, {}, {codex_count(10), codex_count(10), codex_count(20)}, 2, "20"},
      {"codex: the stored total is not counted", TranscriptKind::Codex, {.last_id = "10"}, {codex_count(10)}, 0, "10"},
      {"codex: a replaced file waits for its total", TranscriptKind::Codex, {.last_id = "20", .replaced = true},
       {codex_count(10), codex_count(20), codex_count(30)}, 1, "30"},
  };
  for (const auto& c : cases) {
    auto reader = new_transcript_reader(c.kind, "file-session", 0, c.resume);
    UsageAccumulator acc;
    for (const auto& line : c.lines) reader->feed_line(line, acc);
    EXPECT_EQ(acc.responses(), c.responses) << c.name;
    EXPECT_EQ(reader->last_id(), c.last_id) << c.name;
    EXPECT_FALSE(reader->still_waiting()) << c.name;
  }
  // The stored id does not turn up, so nothing is counted and still_waiting() tells the caller.
  // The shrunken file in the replace test is such a case: its msg_9 is counted from the start.
  auto waiting = new_transcript_reader(TranscriptKind::Claude, "s", 0, {.last_id = "gone", .replaced = true});
  UsageAccumulator acc;
  waiting->feed_line(claude_line("a"), acc);
  EXPECT_TRUE(waiting->still_waiting());
  EXPECT_EQ(acc.responses(), 0u);
}

TEST(TranscriptReaders, CodexSessionKeysComeFromATrailingUuid) {
  // The date has hyphens too, so the key is the whole trailing UUID and not whatever follows the
  // last hyphen.
  EXPECT_EQ(codex_session_key("rollout-2026-12-01T10-00-00-0199a213-81c0-7800-8aa1-bbab2a035a00.jsonl"),
            "0199a213-81c0-7800-8aa1-bbab2a035a00");
  EXPECT_EQ(codex_session_key("notes.jsonl"), "notes");
}

TEST(TranscriptReaders, CompleteLinesOnlyAreConsumed) {
  TempDir dir;
  const fs::path file = dir.file("t.jsonl");
  std::ofstream(file, std::ios::binary) << "one\n" << std::string(20000, 'x') << "\nhalf";
  wendro::platform::UniqueFd fd(::open(file.c_str(), O_RDONLY));
  std::vector<std::size_t> sizes;
  auto end = read_complete_lines(fd.get(), 0, [&](std::string_view line) { sizes.push_back(line.size()); });
  ASSERT_TRUE(end);
  // 4 bytes for the first line and 20001 for the second, line ends included; the unfinished half
  // lies beyond the returned offset.
  EXPECT_EQ(*end, 4u + 20001u);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 20000}));
  sizes.clear();
  // Resuming there finds only the unfinished half, so the callback is not run and the offset
  // stays.
  EXPECT_EQ(read_complete_lines(fd.get(), *end, [&](std::string_view line) { sizes.push_back(line.size()); }).value(), *end);
  EXPECT_TRUE(sizes.empty());
}

}  // namespace
}  // namespace wendro::daemon::usage
