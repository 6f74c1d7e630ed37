// Importing turns made in Claude Code's own terminal UI: its project folders and session files
// (found in a home folder of the test's own), the path comparisons, the conversion of a
// session file's lines into transcript lines, and the conversations an agent could take over.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "daemon/agent/claude_sessions.hpp"
#include "daemon/agent/claude_transcript.hpp"
#include "daemon/agent/resumable_conversations.hpp"
#include "daemon/agent/tui_import.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::agent {
namespace {

namespace fs = std::filesystem;

// Each drive colon, separator and space becomes one dash, so "C:\" gives "C--" and runs of dashes
// are not merged.
TEST(ClaudeImport, ProjectFolderNamesAndFolderMatches) {
  EXPECT_EQ(claude_project_folder_name("C:\\Users\\Ann\\My Project"), "C--Users-Ann-My-Project");
  // Dashes are counted per UTF-16 unit, not per byte: é is two bytes but one unit, the emoji four
  // bytes but a surrogate pair. After the w come five dashes: slash, é, slash and two for the
  // emoji.
  EXPECT_EQ(claude_project_folder_name("/w/\xc3\xa9/\xf0\x9f\x98\x80x"), "-w---" "--x") << "é one dash, an emoji two";

  struct Case {
    std::string parent, child;
    // The rest of the child's path with forward slashes, or none when the child is not strictly
    // below the parent.
    std::optional<std::string> below;
  } cases[] = {
      {"C:\\Work", "c:/work/app/src", "app/src"},
      {"C:/Work", "C:/Workshop", std::nullopt},
      {"C:/Work", "C:/Work/../x", std::nullopt},
      {"C:/Work", "C:/Work/", std::nullopt},
      {"/w", "/w/a//b", std::nullopt},
      {"", "/abs", "abs"},
  };
  // Letter case and the kind of slash do not matter for drive paths, but whole path components
  // must match, so Workshop is not below Work. A "..", an empty component ("a//b") or nothing
  // after the parent gives no result. An empty parent strips just the leading slash.
  for (const auto& c : cases) EXPECT_EQ(relative_below(c.parent, c.child), c.below) << c.parent << " | " << c.child;
  // A trailing separator and other letter case still count as the same folder. The last argument
  // says whether folders below are accepted.
  EXPECT_EQ(match_session_folder("C:\\Work\\", "c:/work", false).kind, FolderMatchKind::Same);
  // With subfolders not accepted, a session one level down is treated like one from an unrelated
  // folder.
  EXPECT_EQ(match_session_folder("/w", "/w/sub", false).kind, FolderMatchKind::Elsewhere);
  auto below = match_session_folder("/w", "/W/sub", true);
  EXPECT_EQ(below.kind, FolderMatchKind::Below);
  // The match ignores case, yet the session's folder is handed back in its own spelling, not
  // rebuilt from the agent's.
  EXPECT_EQ(below.session_folder, "/W/sub");
}

// A home folder with a Claude project folder for one working folder.
class ClaudeHome : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into its argument, so this has to be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/wendro-claude-home-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    home_ = pattern;
    project_ = home_ / ".claude" / "projects" / claude_project_folder_name(kFolder);
    fs::create_directories(project_);
  }
  void TearDown() override { fs::remove_all(home_); }

  // A session file, modified `age` ago.
  void write(const std::string& id, const std::string& text, std::chrono::seconds age = std::chrono::seconds(0)) {
    const auto path = project_ / (id + ".jsonl");
    std::ofstream(path) << text;
    // The temporary stream above is closed by the end of its statement. Setting the time any
    // earlier would let the flush on close replace it with the current time.
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
  }
  // Looks up the file for the conversation "own". An error and "no file" both come back as
  // nullopt, but an error also fails the test, so callers can read nullopt as "no file".
  std::optional<ClaudeSessionFile> find(const std::optional<std::string>& anchor, std::int64_t opened_at) {
    auto found = find_tui_session_file(home_, kFolder, "own", opened_at, anchor);
    EXPECT_TRUE(found) << found.error().to_string();
    return found ? *found : std::nullopt;
  }
  // Unix milliseconds, the unit of the opening time that session files' modification times are
  // held against.
  static std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  }

  // This folder is never created on disk; the tests need its text alone, for the project folder's
  // name and the recorded working folder.
  static constexpr std::string_view kFolder = "/work/app";
  fs::path home_, project_;
};

// Another file replaces "own" when it is the single one that was modified since the terminal UI
// was opened and contains the anchor. With no such file, or more than one, the answer falls back
// to "own".
TEST_F(ClaudeHome, TheContinuationIsTheOneNewerFileHoldingTheAnchor) {
  EXPECT_FALSE(find(std::nullopt, 0)) << "no file of the conversation yet";
  write("own", "own lines");
  write("new-a", "... anchor-1 ...");
  write("new-b", "nothing of it");
  // It holds the anchor just as new-a does, so its age alone keeps it from becoming a second
  // candidate.
  write("old", "... anchor-1 ...", std::chrono::hours(2));
  // One minute back: the files written just now count as newer, the two-hour-old one does not.
  const auto opened = now_ms() - 60'000;
  auto found = find("anchor-1", opened);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->session_id, "new-a");
  EXPECT_EQ(found->bytes, "... anchor-1 ...");
  EXPECT_EQ(find("anchor-2", opened)->session_id, "own") << "no file holds it";
  // Without an anchor nothing can tie a newer file to this conversation, so its own file is used.
  EXPECT_EQ(find(std::nullopt, opened)->session_id, "own");
  write("new-b", "anchor-1 too");
  EXPECT_EQ(find("anchor-1", opened)->session_id, "own") << "two continuations: none is trusted";
  // A link in the project folder is no session file.
  fs::create_symlink(project_ / "new-b.jsonl", project_ / "linked.jsonl");
  // With both candidates gone, "other" is the one file holding the anchor. The link now points at
  // a removed file, and it neither counts as a candidate nor makes the lookup fail.
  fs::remove(project_ / "new-a.jsonl");
  fs::remove(project_ / "new-b.jsonl");
  write("other", "anchor-1");
  EXPECT_EQ(find("anchor-1", opened)->session_id, "other");
}

// Encoded names that are too long are stored as their first 200 characters plus a suffix, so such
// a folder is found by its prefix, and only when exactly one folder has it.
TEST_F(ClaudeHome, LongNamesAndTheSizeLimit) {
  const std::string long_folder = "/" + std::string(260, 'x');
  const auto name = claude_project_folder_name(long_folder);
  // The slash becomes one dash in front of the 260 letters, well past the 200 characters kept
  // below.
  ASSERT_EQ(name.size(), 261u);
  const auto projects = home_ / ".claude" / "projects";
  // The suffix is made up, which shows that the lookup goes by the prefix and does not compute the
  // ending.
  fs::create_directories(projects / (name.substr(0, 200) + "-h4sh"));
  auto opened = open_claude_project_folder(home_, long_folder);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(*opened) << "the one shortened folder";
  fs::create_directories(projects / (name.substr(0, 200) + "-other"));
  opened = open_claude_project_folder(home_, long_folder);
  ASSERT_TRUE(opened);
  // An ambiguous prefix is an empty result and not an error, the same answer as for a folder that
  // does not exist.
  EXPECT_FALSE(*opened) << "two candidates: neither";

  const auto big = project_ / "big.jsonl";
  { std::ofstream touch(big); }
  // Growing the file by its length reaches the limit without writing 96 MB of data. It is one byte
  // over, which the rounded sizes in the message below do not show.
  fs::resize_file(big, kClaudeSessionFileLimit + 1);
  auto project = open_claude_project_folder(home_, kFolder);
  ASSERT_TRUE(project && *project);
  auto read = read_claude_session_file(**project, "big.jsonl");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().to_string(), "the Claude session file is 96 MB, over the 96 MB import limit");
  // A missing file is a success without a value, so callers can tell it from a file that exists
  // but is refused.
  auto none = read_claude_session_file(**project, "absent.jsonl");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto no_home = open_claude_projects_folder(home_ / "nobody");
  ASSERT_TRUE(no_home);
  EXPECT_FALSE(*no_home);
}

// Builds one session file line. The content and the extra fields are pasted in as raw JSON: a text
// needs its own quotes, and extra fields start with a comma. The default time equals kAtOne.
std::string user_line(std::string_view content_json, std::string_view extra = "", std::string_view uuid = "u1",
                      std::string_view at = "2026-01-01T00:00:01Z") {
  return R"({"type":"user","timestamp":")" + std::string(at) + R"(","uuid":")" + std::string(uuid) + "\"" +
         std::string(extra) + R"(,"message":{"role":"user","content":)" + std::string(content_json) + "}}";
}
// The "extra" field in the message is there to be dropped by the conversion.
constexpr std::string_view kAssistant =
    R"({"type":"assistant","timestamp":"2026-01-01T00:00:02Z","uuid":"a1","message":{"id":"m","role":"assistant","content":[{"type":"text","text":"hi"}],"extra":1}})";
// The line the converter adds to close a turn; session files in these tests contain nothing like
// it.
constexpr std::string_view kResult = R"({"is_error":false,"result":"","subtype":"success","type":"result"})";
constexpr std::int64_t kAtOne = 1767225601000;  // 2026-01-01T00:00:01Z

// Entries later than the cutoff are converted, so 1 takes in all the dated lines used here. A
// cutoff of 0 has a further effect: prompts that came through the SDK are taken too.
std::vector<std::string> convert(const std::string& bytes, std::int64_t cutoff = 1, std::set<std::string> known = {}) {
  return convert_claude_transcript(bytes, cutoff, known).lines;
}

TEST(ClaudeImport, PromptsBecomeUserEntriesAndTurnsCloseWithAResult) {
  auto out = convert_claude_transcript(user_line(R"("fix it")") + "\n" + std::string(kAssistant) + "\n" +
                                           user_line(R"("again")", "", "u2", "2026-01-01T00:00:03Z"),
                                       1, {});
  // Prompt, reply, result, prompt, result. The second prompt closes the first turn, and the end of
  // the input closes the second although it has no reply.
  ASSERT_EQ(out.lines.size(), 5u);
  EXPECT_EQ(out.lines[0], R"({"at":1767225601000,"source_id":"u1","text":"fix it","tui":true,"type":"wendro_user"})");
  // The message keeps its id, role and content, and a null parent_tool_use_id is added. The outer
  // keys come out sorted, while the content keeps its own key order.
  EXPECT_EQ(out.lines[1], R"({"message":{"content":[{"type":"text","text":"hi"}],"id":"m","role":"assistant"},"parent_tool_use_id":null,"timestamp":"2026-01-01T00:00:02Z","type":"assistant","uuid":"a1"})");
  EXPECT_EQ(out.lines[2], kResult);
  EXPECT_NE(out.lines[3].find(R"("text":"again")"), std::string::npos) << "the last line has no line feed";
  EXPECT_EQ(out.lines[4], kResult);
  EXPECT_EQ(out.turns, 2u);
}

TEST(ClaudeImport, WhatIsNotAPromptOfThePersonIsLeftOut) {
  struct Case {
    std::string line;
    // The cutoff is exclusive: an entry stamped exactly kAtOne is left out with cutoff kAtOne and
    // taken with kAtOne - 1.
    std::int64_t cutoff;
    std::optional<std::string> text;  // none: nothing converted
  } cases[] = {
      {user_line(R"("x")", R"(,"isSidechain":true)"), 1, std::nullopt},
      {user_line(R"("x")", R"(,"entrypoint":"sdk-cli")"), 1, std::nullopt},
      {user_line(R"("x")", R"(,"entrypoint":"sd")"), 1, "x"},
      {user_line(R"("x")"), kAtOne, std::nullopt},
      {user_line(R"("x")"), kAtOne - 1, "x"},
      {user_line(R"("x")", R"(,"isMeta":true)"), 1, std::nullopt},
      {user_line(R"("x")", R"(,"promptSource":"system")"), 1, std::nullopt},
      {user_line(R"("<command-name>/model</command-name><command-args>big</command-args>")"), 1, "/model big"},
      {user_line(R"("<command-name>/model</command-name><command-args> </command-args>")"), 1, "/model"},
      {user_line(R"("<bash-input>ls -l</bash-input>")"), 1, "!ls -l"},
      {user_line(R"("<bash-stdout>out</bash-stdout>")"), 1, std::nullopt},
      {user_line(R"([{"type":"image","source":{}}])"), 1, "[Image]"},
      {user_line(R"([{"type":"text","text":"[Request interrupted by user]"}])"), 1, std::nullopt},
      {user_line(R"([{"type":"text","text":"a"},{"type":"text","text":"b"}])"), 1, "a\n\nb"},
      {user_line("7"), 1, std::nullopt},
      {R"({"type":"user","uuid":"u1","message":{"content":"no time"}})", 1, std::nullopt},
  };
  for (const auto& c : cases) {
    auto lines = convert(c.line, c.cutoff);
    if (!c.text) {
      // Not even a closing result may appear, because an entry that is left out must not open a
      // turn.
      EXPECT_TRUE(lines.empty()) << c.line;
      continue;
    }
    // The prompt and the result that closes its turn.
    ASSERT_EQ(lines.size(), 2u) << c.line;
    // The expected text is written as JSON first, since the line holds it escaped: the blank line
    // between "a" and "b" stands there as \n\n.
    EXPECT_NE(lines[0].find(R"("text":)" + json::to_compact(json::Value(*c.text))), std::string::npos) << lines[0];
  }
  // With a cutoff of 0 an SDK prompt comes in without the daemon's wrapping.
  const std::string wrapped = "<wendro-chat-history>h</wendro-chat-history>\\nreal ask";
  // The doubled backslash above leaves a JSON escape in the pasted content, so the converter sees
  // a real line feed after the history block.
  auto sdk = convert(user_line("\"" + wrapped + "\"", R"(,"entrypoint":"sdk-ts")"), 0);
  ASSERT_EQ(sdk.size(), 2u);
  EXPECT_NE(sdk[0].find(R"("text":"real ask")"), std::string::npos) << sdk[0];
  EXPECT_TRUE(convert(user_line(R"("x")"), 1, {"u1"}).empty()) << "an entry imported before";
}

TEST(ClaudeImport, ToolResultsKeepTheirContentAndTheAnchorIsTheLastClaudeEntry) {
  // A tool result also has the type "user" but is no prompt: it stays a user line with its content
  // unchanged and does not become a wendro_user entry.
  auto lines = convert(user_line(R"([{"type":"tool_result","tool_use_id":"t","content":"ok"}])"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"({"message":{"content":[{"type":"tool_result","tool_use_id":"t","content":"ok"}],"role":"user"},"parent_tool_use_id":null,"timestamp":"2026-01-01T00:00:01Z","type":"user","uuid":"u1"})");
  // The session file's toolUseResult is renamed to tool_use_result in the transcript.
  auto with_result = convert(user_line(R"([{"type":"tool_result"}])", R"(,"toolUseResult":{"stdout":"x"})"));
  EXPECT_NE(with_result[0].find(R"("tool_use_result":{"stdout":"x"})"), std::string::npos) << with_result[0];

  const std::vector<std::string> transcript{R"({"type":"assistant","uuid":"first"})", R"({"type":"user","uuid":"second"})",
                                            "not json", R"({"type":"wendro_user","uuid":"daemon"})",
                                            R"({"at":5,"type":"wendro_tui"})", R"({"type":"assistant","uuid":"after"})"};
  auto marker = find_tui_marker(transcript);
  ASSERT_TRUE(marker);
  // Going back from the marker, the daemon's own entry and the line that is not JSON are passed
  // over, so "second" is the nearest user or assistant entry. "after" stands behind the marker and
  // cannot be the anchor.
  EXPECT_EQ(anchor_uuid_before(transcript, *marker), "second");
  // A marker on the first line has nothing before it, hence no anchor.
  EXPECT_EQ(anchor_uuid_before({R"({"at":5,"type":"wendro_tui"})"}, TuiMarker{.at = 5, .index = 0}), std::nullopt);
}

// One prompt line with its line feed, so that calls can be joined into a file. The text goes in
// unescaped and must already be valid inside a JSON string.
std::string prompt(std::string_view text, std::string_view cwd = "/work/app") {
  return R"({"type":"user","cwd":")" + std::string(cwd) + R"(","timestamp":"2026-01-01T00:00:01Z","message":{"role":"user","content":")" +
         std::string(text) + "\"}}\n";
}

// A custom title wins over a summary and the prompts, and a title set through the tool wins over
// the first prompt. Among prompts, slash commands are used only when there is no ordinary one.
TEST_F(ClaudeHome, ASessionIsTitledByItsBestTitleWhereverItStands) {
  // One line of more than 140 KiB, which puts whatever follows it far from the start of the file
  // and whatever precedes it far from the end.
  const std::string filler = std::string(R"({"type":"assistant","message":{"content":[]},"pad":")") + std::string(140 * 1024, 'p') + "\"}\n";
  const std::string title_call =
      R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"mcp__w__wendro_set_agent_title","input":{"title":" Mid title "}}]}})" "\n";
  // The fourth case names the title tool in a prompt as well, and only the real tool call supplies
  // the title. In the fifth, 130 letters are cut to 117 plus three dots, 120 in all.
  struct Case {
    std::string body;
    std::string title;
  } cases[] = {
      {prompt("/model big") + prompt("why is it slow?"), "why is it slow?"},
      {prompt("/clear") + prompt("/model big"), "/clear"},
      {prompt("q") + R"({"type":"summary","summary":"From the head"})" "\n" + filler +
           R"({"type":"custom-title","customTitle":"From the tail"})" "\n",
       "From the tail"},
      {prompt("q names wendro_set_agent_title") + filler + title_call + filler, "Mid title"},
      {prompt(std::string(130, 'w')), std::string(117, 'w') + "..."},
      {prompt("  several   words\\n  here "), "several words here"},
  };
  auto project = platform::ScopedDir::open_root(project_);
  ASSERT_TRUE(project);
  for (const auto& c : cases) {
    write("s", c.body);
    auto summary = read_claude_session_summary(*project, "s");
    ASSERT_TRUE(summary) << summary.error().to_string();
    ASSERT_TRUE(*summary) << c.title;
    EXPECT_EQ((*summary)->title, c.title);
    EXPECT_EQ((*summary)->cwd, "/work/app");
  }
  // A session without any prompt is not offered, even when it has a summary that could serve as
  // its title.
  write("s", R"({"type":"summary","summary":"no prompt"})" "\n");
  auto none = read_claude_session_summary(*project, "s");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// Sessions of the folder and, when asked for, of its subfolders are listed once per id. One held
// by the asking agent is left out; one held by another agent stays, under that agent's title and
// id.
TEST_F(ClaudeHome, TheListingLeavesOutTheAskersOwnAndNamesOtherHolders) {
  const Uuid asking = Uuid::v4(), other = Uuid::v4();
  write("mine", prompt("mine"));
  write("theirs", prompt("theirs"));
  write("free", prompt("free one"), std::chrono::seconds(30));
  const auto sub = home_ / ".claude" / "projects" / claude_project_folder_name("/work/app/sub");
  fs::create_directories(sub);
  std::ofstream(sub / "deep.jsonl") << prompt("deep one", "/work/app/sub");
  // The same id as the file in the main folder but an hour old, against 30 seconds there.
  std::ofstream(sub / "free.jsonl") << prompt("older copy", "/work/app/sub");
  fs::last_write_time(sub / "free.jsonl", fs::file_time_type::clock::now() - std::chrono::hours(1));
  // Keyed by session id, with the title and id of the agent that holds it.
  const HeldConversations held{{"mine", {"Me", asking}}, {"theirs", {"  Their agent ", other}}};

  auto listed = list_claude_resumable_sessions(home_, kFolder, held, asking, true);
  ASSERT_TRUE(listed) << listed.error().to_string();
  std::map<std::string, ResumableConversation> by_id;
  for (const auto& c : *listed) by_id.emplace(c.id, c);
  // emplace drops a repeated id silently, so the list's own size is what shows that "free" was
  // returned once.
  EXPECT_EQ(listed->size(), 3u);
  EXPECT_FALSE(by_id.contains("mine"));
  EXPECT_EQ(by_id.at("theirs").title, "Their agent");
  EXPECT_EQ(by_id.at("theirs").agent_id, other);
  EXPECT_EQ(by_id.at("free").title, "free one") << "the newer file of an id wins";
  EXPECT_FALSE(by_id.at("free").folder);
  EXPECT_EQ(by_id.at("deep").folder, "sub");
  // Without subfolders "deep" goes, leaving "theirs" and "free".
  EXPECT_EQ(list_claude_resumable_sessions(home_, kFolder, held, asking, false)->size(), 2u);

  EXPECT_EQ(locate_claude_session_folder(home_, kFolder, "free", false)->kind, SessionLocationKind::InFolder);
  // Finding a session obeys the same subfolder switch as the listing does.
  EXPECT_EQ(locate_claude_session_folder(home_, kFolder, "deep", false)->kind, SessionLocationKind::NotFound);
  auto deep = locate_claude_session_folder(home_, kFolder, "deep", true);
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->kind, SessionLocationKind::InSubfolder);
  EXPECT_EQ(deep->subfolder, "sub");
}

// Only t1 and t4 qualify. t2 is ephemeral, t3 has a parent thread, t5 has neither name nor
// preview, t6 ran elsewhere, and t7 has a text as its updatedAt, which its valid createdAt does
// not make up for.
TEST(ClaudeImport, CodexThreadsOfTheFolderAreListed) {
  const Uuid asking = Uuid::v4();
  auto threads = json::parse(R"([
    {"id":"t1","cwd":"/w","name":"Named","updatedAt":1700000000},
    {"id":"t2","cwd":"/w","ephemeral":true,"name":"e","updatedAt":1},
    {"id":"t3","cwd":"/w","parentThreadId":"t1","name":"sub agent","updatedAt":1},
    {"id":"t4","cwd":"/w/sub","preview":"below","createdAt":5},
    {"id":"t5","cwd":"/w","updatedAt":1},
    {"id":"t6","cwd":"/elsewhere","name":"x","updatedAt":1},
    {"id":"t7","cwd":"/w","name":"bad time","updatedAt":"1","createdAt":1}])");
  ASSERT_TRUE(threads);
  const auto& list = threads->as_array();
  const std::vector<json::Value> all(list.begin(), list.end());
  auto ids = [](const std::vector<ResumableConversation>& got) {
    std::vector<std::string> out;
    for (const auto& c : got) out.push_back(c.id);
    return out;
  };
  EXPECT_EQ(ids(list_codex_resumable_threads(all, "/w", {}, asking, false)), (std::vector<std::string>{"t1"}));
  auto below = list_codex_resumable_threads(all, "/w", {}, asking, true);
  // t4 shows the fallbacks: its preview stands in for the name and createdAt for the missing
  // updatedAt.
  ASSERT_EQ(ids(below), (std::vector<std::string>{"t1", "t4"}));
  EXPECT_EQ(below[1].folder, "sub");
  // Codex gives seconds, the listing milliseconds.
  EXPECT_EQ(below[0].updated_at.unix_ms(), 1700000000000);
}

}  // namespace
}  // namespace wendro::daemon::agent
