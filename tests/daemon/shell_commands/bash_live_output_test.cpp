/*
 * Checks how a shell task's output file is followed and published while the task runs. One group
 * of tests feeds agent events to BashLiveOutput with a starter that only records, so starting,
 * replacing and stopping followers is checked without a loop or a file. Another checks the plain
 * functions that build the event line, list the search folders and find and open a task's file.
 * The last group runs the real follower coroutine on its own thread against files in a temp
 * folder, with a mutex and a condition variable between that thread and the test.
 */
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "daemon/core/spawn_logged.hpp"
#include "daemon/shell_commands/bash_live_output.hpp"
#include "tests/util/platform/temp_dir.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::shell_commands {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(BashLiveOutput, ToolOutputEvent) {
  // The total decides whether the held text is a tail: 7 bytes held of 100 lose everything up to
  // the first line feed, while 7 of 7 stay whole. A byte that is not valid UTF-8 comes out as the
  // three-byte replacement character, and the total still counts the file's own 3 bytes.
  struct Case {
    std::string_view held;
    std::uint64_t total;
    std::string output;
  } cases[] = {
      {"abc\ndef", 100, "def"},      // a tail: its cut first line goes
      {"abc\ndef", 7, "abc\ndef"},   // the whole file
      {"abcdef", 100, "abcdef"},     // no line feed to cut at
      {"a\xff" "b", 3, "a\xef\xbf\xbd" "b"},
  };
  for (const auto& c : cases) {
    const std::string line = tool_output_event("tu_1", c.held, c.total);
    // Compared as text, so the key order and the lack of spaces are checked too. The expected
    // output goes through the JSON writer because its line feed has to be escaped.
    EXPECT_EQ(line, R"({"output":)" + json::to_compact(json::Value(c.output)) + R"(,"tool_use_id":"tu_1","total_bytes":)" +
                        std::to_string(c.total) + R"(,"type":"wendro_tool_output"})");
  }
}

// Records which followers start and which are stopped.
struct Starts {
  std::vector<std::string> started;  // "tool/task/session"
  // In start order, so stops[i] belongs to started[i].
  std::vector<FollowerStop> stops;
  BashLiveOutput::Starter starter() {
    // The lambda keeps a pointer to this object, so a Starts must outlive the BashLiveOutput that
    // uses its starter; the tests declare it first for that reason.
    return [this](BashTaskFollow f) {
      started.push_back(f.tool_use_id + "/" + f.task_id + "/" + f.session_id);
      stops.emplace_back();
      // The follower's owner gets a copy while the tests look at the one kept here, so the checks
      // rely on copies of a FollowerStop sharing one state.
      return stops.back();
    };
  }
};

// The event as the agent's output reader hands it on: the root of a document read from its line.
class Event {
 public:
  explicit Event(std::string_view text) : doc_(json::Document::read(std::string(text))) { EXPECT_TRUE(doc_) << text; }
  // The reference points into doc_ and is good only as long as this Event. In
  // live.update(event(...)) the temporary lives until the call has returned. Text that did not
  // parse has already failed the test and reads as null here.
  operator const json::Node&() const { return doc_ ? doc_->root() : null_root(); }

 private:
  static const json::Node& null_root() {
    // Static, because the caller gets a reference into this document.
    static const json::Document null = *json::Document::read("null");
    return null.root();
  }
  std::expected<json::Document, json::SyntaxError> doc_;
};
Event event(std::string_view text) { return Event(text); }

constexpr std::string_view kStart =
    R"({"type":"system","subtype":"task_started","task_type":"local_bash","tool_use_id":"T","task_id":"b1","session_id":"s-1"})";

// Each refused case differs from an accepted event in one field. Only a JSON true in
// is_backgrounded keeps a task out; false, the string "yes" or no such field do not. A task id
// becomes part of a file name, and ids with a dot or a slash are refused.
TEST(BashLiveOutput, WhichTasksAreFollowed) {
  struct Case {
    std::string_view event;
    bool follows;
  } cases[] = {
      {kStart, true},
      {R"({"type":"system","subtype":"task_started","task_type":"local_bash","is_backgrounded":false,"tool_use_id":"T","task_id":"b1","session_id":"s"})", true},
      {R"({"type":"system","subtype":"task_started","task_type":"local_bash","is_backgrounded":"yes","tool_use_id":"T","task_id":"b1","session_id":"s"})", true},
      {R"({"type":"system","subtype":"task_started","task_type":"local_bash","is_backgrounded":true,"tool_use_id":"T","task_id":"b1","session_id":"s"})", false},
      {R"({"type":"system","subtype":"task_started","task_type":"local_bash","tool_use_id":"T","task_id":"../b1","session_id":"s"})", false},
      {R"({"type":"system","subtype":"task_started","task_type":"local_bash","tool_use_id":"T","task_id":"b.1","session_id":"s"})", false},
      {R"({"type":"system","subtype":"task_started","task_type":"local_bash","tool_use_id":"T","task_id":"b1","session_id":""})", false},
      {R"({"type":"system","subtype":"task_started","task_type":"local_agent","tool_use_id":"T","task_id":"b1","session_id":"s"})", false},
      {R"({"type":"system","subtype":"task_started","task_type":"local_bash","tool_use_id":7,"task_id":"b1","session_id":"s"})", false},
      {R"({"type":"assistant","subtype":"task_started","task_type":"local_bash","tool_use_id":"T","task_id":"b1","session_id":"s"})", false},
  };
  for (const auto& c : cases) {
    // New for each case, so running() counts this event alone.
    Starts starts;
    BashLiveOutput live({}, [](std::string) {}, starts.starter());
    live.update(event(c.event));
    EXPECT_EQ(live.running(), c.follows ? 1u : 0u) << c.event;
  }
}

// The stops are numbered by start: 0 is T with b1, 1 is U, 2 is V, and 3 is T again with b9.
TEST(BashLiveOutput, FollowersStopOnTheirEndAndAreReplaced) {
  Starts starts;
  BashLiveOutput live({}, [](std::string) {}, starts.starter());
  live.update(event(kStart));
  live.update(event(R"({"type":"system","subtype":"task_started","task_type":"local_bash","tool_use_id":"U","task_id":"b2","session_id":"s-1"})"));
  live.update(event(R"({"type":"system","subtype":"task_started","task_type":"local_bash","tool_use_id":"V","task_id":"b3","session_id":"s-1"})"));
  ASSERT_EQ(live.running(), 3u);

  // A second start of T replaces its follower.
  live.update(event(R"({"type":"system","subtype":"task_started","task_type":"local_bash","tool_use_id":"T","task_id":"b9","session_id":"s-1"})"));
  // Followers are held by tool call id, so the fourth start leaves three running.
  EXPECT_EQ(live.running(), 3u);
  EXPECT_TRUE(starts.stops[0].stopped());
  EXPECT_FALSE(starts.stops[3].stopped());

  // One user event ends two tool calls; other items and unknown ids change nothing.
  live.update(event(R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"T"},
      {"type":"text","tool_use_id":"U"},{"type":"tool_result","tool_use_id":"V"},{"type":"tool_result","tool_use_id":"W"}]}})"));
  // T and V ended. U stays because its item is a text, not a tool_result, although it names U's
  // id.
  EXPECT_EQ(live.running(), 1u);
  EXPECT_TRUE(starts.stops[3].stopped());
  EXPECT_TRUE(starts.stops[2].stopped());
  EXPECT_FALSE(starts.stops[1].stopped());

  // The other way a follower ends: a notification that carries just the tool call's id.
  live.update(event(R"({"type":"system","subtype":"task_notification","tool_use_id":"U"})"));
  EXPECT_EQ(live.running(), 0u);
  EXPECT_TRUE(starts.stops[1].stopped());
  EXPECT_EQ(starts.started.front(), "T/b1/s-1");
}

TEST(BashLiveOutput, TheEndOfTheProgramStopsEveryFollowerForGood) {
  Starts starts;
  BashLiveOutput live({}, [](std::string) {}, starts.starter());
  live.update(event(kStart));
  live.update(event(R"({"type":"system","subtype":"task_started","task_type":"local_bash","tool_use_id":"U","task_id":"b2","session_id":"s-1"})"));
  live.end();
  EXPECT_EQ(live.running(), 0u);
  EXPECT_TRUE(starts.stops[0].stopped());
  EXPECT_TRUE(starts.stops[1].stopped());
  live.update(event(kStart));
  EXPECT_EQ(starts.started.size(), 2u) << "a task announced after the end is not followed";
}

// The result follows a fixed order, not the order of the variables given: CLAUDE_CODE_TMPDIR,
// TMPDIR, TMP, then this process's own temp folder. TEMP repeats /t/dir and is listed once; HOME
// adds nothing.
TEST(BashLiveOutput, SearchRoots) {
  const fs::path own = fs::temp_directory_path();
  auto roots = agent_temp_folders({{"TMP", "/t/tmp"}, {"TMPDIR", "/t/dir"}, {"TEMP", "/t/dir"}, {"HOME", "/h"},
                                       {"CLAUDE_CODE_TMPDIR", "/t/claude"}});
  EXPECT_EQ(roots, (std::vector<fs::path>{"/t/claude", "/t/dir", "/t/tmp", own}));
  EXPECT_EQ(agent_temp_folders({}), (std::vector<fs::path>{own}));
}

TEST(BashLiveOutput, TaskFilesAreFoundBelowTheRootsAndNeverThroughLinks) {
  platform::testing::TempDir temp;
  const fs::path a = temp.path() / "a", b = temp.path() / "b";
  // Lays out session folder, "tasks" and task file below the given folder, the shape the search
  // looks for, and returns the file's path.
  auto file_at = [](const fs::path& folder) {
    fs::create_directories(folder / "proj" / "tasks");
    std::ofstream(folder / "proj" / "tasks" / "t1.output") << "x";
    return folder / "proj" / "tasks" / "t1.output";
  };
  // Two levels below the root, and found as long as nothing lies nearer.
  const fs::path deep = file_at(a / "u" / "v");
  EXPECT_EQ(find_task_output_file({a}, "proj", "t1"), deep);
  const fs::path shallow = file_at(a / "u");
  EXPECT_EQ(find_task_output_file({a}, "proj", "t1"), shallow);  // the first level wins
  const fs::path second_root = file_at(b / "w");
  // The order of the roots decides between them: b is listed first, so its file wins over the one
  // in a.
  EXPECT_EQ(find_task_output_file({b, a}, "proj", "t1"), second_root);
  EXPECT_EQ(find_task_output_file({temp.path() / "missing", a}, "proj", "t1"), shallow);
  fs::create_directories(a / "u" / "proj" / "tasks" / "t2.output");  // a folder of that name
  EXPECT_FALSE(find_task_output_file({a}, "proj", "t2"));

  EXPECT_TRUE(open_task_output_file(shallow));
  fs::create_symlink(shallow, a / "u" / "proj" / "tasks" / "link.output");
  EXPECT_FALSE(open_task_output_file(a / "u" / "proj" / "tasks" / "link.output"));
  // Here the link is the parent folder and the file itself is a regular one, the same that opened
  // above by its real path.
  fs::create_directory_symlink(a / "u" / "proj" / "tasks", a / "u" / "linked");
  EXPECT_FALSE(open_task_output_file(a / "u" / "linked" / "t1.output"));
  auto bare = open_task_output_file("t1.output");
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().to_string(), "task file path has no parent");
}

// A follower on a loop of its own with short waits, and what it published.
class Follow {
 public:
  // The coroutine is spawned before the thread starts, since run() returns at once on a loop
  // without work.
  Follow(const fs::path& root, std::string task) {
    BashTaskFollow follow{.tool_use_id = "tool",
                          .task_id = std::move(task),
                          .session_id = "sess",
                          .roots = {root},
                          .publish = [this](std::string line) {
                            // Called outside the test's thread, so the outputs are changed under
                            // the lock that saw() and count() take.
                            std::lock_guard lock(mutex_);
                            auto doc = json::parse(line);
                            // A line that does not parse is kept as "?", so it still shows in
                            // count().
                            outputs_.push_back(doc ? doc->find("output")->as_string() : "?");
                            changed_.notify_all();
                          },
                          .timings = {.search_for = 1500ms, .search_every = 50ms, .poll_every = 50ms}};
    spawn_logged(io_, "follow", stream_bash_task_output(follow, stop_, pool_), [this] {
      std::lock_guard lock(mutex_);
      ended_ = true;
      changed_.notify_all();
    });
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Follow() {
    // The stop comes first: the loop's thread returns from run() only when the coroutine has
    // ended, and joining it before would wait for that. The joins come before the members go, as
    // the callbacks use them.
    stop_.stop();
    thread_.join();
    pool_.join();
  }
  // Waits for a publish holding `output`.
  bool saw(const std::string& output) {
    std::unique_lock lock(mutex_);
    // Searches everything published so far, so an output that came before this call counts. It
    // must equal one publish in full; the 10 s are spent only when it does not come.
    return changed_.wait_for(lock, 10s, [&] { return std::ranges::find(outputs_, output) != outputs_.end(); });
  }
  bool ended() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return ended_; });
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return outputs_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> outputs_;
  bool ended_ = false;
  FollowerStop stop_;
  boost::asio::io_context io_;
  boost::asio::thread_pool pool_{1};
  std::thread thread_;
};

TEST(BashLiveOutput, AFollowerPublishesTheEndOfTheFile) {
  platform::testing::TempDir temp;
  // "tmpdir" is the one level the search expects between a root and the session's folder.
  const fs::path folder = temp.path() / "tmpdir" / "sess" / "tasks";
  Follow follow(temp.path(), "job");
  // Well inside the 1500 ms the follower goes on searching.
  std::this_thread::sleep_for(300ms);  // the file shows up after the follower started looking
  fs::create_directories(folder);
  const fs::path file = folder / "job.output";
  std::ofstream(file) << "";  // an empty file publishes nothing
  std::this_thread::sleep_for(200ms);  // several of the follower's real polls pass: nothing is published
  EXPECT_EQ(follow.count(), 0u);
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the wait begins.
  std::ofstream(file, std::ios::app) << "line one\n";
  EXPECT_TRUE(follow.saw("line one\n"));
  std::ofstream(file, std::ios::app) << "line two\n";
  // Each publish carries the whole tail, not just what was added.
  EXPECT_TRUE(follow.saw("line one\nline two\n"));
  std::this_thread::sleep_for(200ms);  // the follower's real polls settle, then pass again unchanged
  const std::size_t settled = follow.count();
  std::this_thread::sleep_for(200ms);  // more real polls of the unchanged file
  EXPECT_EQ(follow.count(), settled);  // an unchanged file is not published again

  // Growth beyond the window is read from the end, without the cut line.
  std::ofstream(file, std::ios::app) << std::string(20000, 'x') << "\nlast\n";
  // The file now holds 20024 bytes. The window begins inside the long run of x, so the cut goes up
  // to the line feed after it and leaves the last line.
  EXPECT_TRUE(follow.saw("last\n"));
  // A truncated file starts the tail again.
  std::ofstream(file, std::ios::trunc) << "fresh";
  // Five bytes are the whole file again, so nothing is cut although there is no line feed.
  EXPECT_TRUE(follow.saw("fresh"));
}

TEST(BashLiveOutput, AFollowerWithoutAFileEnds) {
  platform::testing::TempDir temp;
  Follow follow(temp.path(), "never");
  // The follower gives up by itself after 1500 ms of looking every 50 ms; stop() is not called
  // until the destructor.
  EXPECT_TRUE(follow.ended());
  EXPECT_EQ(follow.count(), 0u);
}

}  // namespace
}  // namespace wendro::daemon::shell_commands
