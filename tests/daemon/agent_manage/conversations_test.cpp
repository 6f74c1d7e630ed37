// Conversations a coding tool holds on disk, as an agent would be offered them: Claude Code's
// project folders and session files found under a home folder, a session file turned into
// transcript lines and summarised into a title, Codex threads filtered by folder, and the
// account an agent's program is signed in with.

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <fstream>

#include <gtest/gtest.h>

#include "daemon/agent/programs/account.hpp"
#include "daemon/agent/conversation/claude_project_files.hpp"
#include "daemon/agent/conversation/claude_transcript.hpp"
#include "daemon/agent/conversation/listings.hpp"
#include "daemon/db/agents/updates.hpp"
#include "daemon/agent/conversation/resumable.hpp"
#include "daemon/agent/conversation/resume.hpp"
#include "daemon/agent/conversation/tui_import.hpp"
#include "util/base64.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::agent {
namespace {

namespace fs = std::filesystem;

// Builds the files that coding tools leave in a home folder and checks what the daemon reads from
// them. Small writers produce session lines, login files and modification times under a temporary
// home; the tests then call the lookup, conversion, listing and account functions on that home.
// Session files are found through a project folder named after the working folder, converted into
// transcript lines, and listed with a title, the holding agent and a subfolder. Modification times
// decide between candidate files, so a test writes a file first and sets its time afterwards.
void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  // The temporary stream is closed at the end of the statement, so the bytes are on disk before a
  // test reads the file or sets its time.
  std::ofstream(p, std::ios::binary) << text;
}

// Sets a file's modification time, seconds since the epoch.
void touch(const fs::path& p, std::int64_t seconds) {
  // Access time and modification time get the same value, in whole seconds. A later write to the
  // file would replace the modification time again.
  const struct timeval times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(::utimes(p.c_str(), times), 0);
}

// One user entry of a session file, ended by a line feed so that entries can be joined by
// concatenation. The cwd field is the folder the session claims to have run in, which the listing
// compares for sessions filed under a subfolder.
std::string user_line(std::string_view text, std::string_view uuid, std::string_view at = "2026-01-01T00:00:00Z",
                      std::string_view cwd = "/work/app") {
  return json::to_canonical(json::Object{{"cwd", cwd},
                                         {"message", json::Object{{"content", text}, {"role", "user"}}},
                                         {"timestamp", at},
                                         {"type", "user"},
                                         {"uuid", uuid}}) +
         "\n";
}

// An assistant entry whose single content block calls the title tool by its full name; the title
// sits in the call's input.
std::string title_tool_line(std::string_view title) {
  json::Object call{{"input", json::Object{{"title", title}}}, {"name", "mcp__wendro__wendro_set_agent_title"}, {"type", "tool_use"}};
  return json::to_canonical(json::Object{{"message", json::Object{{"content", json::Array{std::move(call)}}}},
                                         {"timestamp", "2026-01-01T00:00:01Z"},
                                         {"type", "assistant"}}) +
         "\n";
}

// The result of each parse is dereferenced unchecked, so the lines passed in must be valid JSON.
std::vector<json::Value> parsed(const std::vector<std::string>& lines) {
  std::vector<json::Value> out;
  for (const auto& l : lines) out.push_back(*json::parse(l));
  return out;
}

TEST(ClaudeProjectFolders, NamesAndFolderComparisons) {
  // Colon, backslash and blank each become one dash, so "C:\Users" gives "C--Users".
  EXPECT_EQ(claude_project_folder_name("C:\\Users\\Ann\\My Project"), "C--Users-Ann-My-Project");
  // Dashes are counted in UTF-16 units, not bytes: this four-byte character gives two, the
  // two-byte one on the next line gives one. The literal is split before "b", which would
  // otherwise be read as a further hex digit of the escape.
  EXPECT_EQ(claude_project_folder_name("/home/ann/a\xF0\x9F\x98\x80" "b"), "-home-ann-a--b");  // beyond U+FFFF: two
  EXPECT_EQ(claude_project_folder_name("/x/\xC3\xA9"), "-x--");

  struct Case {
    std::string parent, child;
    std::optional<std::string> below;
  };
  // The first row ignores letter case and the kind of separator. "Workshop" shares letters with
  // "Work" but not a whole path step, so it is not below it. A ".." step, an empty step and the
  // folder itself also give no relative path, while an empty parent leaves the child without its
  // leading slash.
  const std::vector<Case> cases = {
      {"C:\\Work", "c:/work/app/src", "app/src"},
      {"C:/Work", "C:/Workshop", std::nullopt},
      {"C:/Work", "C:/Work/../x", std::nullopt},
      {"C:/Work", "C:/Work", std::nullopt},
      {"/w/", "/w/a//b", std::nullopt},
      {"", "/a", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(relative_below(c.parent, c.child), c.below) << c.parent << " " << c.child;

  // A trailing separator does not count as a difference.
  EXPECT_EQ(match_session_folder("C:\\Work\\", "c:/work", false).kind, FolderMatchKind::Same);
  // With the last argument false a subfolder counts as elsewhere; the next call passes true and
  // gets Below for the same pair apart from letter case.
  EXPECT_EQ(match_session_folder("/w", "/w/sub", false).kind, FolderMatchKind::Elsewhere);
  const auto below = match_session_folder("/w", "/W/sub", true);
  EXPECT_EQ(below.kind, FolderMatchKind::Below);
  // The session's own spelling is kept, capital W included, although the match ignored case.
  EXPECT_EQ(below.session_folder, "/W/sub");
}

// A temporary home holding an empty .claude/projects tree. Each test fills in the project folders
// it needs, and the whole home is removed afterwards.
class ClaudeHome : public testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("claude-home-" + Uuid::v4().to_string());
    fs::create_directories(projects());
  }
  void TearDown() override { fs::remove_all(home_); }
  fs::path projects() const { return home_ / ".claude" / "projects"; }
  // Uses the same naming function as the code under test, so files written here lie where the
  // lookup searches. The names themselves are checked in the test above.
  fs::path project(std::string_view folder) const { return projects() / claude_project_folder_name(folder); }
  std::string home() const { return home_.string(); }
  fs::path home_;
};

TEST_F(ClaudeHome, LongProjectNamesAreFoundByTheirOnlyPrefixMatch) {
  // A slash and 249 letters make a name of 250 characters. The folder on disk has the first 200 of
  // them plus a suffix, so an exact name match cannot find it and the lookup has to go by the
  // prefix.
  const std::string folder = "/" + std::string(249, 'a');
  const auto name = claude_project_folder_name(folder);
  ASSERT_EQ(name.size(), 250u);
  const auto shortened = name.substr(0, 200) + "-1234";
  fs::create_directories(projects() / shortened);
  write(projects() / shortened / "s.jsonl", "x");
  auto found = open_claude_project_folder(home(), folder);
  // Two layers: the outer result is false on an error, the inner value is empty when there is no
  // such folder. Both are checked before the folder is used.
  ASSERT_TRUE(found && *found);
  auto bytes = read_claude_session_file((*found)->get(), "s.jsonl");
  ASSERT_TRUE(bytes && *bytes);
  EXPECT_EQ(**bytes, "x");

  // A second folder with the same 200-character prefix makes the match ambiguous.
  fs::create_directories(projects() / (name.substr(0, 200) + "-5678"));
  found = open_claude_project_folder(home(), folder);
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found) << "two candidates: neither is taken";

  // Nothing at all under a home without the tool's folders.
  fs::remove_all(home_ / ".claude");
  found = open_claude_project_folder(home(), folder);
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found);
}

TEST_F(ClaudeHome, SessionFilesOverTheImportLimitAreRefused) {
  fs::create_directories(project("/w"));
  const auto file = project("/w") / "big.jsonl";
  write(file, "");
  // Sets the length without writing the content, one byte over the limit. The message rounds to
  // whole megabytes, which is why it names 96 MB for both the size and the limit.
  fs::resize_file(file, kClaudeSessionImportLimit + 1);
  auto folder = open_claude_project_folder(home(), "/w");
  ASSERT_TRUE(folder && *folder);
  auto bytes = read_claude_session_file((*folder)->get(), "big.jsonl");
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().to_string(), "the Claude session file is 96 MB, over the 96 MB import limit");
  // A file that is not there is an empty value, not an error, unlike one that is too large.
  auto missing = read_claude_session_file((*folder)->get(), "none.jsonl");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

TEST_F(ClaudeHome, TheTuiContinuationIsTheOneNewerFileHoldingTheAnchor) {
  const auto dir = project("/w");
  write(dir / "conv.jsonl", "own");
  write(dir / "new1.jsonl", "anchor-1 here");
  write(dir / "old.jsonl", "anchor-2 here");
  write(dir / "new2.jsonl", "anchor-3 and anchor-3");
  write(dir / "new3.jsonl", "anchor-3");
  // The search below is told the terminal UI was opened at 1,000,000 ms, which is second 1000.
  // Files set to 2000 are therefore newer and the one set to 500 is older.
  touch(dir / "new1.jsonl", 2000);
  touch(dir / "old.jsonl", 500);
  touch(dir / "new2.jsonl", 2000);
  touch(dir / "new3.jsonl", 2000);
  struct Case {
    std::optional<std::string> anchor;
    std::string id, bytes;
  };
  // The id shows which file was chosen. Where no single newer file holds the anchor, the answer
  // falls back to the conversation's own file, and the same happens when there is no anchor at
  // all.
  const std::vector<Case> cases = {
      {"anchor-1", "new1", "anchor-1 here"},
      {"anchor-2", "conv", "own"},  // modified before the terminal UI was opened
      {"anchor-3", "conv", "own"},  // two files hold it
      {std::nullopt, "conv", "own"},
  };
  for (const auto& c : cases) {
    // The time is in milliseconds, while touch takes seconds.
    auto found = find_tui_session_file(home(), "/w", "conv", 1'000'000, c.anchor);
    ASSERT_TRUE(found && *found) << c.anchor.value_or("-");
    EXPECT_EQ((*found)->first, c.id);
    EXPECT_EQ((*found)->second, c.bytes);
  }
}

// Back from the terminal UI: the turns made there are read from the file that continued the
// conversation (it names the last entry the agent knew), and only once.
TEST_F(ClaudeHome, TurnsMadeInTheTerminalUiAreImportedOnce) {
  const auto dir = project("/w");
  // The opening lies between the two prompts: "before" is stamped ten seconds earlier and "typed
  // in the TUI" ten seconds later.
  const auto opened_ms = Timestamp::parse_rfc3339("2026-01-01T00:00:10Z")->unix_ms();
  write(dir / "conv.jsonl", user_line("before", "u0", "2026-01-01T00:00:00Z", "/w"));
  // The continuation repeats the earlier entries, the anchor among them, then the new turn.
  write(dir / "next.jsonl", user_line("before", "u0", "2026-01-01T00:00:00Z", "/w") +
                                R"({"type":"assistant","uuid":"a1","timestamp":"2026-01-01T00:00:01Z","message":{"role":"assistant","content":[]}})" "\n" +
                                user_line("typed in the TUI", "u2", "2026-01-01T00:00:20Z", "/w"));
  // The original file was last changed 5 s before the opening and the continuation 20 s after it,
  // so the continuation alone counts as newer.
  touch(dir / "conv.jsonl", opened_ms / 1000 - 5);
  touch(dir / "next.jsonl", opened_ms / 1000 + 20);
  // What the agent already has: its last entry, a1, and the marker with the opening time and the
  // conversation id. The id a1 occurs in next.jsonl but not in conv.jsonl, which ties the
  // continuation to this conversation.
  std::vector<std::string> lines = {R"({"type":"assistant","uuid":"a1","message":{}})",
                                    fmt::format(R"({{"at":{},"conversation_id":"conv","type":"wendro_tui"}})", opened_ms)};
  auto marker = find_tui_marker(lines);
  ASSERT_TRUE(marker);
  auto imported = read_claude_tui_turns(home(), "/w", "conv", *marker, lines);
  ASSERT_TRUE(imported) << imported.error().to_string();
  // The conversation id changes to the continuation's, taken from its file name.
  EXPECT_EQ(imported->conversation_id, "next");
  EXPECT_EQ(imported->turns, 1u);
  EXPECT_EQ(session_prompt_texts(imported->lines), std::vector<std::string>{"typed in the TUI"});

  // The one change between the two calls is that lines now also holds the first import. Its turn
  // must be recognised there, as the files and the marker are the same.
  lines.insert(lines.end(), imported->lines.begin(), imported->lines.end());
  auto again = read_claude_tui_turns(home(), "/w", "conv", *marker, lines);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->lines.empty());

  // A folder with no project folder of its own is an error here, where the plain lookup would give
  // an empty value.
  auto none = read_claude_tui_turns(home(), "/elsewhere", "conv", *marker, lines);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "Claude wrote no session file for this folder");
}

TEST(ClaudeTranscript, PromptsAndTurns) {
  struct Case {
    std::string content;  // the user message's content, as JSON
    std::optional<std::string> prompt;
  };
  // A command gives its name and arguments, without a trailing blank when the arguments are empty,
  // and shell input gets a leading "!". Text blocks are joined by an empty line and an image
  // becomes a placeholder. Shell output, the interruption notice and content that is neither text
  // nor a list give no prompt.
  const std::vector<Case> cases = {
      {R"("<command-name>/model</command-name><command-args>opus</command-args>")", "/model opus"},
      {R"("<command-name>/model</command-name><command-args></command-args>")", "/model"},
      {R"("<bash-input>ls -l</bash-input>")", "!ls -l"},
      {R"("<bash-stdout>x</bash-stdout>")", std::nullopt},
      {R"([{"type":"image","source":{}}])", "[Image]"},
      {R"([{"type":"text","text":"[Request interrupted by user]"}])", std::nullopt},
      {R"([{"type":"text","text":"a"},{"type":"text","text":"b"}])", "a\n\nb"},
      {R"(42)", std::nullopt},
  };
  for (const auto& c : cases) {
    // The content is pasted in as raw JSON, so the strings in the table carry their own quotes.
    const auto line = R"({"type":"user","timestamp":"2026-01-01T00:00:00Z","uuid":"u","message":{"role":"user","content":)" + c.content + "}}";
    const auto out = convert_claude_transcript(line, 0, {});
    const auto prompts = session_prompt_texts(out.lines);
    if (c.prompt) {
      ASSERT_EQ(prompts.size(), 1u) << c.content;
      EXPECT_EQ(prompts.front(), *c.prompt);
    } else {
      // Not even a closing result line is produced, so such an entry does not open a turn.
      EXPECT_TRUE(out.lines.empty()) << c.content;
    }
  }

  // Two prompts: each turn closed by a result line; the last line has no line feed.
  const std::string two = user_line("one", "u1") + user_line("two", "u2", "2026-01-01T00:00:05Z");
  // Cuts off the final line feed. Two prompts and the result line after each make the 4 lines.
  auto out = convert_claude_transcript(two.substr(0, two.size() - 1), 0, {});
  ASSERT_EQ(out.lines.size(), 4u);
  EXPECT_EQ(out.turns, 2u);
  // The first turn is closed before the second prompt begins. Parsed values are compared, not the
  // text.
  EXPECT_EQ(*json::parse(out.lines[1]), *json::parse(R"({"is_error":false,"result":"","subtype":"success","type":"result"})"));

  // A known id, a line at the cutoff and a side chain give nothing; one millisecond later is new.
  const auto at_ms = Timestamp::parse_rfc3339("2026-01-01T00:00:00Z")->unix_ms();
  EXPECT_TRUE(convert_claude_transcript(user_line("x", "u1"), 0, {"u1"}).lines.empty());
  // The cutoff is exclusive: a line stamped exactly at it is taken as already known.
  EXPECT_TRUE(convert_claude_transcript(user_line("x", "u1"), at_ms, {}).lines.empty());
  EXPECT_EQ(convert_claude_transcript(user_line("x", "u1", "2026-01-01T00:00:00.001Z"), at_ms, {}).lines.size(), 2u);
  EXPECT_TRUE(convert_claude_transcript(R"({"type":"user","isSidechain":true,"timestamp":"2026-01-01T00:00:00Z","message":{"content":"x"}})", 0, {})
                  .lines.empty());
  // SDK lines only in a full conversion.
  const std::string sdk = R"({"type":"user","entrypoint":"sdk-cli","timestamp":"2026-01-01T00:00:00Z","message":{"content":"x"}})";
  // The entry is far later than a cutoff of 1 ms, so its entrypoint is what drops it. A cutoff of
  // 0 stands for a full conversion and keeps it.
  EXPECT_TRUE(convert_claude_transcript(sdk, 1, {}).lines.empty());
  EXPECT_EQ(convert_claude_transcript(sdk, 0, {}).lines.size(), 2u);

  // A tool result is copied, with its result only when the source has one.
  const std::string tool = R"({"type":"user","timestamp":"2026-01-01T00:00:00Z","uuid":"t","message":{"content":[{"type":"tool_result","content":"ok"}]}})";
  out = convert_claude_transcript(tool, 0, {});
  // The copied entry and the result line that closes the turn.
  ASSERT_EQ(out.lines.size(), 2u);
  const auto copied = *json::parse(out.lines[0]);
  EXPECT_EQ(copied.find("type")->as_string(), "user");
  EXPECT_EQ(copied.find("tool_use_result"), nullptr);
}

TEST_F(ClaudeHome, ResumableSessionsAndTheirTitles) {
  const auto dir = project("/work/app");
  const auto sub = project("/work/app/sub");
  const auto mine = Uuid::v4(), other = Uuid::v4();
  write(dir / "slash.jsonl", user_line("/clear", "a") + user_line("what is this?", "b"));
  write(dir / "slashonly.jsonl", user_line("/clear", "a") + user_line("/compact", "b"));
  // A custom title in the tail outranks a summary in the head.
  write(dir / "custom.jsonl", R"({"type":"summary","summary":"head summary"})" "\n" + user_line("hi", "c") + std::string(140 * 1024, ' ') +
                                  "\n" R"({"type":"custom-title","customTitle":"Tail title"})" "\n");
  // A title set through the tool in the middle of a long file; the head names the tool.
  write(dir / "middle.jsonl", user_line("use wendro_set_agent_title please", "d") + std::string(130 * 1024, ' ') + "\n" +
                                  title_tool_line("Middle title") + std::string(70 * 1024, ' ') + "\n");
  // A title holds at most 120 characters: the first 117 of these 130 and three dots.
  write(dir / "long.jsonl", user_line(std::string(130, 'x'), "e"));
  write(dir / "mine.jsonl", user_line("held by me", "f"));
  write(dir / "theirs.jsonl", user_line("held by them", "g"));
  write(dir / "empty.jsonl", "");
  write(dir / "dup.jsonl", user_line("older copy", "h"));
  write(sub / "dup.jsonl", user_line("newer copy", "i", "2026-01-01T00:00:00Z", "/work/app/sub"));
  write(sub / "subonly.jsonl", user_line("in the subfolder", "j", "2026-01-01T00:00:00Z", "/work/app/sub"));
  // Filed under the subfolder's project folder, but its entry says it ran in /elsewhere, so it
  // must not be listed.
  write(sub / "outside.jsonl", user_line("ran elsewhere", "k", "2026-01-01T00:00:00Z", "/elsewhere"));
  // The same session id exists in both folders. The later modification time, 2000 against 1000,
  // decides which copy is listed.
  touch(dir / "dup.jsonl", 1000);
  touch(sub / "dup.jsonl", 2000);
  // Says which agent holds which conversation. Those held by the asking agent are left out; those
  // of another agent stay, under that agent's name without its outer blanks instead of the
  // session's own title.
  const HeldConversations held = {{"mine", {mine.to_string(), "Mine"}}, {"theirs", {other.to_string(), "  Their agent  "}}};

  auto listed = list_claude_resumable_sessions(home(), "/work/app", held, mine, true);
  ASSERT_TRUE(listed) << listed.error().to_string();
  std::map<std::string, ResumableConversation> by_id;
  for (auto& c : *listed) by_id.emplace(c.id, c);
  // emplace ignores an id it already has, so a repeated id would leave the map smaller than the
  // list.
  EXPECT_EQ(by_id.size(), listed->size()) << "every id once";
  // A session that was left out gives a marker text instead of an exception from at().
  auto title = [&](const std::string& id) { return by_id.count(id) ? by_id.at(id).title : std::string("<not listed>"); };
  // A slash command is passed over as a title while a plain prompt follows; with nothing but
  // commands, as in the next check, the first one is used.
  EXPECT_EQ(title("slash"), "what is this?");
  EXPECT_EQ(title("slashonly"), "/clear");
  // 140 KiB of blanks lie between the summary and this title.
  EXPECT_EQ(title("custom"), "Tail title");
  EXPECT_EQ(title("middle"), "Middle title");
  EXPECT_EQ(title("long"), std::string(117, 'x') + "...");
  EXPECT_EQ(title("mine"), "<not listed>");
  EXPECT_EQ(title("empty"), "<not listed>");
  EXPECT_EQ(title("outside"), "<not listed>");
  EXPECT_EQ(title("theirs"), "Their agent");
  EXPECT_EQ(by_id.at("theirs").agent_id, other);
  EXPECT_EQ(title("dup"), "newer copy");
  // The folder is given relative to the one asked about, and is empty for sessions of that folder
  // itself.
  EXPECT_EQ(by_id.at("dup").folder, "sub");
  EXPECT_EQ(by_id.at("subonly").folder, "sub");
  EXPECT_FALSE(by_id.at("slash").folder);

  auto main_only = list_claude_resumable_sessions(home(), "/work/app", held, mine, false);
  ASSERT_TRUE(main_only);
  for (const auto& c : *main_only) EXPECT_NE(c.id, "subonly");

  // Where a session ran: in the folder, in a subfolder only when asked, else nowhere.
  auto located = locate_claude_session_folder(home(), "/work/app", "subonly", true);
  ASSERT_TRUE(located);
  EXPECT_EQ(located->kind, SessionLocationKind::InSubfolder);
  EXPECT_EQ(located->subfolder, "sub");
  // The session exists, but without the subfolder flag the answer is the same as for an unknown
  // one.
  EXPECT_EQ(locate_claude_session_folder(home(), "/work/app", "subonly", false)->kind, SessionLocationKind::NotFound);
  EXPECT_EQ(locate_claude_session_folder(home(), "/work/app", "slash", false)->kind, SessionLocationKind::InFolder);
}

TEST(CodexThreads, OnlyThreadsOfTheFolderWithATitleAndATime) {
  const auto mine = Uuid::v4(), other = Uuid::v4();
  const HeldConversations held = {{"mine", {mine.to_string(), "M"}}, {"theirs", {other.to_string(), "Theirs"}}};
  // Each dropped thread differs from a valid one in one point: a flag, a parent, no title, the
  // asking agent as holder, another folder or an unusable time. In "badtime" the unreadable
  // updatedAt is not replaced by the valid createdAt.
  auto threads = parsed({
      R"({"id":"named","name":"A name","preview":"p","cwd":"/W","updatedAt":100})",
      R"({"id":"preview","preview":"  the   first  prompt ","cwd":"/w","createdAt":50})",
      R"({"id":"ephemeral","name":"x","cwd":"/w","ephemeral":true,"updatedAt":1})",
      R"({"id":"child","name":"x","cwd":"/w","parentThreadId":"p","updatedAt":1})",
      R"({"id":"untitled","cwd":"/w","updatedAt":1})",
      R"({"id":"mine","name":"x","cwd":"/w","updatedAt":1})",
      R"({"id":"theirs","cwd":"/w","updatedAt":1})",
      R"({"id":"sub","name":"x","cwd":"/w/a/b","updatedAt":1})",
      R"({"id":"elsewhere","name":"x","cwd":"/v","updatedAt":1})",
      R"({"id":"badtime","name":"x","cwd":"/w","updatedAt":"soon","createdAt":1})",
  });
  auto ids = [](const std::vector<ResumableConversation>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.id);
    return out;
  };
  const auto same = list_codex_resumable_threads(threads, "/w", held, mine, false);
  // "named" matches although its cwd is "/W". "theirs" has neither name nor preview and is kept
  // because the holding agent's name serves as its title.
  EXPECT_EQ(ids(same), (std::vector<std::string>{"named", "preview", "theirs"}));
  EXPECT_EQ(same[0].title, "A name");
  // Runs of blanks inside the preview are reduced to one and the outer ones removed.
  EXPECT_EQ(same[1].title, "the first prompt");
  // This thread has no updatedAt at all, so createdAt is used.
  EXPECT_EQ(same[1].updated_at, Timestamp(50, 0));
  EXPECT_EQ(same[2].title, "Theirs");
  EXPECT_EQ(same[2].agent_id, other);
  const auto below = list_codex_resumable_threads(threads, "/w", held, mine, true);
  ASSERT_EQ(ids(below), (std::vector<std::string>{"named", "preview", "theirs", "sub"}));
  EXPECT_EQ(below[3].folder, "a/b");

  std::vector<json::Value> many;
  for (int i = 0; i < 80; ++i) many.push_back(*json::parse(fmt::format(R"({{"id":"t{}","name":"n","cwd":"/w","updatedAt":1}})", i)));
  // 80 threads would qualify; the list stops at 50.
  EXPECT_EQ(list_codex_resumable_threads(many, "/w", {}, std::nullopt, false).size(), 50u);
}

// The listing as a request runs it: the store says which agent holds what, the home is the
// daemon's own account's.
TEST_F(ClaudeHome, ToolConversationsOfAnAgentsFolder) {
  auto opened = db::open_database(home_ / "data.sqlite3");
  ASSERT_TRUE(opened) << opened.error().to_string();
  AgentServices services;
  services.db = *opened;
  const auto folder = home_ / "work";
  fs::create_directories(folder);
  // The temporary folder may be reached through a link. The project folder is named after the
  // resolved path, while the queries pass the path as first written.
  const auto canonical = fs::canonical(folder).string();
  // Both entries carry user_line's default cwd, /work/app, and are still expected: a session filed
  // under the folder's own project folder is not dropped for the cwd it records.
  write(project(canonical) / "held.jsonl", user_line("x", "a"));
  write(project(canonical) / "free.jsonl", user_line("free one", "b"));
  auto holder = db::create_agent(*services.db, {.title = "Holder", .workspace_kind = AgentWorkspaceKind::Dedicated, .workspace_dir = canonical});
  ASSERT_TRUE(holder);
  // Links the stored agent to the session, so the listing shows "held" under the agent's title
  // instead of its prompt.
  ASSERT_TRUE(db::set_agent_conversation_id(*services.db, holder->id, std::string("held"), Timestamp::now()));
  platform::OsUsers users;
  // The tool's files are looked up in this account's home, which is the fixture's folder.
  users.self = platform::Account{.name = "me", .uid = 1000, .gid = 1000, .home = home_, .shell = {}};

  struct Case {
    std::string name;
    ConversationQuery query;
    std::vector<std::string> ids;
    std::optional<std::string> error;
  };
  // Providers with nothing to list here and a folder that does not exist give an empty list, not
  // an error. " Root" is refused despite the blank and the capital letter.
  const std::vector<Case> cases = {
      {"claude", {.provider = AgentProvider::Claude, .folder = folder}, {"free", "held"}, {}},
      {"openrouter", {.provider = AgentProvider::OpenRouter, .folder = folder}, {}, {}},
      {"opencode", {.provider = AgentProvider::OpenCode, .folder = folder}, {}, {}},
      {"gone", {.provider = AgentProvider::Claude, .folder = home_ / "gone"}, {}, {}},
      {"root", {.provider = AgentProvider::Claude, .folder = folder, .run_as_user = " Root"}, {},
       "agents cannot run as root, and this agent's run-as user is root. Pick a non-root run-as user in the project or agent settings, then try again"},
  };
  for (const auto& c : cases) {
    auto listed = list_tool_conversations(services, users, c.query);
    if (c.error) {
      ASSERT_FALSE(listed) << c.name;
      EXPECT_EQ(listed.error().to_string(), *c.error);
      continue;
    }
    ASSERT_TRUE(listed) << c.name << ": " << listed.error().to_string();
    std::vector<std::string> ids;
    for (const auto& l : *listed) ids.push_back(l.id);
    // Sorted so that the comparison does not depend on the listing's order.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.ids) << c.name;
    for (const auto& l : *listed)
      if (l.id == "held") {
        EXPECT_EQ(l.title, "Holder");
        EXPECT_EQ(l.agent_id, Uuid::parse(holder->id).value());
      }
  }
  // Here no account is filled in for the daemon, so there is no home to search.
  platform::OsUsers homeless;
  auto refused = list_tool_conversations(services, homeless, {.provider = AgentProvider::Claude, .folder = folder});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "the daemon's account has no home folder");
}

// Creating an agent on a Claude Code session: the session must have run in the folder, or for a
// project agent below it, where the agent then runs.
TEST_F(ClaudeHome, ResumedClaudeSessionsRunWhereTheyRan) {
  const auto folder = home_ / "proj";
  fs::create_directories(folder / "app");
  const auto canonical = fs::canonical(folder).string();
  write(project(canonical) / "here.jsonl", user_line("x", "a", "2026-01-01T00:00:00Z", canonical));
  write(project(canonical + "/app") / "below.jsonl", user_line("y", "b", "2026-01-01T00:00:00Z", canonical + "/app"));
  platform::OsUsers users;
  users.self = platform::Account{.name = "me", .uid = 1000, .gid = 1000, .home = home_, .shell = {}};
  // A session of the folder itself gives back the path as passed in, whereas one found below it,
  // in the next check, gives the resolved path with the subfolder appended.
  EXPECT_EQ(resolve_claude_resume_folder(users, folder, false, "here", std::nullopt).value(), folder);
  EXPECT_EQ(resolve_claude_resume_folder(users, folder, true, "below", std::nullopt).value(), fs::path(canonical) / "app");
  // The same session as above, now without leave to look below the folder, is an error that names
  // the session and the folder.
  auto flat = resolve_claude_resume_folder(users, folder, false, "below", std::nullopt);
  ASSERT_FALSE(flat);
  EXPECT_EQ(flat.error().to_string(), "no Claude Code session below was run in " + folder.string());
  // An id containing a slash is rejected as an id, with a message of its own, not reported as a
  // session that was not found.
  EXPECT_EQ(resolve_claude_resume_folder(users, folder, false, "a/b", std::nullopt).error().to_string(), "a/b is not a session id");
}

// The same temporary home under a suite name of its own. Its tests empty the home before each
// case.
class LoginHome : public ClaudeHome {};

// Flattens an account to one text, so two can be compared at once and a failure is readable. A
// missing detail shows as "-" and a missing account as "none".
std::string shown(const std::optional<AgentAccount>& a) { return a ? a->label + " / " + a->detail.value_or("-") : "none"; }

// Three parts joined by dots, as in a signed web token. The middle one carries the payload in
// base64url; the first and last are fillers.
std::string jwt(std::string_view payload) { return "h." + base64::encode_url(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size())) + ".s"; }

TEST_F(LoginHome, AgentAccountsFromTheProgramsLoginFiles) {
  struct Case {
    AgentProvider provider;
    std::string file, content;
    std::optional<AgentAccount> account;
    bool error = false;
  };
  // Outer blanks are removed and a blank organisation counts as no detail. The plan type "plus"
  // shows as "ChatGPT Plus", and OpenCode's providers are listed in alphabetical order. Valid JSON
  // without a login means no account, while broken JSON is an error. OpenRouter has no account
  // even though a file is written for it.
  const std::vector<Case> cases = {
      {AgentProvider::Claude, ".claude.json", R"({"oauthAccount":{"emailAddress":" ann@x.org ","organizationName":"  "}})", AgentAccount{"ann@x.org", {}}},
      {AgentProvider::Claude, ".claude.json", R"({"oauthAccount":{"emailAddress":"ann@x.org","organizationName":"Acme"}})", AgentAccount{"ann@x.org", "Acme"}},
      {AgentProvider::Claude, ".claude.json", R"({"primaryApiKey":"sk"})", AgentAccount{"API key", {}}},
      {AgentProvider::Claude, ".claude.json", R"({"theme":"dark"})", std::nullopt},
      {AgentProvider::Claude, ".claude.json", "{not json", std::nullopt, true},
      {AgentProvider::Codex, ".codex/auth.json", R"({"OPENAI_API_KEY":"sk"})", AgentAccount{"API key", {}}},
      {AgentProvider::Codex, ".codex/auth.json",
       json::to_canonical(json::Object{{"tokens", json::Object{{"id_token", jwt(R"({"email":"bo@x.org","https://api.openai.com/auth":{"chatgpt_plan_type":"plus"}})")}}}}),
       AgentAccount{"bo@x.org", "ChatGPT Plus"}},
      {AgentProvider::OpenCode, ".local/share/opencode/auth.json", R"({"openai":{},"anthropic":{}})", AgentAccount{"anthropic, openai", {}}},
      {AgentProvider::OpenCode, ".local/share/opencode/auth.json", R"({})", std::nullopt},
      {AgentProvider::OpenRouter, "unused", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // Starts each case from an empty home, which also lets the next check show that a missing file
    // means no account and no error.
    fs::remove_all(home_);
    fs::create_directories(home_);
    auto none = read_agent_account(c.provider, home_);
    EXPECT_TRUE(none && !*none) << "no login file: " << c.file;
    write(home_ / c.file, c.content);
    auto read = read_agent_account(c.provider, home_);
    if (c.error) {
      EXPECT_FALSE(read) << c.content;
      continue;
    }
    ASSERT_TRUE(read) << c.content << ": " << read.error().to_string();
    EXPECT_EQ(shown(*read), shown(c.account)) << c.content;
  }
}

TEST_F(LoginHome, OpenCodesOpenRouterKeyIsReadOnlyFromAnApiEntryInsideTheHome) {
  const std::string file = ".local/share/opencode/auth.json";
  struct Case {
    std::string content;
    std::optional<std::string> key;
  };
  // The key is returned without its outer blanks. An entry of another type, a key of blanks and an
  // entry for another provider all give no key, without an error.
  const std::vector<Case> cases = {
      {R"({"openrouter":{"type":"api","key":"  sk-or-1  "}})", "sk-or-1"},
      {R"({"openrouter":{"type":"oauth","key":"sk-or-1"}})", std::nullopt},
      {R"({"openrouter":{"type":"api","key":"   "}})", std::nullopt},
      {R"({"anthropic":{"type":"api","key":"sk"}})", std::nullopt},
  };
  for (const auto& c : cases) {
    fs::remove_all(home_);
    fs::create_directories(home_);
    EXPECT_EQ(opencode_openrouter_key(home_).value(), std::nullopt) << "no file";
    write(home_ / file, c.content);
    auto key = opencode_openrouter_key(home_);
    ASSERT_TRUE(key) << key.error().to_string();
    EXPECT_EQ(*key, c.key) << c.content;
  }
  // A login file that is a link out of the home folder is never read.
  fs::remove_all(home_);
  fs::create_directories(home_ / ".local/share/opencode");
  // Placed beside the home, so TearDown does not remove it and the test does so itself.
  const auto outside = home_.parent_path() / "outside-auth.json";
  write(outside, R"({"openrouter":{"type":"api","key":"stolen"}})");
  fs::create_symlink(outside, home_ / file);
  auto escaped = opencode_openrouter_key(home_);
  // EXPECT lets the test go on to delete the outside file even when this check fails.
  EXPECT_FALSE(escaped);
  fs::remove(outside);
}

TEST(MemberClaudeLogin, MatchingTheExpectedAccount) {
  struct Case {
    AgentAccount login;
    std::string expected;
    bool matches;
  };
  // The expected text may be the address or the organisation, compared without regard to letter
  // case; outer blanks are ignored, as the first row shows. The "API key" label does not match
  // even its own text, as it names no particular account.
  const std::vector<Case> cases = {
      {{"ann@x.org", {}}, "  ANN@x.org ", true},
      {{"ann@x.org", "Acme Corp"}, "acme corp", true},
      {{"API key", {}}, "API key", false},
      {{"bo@x.org", {}}, "ann@x.org", false},
  };
  for (const auto& c : cases) EXPECT_EQ(claude_login_matches(c.login, c.expected), c.matches) << c.expected;
}

}  // namespace
}  // namespace wendro::daemon::agent
