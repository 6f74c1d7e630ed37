// One agent program started directly: its command line per provider, the environment it gets,
// the opening request and a permission prompt answered over its input, write failures after it
// died (with and without last words), and the exit report of a kill.

#include <algorithm>
#include <csignal>
#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "daemon/session/agent_program/sdk_agent_command.hpp"
#include "daemon/session/agent_program/sdk/input.hpp"
#include "daemon/session/agent_program/sdk/process_tasks.hpp"
#include "daemon/session/neighbours.hpp"
#include "daemon/session/identity/credential_env.hpp"
#include "daemon/session/output/stream.hpp"
#include "tests/daemon/sdk_session/sdk_harness.hpp"
#include "tests/support/eventually.hpp"
#include "util/json/document.hpp"
#include "util/json/parser.hpp"

namespace wendro::daemon::session::testing {
namespace {

// Checks the layers around one agent program, from pure functions for arguments, environment and
// line splitting, through the reader tasks on plain pipes, to a spawned fake agent. In the spawned
// tests a request carries the script, the output and a completion promise; the reader tasks
// publish lines into the ring on the loop's thread while the test polls that ring and waits on the
// exit future. Several tests hinge on order: the exit report must follow the program's last line,
// and a reader that holds the writer back must delay both without blocking the loop.
TEST(SdkCommandLine, ProviderArgumentsAndOptions) {
  using P = AgentProvider;
  using V = std::vector<std::string>;
  struct Case {
    P provider;
    std::optional<std::string> resume;
    V extra, expected;
  };
  // The resume id has a different place per provider: Claude takes it as an option after the fixed
  // ones, Codex as the words "resume id" right after exec, OpenCode as --session. Extra arguments
  // go last, except that Codex keeps its closing "-" behind them.
  const Case cases[] = {
      {P::Claude, std::nullopt, {},
       {"--print", "--verbose", "--input-format", "stream-json", "--output-format", "stream-json", "--include-partial-messages"}},
      {P::Claude, "id", {"--model", "m"},
       {"--print", "--verbose", "--input-format", "stream-json", "--output-format", "stream-json", "--include-partial-messages",
        "--resume", "id", "--model", "m"}},
      {P::Codex, "id", {"A", "B"}, {"exec", "resume", "id", "--json", "--skip-git-repo-check", "A", "B", "-"}},
      {P::OpenCode, "id", {"X"}, {"run", "--session", "id", "--format", "json", "--thinking", "X"}},
  };
  for (const auto& c : cases) EXPECT_EQ(sdk_command_args(c.provider, c.resume, c.extra), c.expected);
  // This provider has no command line, so the result is empty instead of an argument list.
  EXPECT_FALSE(sdk_command_args(P::OpenRouter, std::nullopt, {}));

  EXPECT_TRUE(uses_stdio_permission_prompt(V{"a", "--permission-prompt-tool", "stdio"}));
  EXPECT_TRUE(uses_stdio_permission_prompt(V{"--permission-prompt-tool=stdio"}));
  // The value has to follow the option: the same two words in the other order do not count.
  EXPECT_FALSE(uses_stdio_permission_prompt(V{"stdio", "--permission-prompt-tool"}));

  auto first = sdk_process_tag(), second = sdk_process_tag();
  const auto prefix = "sdk-" + std::to_string(::getpid()) + "-";
  ASSERT_TRUE(first.starts_with(prefix) && second.starts_with(prefix));
  // A tag is the prefix with the process id and then a number; the number grows by one per call,
  // so two programs of one daemon never share a tag.
  EXPECT_EQ(std::stoull(second.substr(prefix.size())), std::stoull(first.substr(prefix.size())) + 1);

  // A session variable given under one prefix is also passed under the other, as ZAPH_SESSION_ID
  // is here. Where both names are given, as with WENDRO_X and ZAPH_X, each keeps its own value.
  auto env = build_agent_env({{"ZAPH_SESSION_ID", "s"}, {"WENDRO_X", "w"}, {"ZAPH_X", "z"}, {"PLAIN", "p"}});
  EXPECT_EQ(env, (std::map<std::string, std::string>{
                     {"PLAIN", "p"}, {"WENDRO_SESSION_ID", "s"}, {"WENDRO_X", "w"}, {"ZAPH_SESSION_ID", "s"}, {"ZAPH_X", "z"}}));
  // The name is asked for without its prefix and found although just the ZAPH_ form is set.
  EXPECT_EQ(session_env_value({{"ZAPH_AGENT_ID", "z"}}, "AGENT_ID"), "z");
  EXPECT_EQ(stderr_record("say \"hi\"", false), R"({"type":"stderr","data":"say \"hi\""})");
}

TEST(SdkLines, SplittingKeepsLinesWholeAndBounded) {
  std::vector<std::string> lines;
  std::vector<std::size_t> dropped;
  // With a limit of 8 bytes, "cd" waits for the next feed and becomes "cde". The digits (10 bytes)
  // and "abc" (3 bytes) form one line over two feeds, reported once as 13 dropped bytes without
  // the line feed. The carriage return is removed, the byte ff becomes the three-byte replacement
  // character, and finish() hands over "tail", which has no line feed.
  LineSplitter split(8, [&](std::string l) { lines.push_back(std::move(l)); }, [&](std::size_t n) { dropped.push_back(n); });
  split.feed("ab\r\ncd");
  split.feed("e\n0123456789");
  split.feed("abc\nok\n\xff\n");
  split.feed("tail");
  split.finish();
  EXPECT_EQ(lines, (std::vector<std::string>{"ab", "cde", "ok", "\xEF\xBF\xBD", "tail"}));
  EXPECT_EQ(dropped, std::vector<std::size_t>{13});
}

// Spawns agent programs without going through a session. The manager of the base fixture still
// exists, but the programs started here write to this fixture's own output, and the test owns the
// process pointer.
class SdkProcessTest : public SdkTest {
 protected:
  struct Started {
    std::shared_ptr<SdkProcess> process;
    std::future<ExitReport> exit;
  };
  // Starts the fake agent with a fresh conversation slot. On failure it records the error and
  // returns a null process, so callers assert on the pointer before they use it.
  Started start(AgentProvider provider, const std::vector<std::string>& script_lines, std::vector<std::string> extra = {},
                std::map<std::string, std::string> env = {}) {
    SdkSpawnRequest r;
    r.program = fake_agent_path();
    r.working_dir = tmp_.path().string();
    r.extra_args = std::move(extra);
    r.conversation = std::make_shared<ConversationSlot>();
    r.output = output_;
    r.env = std::move(env);
    if (!script_lines.empty()) r.env["FAKE_AGENT_SCRIPT"] = script(script_lines);
    r.provider = provider;
    r.event_tap = event_tap_;
    r.loop = io_.get_executor();
    r.blocking = &blocking_;
    // The future has to be taken before the request is moved into the spawn call, because the
    // promise moves with it.
    auto exit = r.completion.get_future();
    auto p = spawn_sdk_process(std::move(r));
    EXPECT_TRUE(p) << p.error().to_string();
    return {p ? *p : nullptr, std::move(exit)};
  }
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    std::lock_guard lock(output_.ring->mutex);
    for (const auto& f : output_.ring->ring.frames) out.push_back(f.data);
    return out;
  }
  // Looks for the text inside a line, unlike a search for a whole line, and polls because lines
  // arrive on the loop's thread.
  bool seen(std::string_view text) {
    return wait_until([&] {
      for (const auto& l : lines())
        if (l.find(text) != std::string::npos) return true;
      return false;
    });
  }
  SessionOutput output_;
  // Empty unless a test sets it before calling start, which copies it into the request.
  AgentEventTapFactory event_tap_;
};

// What an event tap was handed.
struct RecordingTap final : AgentEventTap {
  // Runs while the test may be reading the list, hence the lock. An event with no type, or one
  // that is not a string, is recorded as "?".
  void on_event(const json::Node& event) override {
    std::lock_guard lock(mutex);
    const json::Node* type = event.find("type");
    types.push_back(type && type->is_string() ? std::string(type->as_string()) : "?");
  }
  void end() override { ++ended; }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return types;
  }
  std::mutex mutex;
  std::vector<std::string> types;
  std::atomic<int> ended{0};
};

TEST_F(SdkProcessTest, TheSessionCredentialReplacesBothNamesAndNothingElse) {
  const Uuid id = Uuid::v4();
  std::map<std::string, std::string> env{{"WENDRO_TOKEN", "old"}, {"ZAPH_TOKEN", "older"}, {"OTHER", "kept"}};
  inject_session_credential(*manager_, env, id, std::nullopt, std::nullopt);
  // The second call shows that injecting again replaces the values already there and leaves the
  // same result.
  inject_session_credential(*manager_, env, id, std::nullopt, std::nullopt);
  const auto grant = "grant-for-" + id.to_string();
  EXPECT_EQ(env, (std::map<std::string, std::string>{{"OTHER", "kept"}, {"WENDRO_TOKEN", grant}, {"ZAPH_TOKEN", grant}}));

  // A credential that cannot be minted leaves no token at all, never a stale one.
  SessionManager failing(std::make_shared<SessionCredentialIssuer>(
                             "t", "standalone", [](const SessionGrant&) -> Result<std::string> { return fail("no key"); }),
                         Broadcast<json::Value>("events", 4));
  // The map still holds both tokens from the calls above; after the failed minting both names must
  // be gone, while OTHER stays.
  inject_session_credential(failing, env, id, std::nullopt, std::nullopt);
  EXPECT_EQ(env, (std::map<std::string, std::string>{{"OTHER", "kept"}}));
}

TEST_F(SdkProcessTest, TheEnvironmentCarriesTheSessionsVariablesAndNoInheritedToken) {
  ::setenv("CLAUDECODE", "1", 1);
  ::setenv("WENDRO_TOKEN", "the-admin-token", 1);
  // The two variables are set in the test's own process, from which the program would inherit
  // them. They are removed right after the start and before the first assertion, since a failed
  // assertion returns early and would leave them set for later tests.
  auto started = start(AgentProvider::Claude,
                       {"start env CLAUDECODE", "start env WENDRO_TOKEN", "start env WENDRO_SESSION_ID",
                        "start env CLAUDE_CODE_FORWARD_SUBAGENT_TEXT"},
                       {}, {{"ZAPH_SESSION_ID", "sid"}});
  ::unsetenv("CLAUDECODE");
  ::unsetenv("WENDRO_TOKEN");
  ASSERT_TRUE(started.process);
  EXPECT_TRUE(seen(R"({"name":"CLAUDECODE","type":"fake_agent_env","value":null})"));
  EXPECT_TRUE(seen(R"({"name":"WENDRO_TOKEN","type":"fake_agent_env","value":null})"));
  // Only ZAPH_SESSION_ID was passed in; the program finds the value under the other prefix too.
  EXPECT_TRUE(seen(R"({"name":"WENDRO_SESSION_ID","type":"fake_agent_env","value":"sid"})"));
  EXPECT_TRUE(seen(R"({"name":"CLAUDE_CODE_FORWARD_SUBAGENT_TEXT","type":"fake_agent_env","value":"1"})"));
}

TEST_F(SdkProcessTest, APermissionPromptIsTrackedAndAnswered) {
  // The script lines starting with "*" answer the input sent below: the agent asks for permission
  // to use Bash and replies after it has the answer. The extra arguments select the prompt over
  // standard input and output.
  auto started = start(AgentProvider::Claude, {"* ask Bash", "* reply"}, {"--permission-prompt-tool", "stdio"});
  ASSERT_TRUE(started.process);
  // The opening request came first and was answered.
  EXPECT_TRUE(seen(R"("received":"initialize")"));
  ASSERT_TRUE(write_backend_input(*started.process, "run ls"));
  // The answer goes through the handles the approve request takes from the session's back end.
  auto handles = claude_permission_handles(started.process);
  ASSERT_TRUE(handles);
  auto& registry = *handles->permissions;
  // The prompt arrives through the stdout reader on the loop's thread, so the registry fills some
  // time after the input was written.
  ASSERT_TRUE(wait_until([&] { return registry.size() == 1; }));
  const auto id = registry.ids().front();
  auto entry = registry.take(id);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->tool_name, "Bash");
  // The answer has to carry the id under which the prompt was registered, and the entry supplies
  // the rest of what the reply is built from.
  ASSERT_TRUE(write_sdk_json_line(*handles->stdin_writer, build_permission_allow(id, *entry, std::nullopt, false)));
  EXPECT_TRUE(seen(R"({"behavior":"allow","type":"fake_agent_permission"})"));
  EXPECT_TRUE(seen("echo: run ls"));
  // A control request of a client reaches the program in its envelope.
  ASSERT_TRUE(write_sdk_control_request(*started.process, json::Object{{"subtype", "interrupt"}}));
  EXPECT_TRUE(seen(R"("received":"interrupt")"));
  // The flag is checked after the last exchange: the program is still running once the prompt and
  // the control request have been answered.
  EXPECT_FALSE(handles->exited->load());
}

TEST_F(SdkProcessTest, OnlyAClaudeProgramHasPermissionHandles) {
  auto codex = start(AgentProvider::Codex, {"* sleep 2000"});
  ASSERT_TRUE(codex.process);
  EXPECT_FALSE(claude_permission_handles(codex.process));
  // A null process is accepted and gives no handles, just as a program of another provider does.
  EXPECT_FALSE(claude_permission_handles(nullptr));
}

TEST(SdkReaders, OutputLinesAreKeptAndStderrLinesMarked) {
  // The two reader tasks on pipes of their own: a banner that is not JSON is published as
  // it came, a lost conversation on either stream clears the id, a blank error line is
  // published but never becomes the last words.
  auto pipe_pair = [] {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    return std::pair{platform::UniqueFd(fds[0]), platform::UniqueFd(fds[1])};
  };
  SessionOutput output;
  auto conversation = std::make_shared<ConversationSlot>();
  // An earlier id, so that the test can tell a replaced id from one that was never set.
  conversation->id = "old";
  auto last = std::make_shared<LastStderr>();
  auto [out_r, out_w] = pipe_pair();
  auto [err_r, err_w] = pipe_pair();
  const std::string out_bytes = "warming up\n{\"type\":\"assistant\",\"session_id\":\"conv-1\"}\n";
  const std::string err_bytes = "first words\n   \nNo conversation found with session ID: conv-1\n\n";
  // Both texts are far smaller than a pipe's buffer, so they can be written in full before a
  // reader runs.
  ASSERT_EQ(::write(out_w.get(), out_bytes.data(), out_bytes.size()), static_cast<ssize_t>(out_bytes.size()));
  // Closing the write end gives the reader its end of file; without that the coroutine would keep
  // waiting and io.run() would not return.
  out_w.reset();
  boost::asio::io_context io;
  boost::asio::co_spawn(io, read_sdk_stdout(std::move(out_r), {.provider = AgentProvider::Claude, .conversation = conversation, .output = output}),
                        boost::asio::detached);
  io.run();
  EXPECT_EQ(conversation->id, "conv-1");
  ASSERT_EQ(::write(err_w.get(), err_bytes.data(), err_bytes.size()), static_cast<ssize_t>(err_bytes.size()));
  err_w.reset();
  boost::asio::co_spawn(io, read_sdk_stderr(std::move(err_r), {.conversation = conversation, .last_stderr = last, .output = output}),
                        boost::asio::detached);
  // A loop that has run out of work counts as stopped, and a second run() would return at once
  // without restart().
  io.restart();
  io.run();
  // The reader of standard output had set the id to conv-1; the line on standard error clears it.
  // Running the two tasks one after the other fixes that order.
  EXPECT_FALSE(conversation->id);
  // The empty line that follows this one in the input is published as a record but does not
  // replace the last words.
  EXPECT_EQ(last->line, "No conversation found with session ID: conv-1");
  std::vector<std::string> chunks;
  for (const auto& f : output.ring->ring.frames) chunks.push_back(f.data);
  // The line about the lost conversation appears once, as a reset record in place of an ordinary
  // stderr record.
  EXPECT_EQ(chunks, (std::vector<std::string>{
                        "warming up", R"({"type":"assistant","session_id":"conv-1"})", R"({"type":"stderr","data":"first words"})",
                        R"({"type":"stderr","data":"   "})",
                        R"({"type":"wendro_resume_reset","data":"No conversation found with session ID: conv-1"})",
                        R"({"type":"stderr","data":""})"}));
}

TEST(SdkReaders, AReaderThatMustSeeEveryLineHoldsBackTheProgram) {
  // A burst many times the ring's budget and past what a reader may pin, written while the
  // reader reads nothing: the stdout reader stops reading once the ring is full, the program's
  // pipe fills, and every line arrives once the reader reads on.
  constexpr int kLines = 5 * static_cast<int>(kRingMaxFrames);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  platform::UniqueFd out_r(fds[0]), out_w(fds[1]);
  SessionOutput output;
  // Created before the first line is written, at position 0, so that it is owed the whole burst.
  auto reader = std::make_unique<ReliableOutputReader>(output.ring, Uuid::v4(), 0, ReaderPace::hold_writer);
  // Writes block once the pipe is full. The write end belongs to the thread's closure and closes
  // when the thread ends, which gives the stdout reader its end of file and lets its loop return.
  std::thread program([w = std::move(out_w)] {
    for (int i = 0; i < kLines; ++i) {
      const std::string line = "{\"type\":\"assistant\",\"n\":" + std::to_string(i) + "}\n";
      if (::write(w.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) return;
    }
  });
  // The reader task on a loop of its own thread: the loop keeps serving other work meanwhile.
  boost::asio::io_context io;
  boost::asio::co_spawn(io, read_sdk_stdout(std::move(out_r), {.provider = AgentProvider::Claude, .output = output}),
                        boost::asio::detached);
  std::thread pipe_reader([&] { io.run(); });
  EXPECT_TRUE(test_support::eventually(
      [&] {
        // One waiting writer means that the stdout reader has paused on a full ring; the size
        // check below relies on that state.
        std::lock_guard lock(output.ring->mutex);
        return output.ring->waiting_writers == 1;
      },
      60s, "the stdout reader waiting for the reader"));
  {
    std::lock_guard lock(output.ring->mutex);
    EXPECT_LT(output.ring->ring.frames.size(), 2 * kRingMaxFrames) << "held back near the budget";
  }
  std::promise<void> served;
  // The posted handler can run only if the paused reader has given up the loop's thread. A
  // blocking wait in the reader would leave this future unset for the whole 10 s.
  boost::asio::post(io, [&] { served.set_value(); });
  EXPECT_EQ(served.get_future().wait_for(10s), std::future_status::ready) << "the loop's thread is free while the reader waits";
  // The checks sit in a lambda because a failed assertion returns from the function it is in. Here
  // it leaves just the lambda, so the reset and both joins still run; destroying a thread that was
  // not joined would terminate the program.
  [&] {
    for (int next = 0; next < kLines; ++next) {
      auto got = reader->receive(30s);
      ASSERT_TRUE(got) << "no line " << next;
      ASSERT_EQ(got->lost, 0u) << "lost lines before line " << next;
      // The number in the line is compared with the loop's counter, which catches a missing,
      // doubled or swapped line.
      ASSERT_EQ(got->chunk->data, "{\"type\":\"assistant\",\"n\":" + std::to_string(next) + "}");
    }
  }();
  reader.reset();  // on a failure, lets the stdout reader drain the pipe and both threads end
  program.join();
  pipe_reader.join();
}

TEST_F(SdkProcessTest, AWriteAfterTheProgramDiedNamesItsLastWords) {
  struct Case {
    const char* name;
    std::vector<std::string> script;
    std::string error;
  };
  // In the first case a blank line follows "dying words" on standard error, and the error must
  // still name the earlier line. With nothing on standard error, the message falls back to the
  // closed input.
  const Case cases[] = {
      {"with a last line", {"start err dying words", "start err   ", "start exit 2"}, "agent process exited: dying words"},
      {"without one", {"start exit 2"}, "SDK process stdin closed: "},
  };
  for (const auto& c : cases) {
    auto started = start(AgentProvider::Claude, c.script);
    ASSERT_TRUE(started.process) << c.name;
    // The write must come after the exit; while the program runs, it could still be accepted.
    ASSERT_EQ(started.exit.wait_for(10s), std::future_status::ready) << c.name;
    EXPECT_EQ(started.exit.get(), 2) << c.name;
    std::this_thread::sleep_for(100ms);  // the reader publishes the last words
    const auto before = std::chrono::steady_clock::now();
    auto written = write_backend_input(*started.process, "late");
    ASSERT_FALSE(written) << c.name;
    EXPECT_TRUE(written.error().to_string().starts_with(c.error)) << c.name << ": " << written.error().to_string();
    // A failed write takes at least the pause, so the clock is read before the write and the whole
    // call is measured.
    EXPECT_GE(std::chrono::steady_clock::now() - before, kStdinFailurePause) << c.name;
  }
}

TEST_F(SdkProcessTest, ASecondCodexTurnFindsTheInputClosed) {
  // The sleep keeps the program running after its reply, so the second write fails because its
  // input is closed and not because the program has ended. A codex program takes one prompt, and
  // its input ends with it.
  auto started = start(AgentProvider::Codex, {"* reply", "* sleep 2000"});
  ASSERT_TRUE(started.process);
  ASSERT_TRUE(write_backend_input(*started.process, "one"));
  auto second = write_backend_input(*started.process, "two");
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().to_string().starts_with("SDK process stdin closed")) << second.error().to_string();
}

TEST_F(SdkProcessTest, AClaudeProgramsEventsReachItsTapWhichEndsWithTheProgram) {
  for (auto provider : {AgentProvider::Claude, AgentProvider::Codex}) {
    auto tap = std::make_shared<RecordingTap>();
    std::map<std::string, std::string> tap_env;
    int made = 0;
    // The factory refers to variables of this loop pass, and a new one is set in the next pass
    // before another program starts.
    event_tap_ = [&](const std::map<std::string, std::string>& env, const std::optional<std::string>&, const SessionOutput&) {
      ++made;
      tap_env = env;
      return tap;
    };
    auto started = start(provider, {"start out not json", R"(start out {"type":"probe"})", "start exit 0"}, {}, {{"TMPDIR", "/t"}});
    ASSERT_TRUE(started.process);
    ASSERT_EQ(started.exit.wait_for(10s), std::future_status::ready);
    // For Codex the factory must not be called at all, so there is no tap to look at and the other
    // checks are skipped.
    if (provider != AgentProvider::Claude) {
      EXPECT_EQ(made, 0) << "only a claude program's Bash tasks are followed";
      continue;
    }
    EXPECT_EQ(made, 1);
    EXPECT_EQ(tap_env.at("TMPDIR"), "/t");
    // The list is polled up to its expected size before its contents are compared, since events
    // are handed over on another thread.
    EXPECT_TRUE(wait_until([&] { return tap->seen().size() == 2; }));
    EXPECT_EQ(tap->seen(), (std::vector<std::string>{"system", "probe"})) << "the init line and the probe; the text line is not JSON";
    EXPECT_EQ(tap->ended.load(), 1);
  }
}

TEST_F(SdkProcessTest, DroppingTheProcessKillsTheChild) {
  auto started = start(AgentProvider::Claude, {"start hang"});
  ASSERT_TRUE(started.process);
  // Releases the test's handle to the process. The exit future is separate from it and still gets
  // its report.
  started.process.reset();
  ASSERT_EQ(started.exit.wait_for(10s), std::future_status::ready);
  // An end by a signal is reported as 128 plus the signal number, so SIGKILL (9) gives 137.
  EXPECT_EQ(started.exit.get(), 128 + SIGKILL);
}

TEST_F(SdkProcessTest, TheExitWaitsForTheLinesAHeldBackReaderHasStillToTake) {
  // A capture that takes nothing for longer than the bound on a pipe's end, while the program
  // leaves most of its output in its pipe and exits: its exit comes after its last line.
  {
    std::lock_guard lock(output_.ring->mutex);
    // The limits are lowered before the program starts. Four lines of 1000 bytes come to 4000 of
    // the 4096 bytes, so the ring is full after a few of the 40 lines and the rest stays in the
    // pipe.
    output_.ring->ring.max_frames = 4;
    output_.ring->ring.max_bytes = 4096;
  }
  auto capture = std::make_unique<ReliableOutputReader>(output_.ring, Uuid::v4(), 0, ReaderPace::hold_writer);
  constexpr int kBig = 40;  // 40 KB: the pipe holds it all, so the program ends at once
  std::vector<std::string> script_lines(kBig, "start big 1000");
  script_lines.insert(script_lines.end(), {"start out last words", "start exit 3"});
  auto started = start(AgentProvider::Claude, script_lines);
  ASSERT_TRUE(started.process);
  ASSERT_TRUE(test_support::eventually(
      [&] {
        std::lock_guard lock(output_.ring->mutex);
        return output_.ring->waiting_writers == 1;
      },
      20s, "the stdout reader held back by the capture"));
  // Waits one second longer than the bound on a pipe held open by a descendant. That bound must
  // not apply here: the delay comes from a reader still owed lines, and reporting the exit now
  // would put it ahead of them.
  EXPECT_EQ(started.exit.wait_for(kDrainLimit + 1s), std::future_status::timeout)
      << "the exit was reported while the program's last lines waited in its pipe";
  // The capture reads on: every line, in order, then the exit.
  std::vector<std::string> got;
  while (got.empty() || got.back() != "last words") {
    // Each receive makes room in the ring, which lets the held-back stdout reader take more from
    // the pipe until the last line comes through.
    auto r = capture->receive(20s);
    ASSERT_TRUE(r && r->chunk) << "after " << got.size() << " lines";
    ASSERT_EQ(r->lost, 0u);
    got.push_back(r->chunk->data);
  }
  // Every big line must arrive whole, as 1000 times x, and all 40 of them.
  EXPECT_EQ(std::count(got.begin(), got.end(), std::string(1000, 'x')), kBig);
  ASSERT_EQ(started.exit.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(started.exit.get(), 3);
}

TEST_F(SdkProcessTest, APipeADescendantHoldsOpenDelaysTheExitOnlyWithinItsBound) {
  // The program starts a descendant on its standard output, writes its last line and ends: the
  // exit follows the last line, and a descendant that keeps the pipe open (silent or writing)
  // holds it back by the bound at most; without one the exit is not held back at all.
  struct Case {
    const char* name;
    std::optional<std::string> descendant;  // a shell command left running on the program's output
    std::chrono::milliseconds at_least, at_most;  // from the program's end to its exit report
  };
  // Both descendants run for about 6 s: one sleeps once, the other writes 120 times with 0.05 s
  // between. The writing one shows that fresh output does not extend the bound. The lower limit
  // allows 100 ms of slack because the stamp is taken a little before the program really ends.
  const Case cases[] = {
      {"no descendant", std::nullopt, 0ms, kDrainLimit / 2},
      {"a silent descendant", "sleep 6", kDrainLimit - 100ms, kDrainLimit + 1500ms},
      {"a writing descendant", "i=0; while [ $i -lt 120 ]; do echo chatter; sleep 0.05; i=$((i+1)); done", kDrainLimit - 100ms,
       kDrainLimit + 1500ms},
  };
  for (const auto& c : cases) {
    // The position in the table, 0 to 2, keeps the stamp and pid files of the cases apart.
    const auto name = std::to_string(&c - cases);
    const auto stamp = (tmp_.path() / ("end-" + name)).string(), pid_file = (tmp_.path() / ("descendant-" + name)).string();
    std::vector<std::string> script_lines;
    // The descendant writes its pid once it holds the program's output, and the program waits
    // for it: a descendant left to open the pipe on its own could come after the program's end.
    if (c.descendant)
      script_lines.push_back("start sh sh -c 'echo $$ >" + pid_file + "; " + *c.descendant + "' >/proc/$PPID/fd/1 & while [ ! -s " +
                             pid_file + " ]; do sleep 0.01; done");
    // The stamp comes after the last line and right before the exit, so the measured time starts
    // when the program has nothing more to write.
    script_lines.insert(script_lines.end(), {"start out last words", "start stamp " + stamp, "start exit 0"});
    auto started = start(AgentProvider::Claude, script_lines);
    ASSERT_TRUE(started.process) << c.name;
    ASSERT_EQ(started.exit.wait_for(20s), std::future_status::ready) << c.name;
    // Read before the other checks, so that their own time does not count towards the delay.
    const auto reported = std::chrono::steady_clock::now();
    EXPECT_EQ(started.exit.get(), 0) << c.name;
    const auto published = lines();
    EXPECT_NE(std::find(published.begin(), published.end(), "last words"), published.end()) << c.name << ": the exit came first";
    std::ifstream in(stamp);
    long long ended_ns = 0;
    ASSERT_TRUE(in >> ended_ns) << c.name;
    // The stamp is a count of nanoseconds written by another process. The subtraction works
    // because the monotonic clock behind steady_clock is shared by the processes of one machine.
    const auto after = reported - std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ended_ns));
    EXPECT_GE(after, c.at_least) << c.name;
    EXPECT_LE(after, c.at_most) << c.name;
    // Ends a descendant that outlived its program so that it does not run on into the next case.
    // The leading :: selects the system call, since the fixture has a kill of its own for
    // sessions.
    if (pid_t descendant = 0; c.descendant && std::ifstream(pid_file) >> descendant && descendant > 0) ::kill(descendant, SIGKILL);
  }
}

TEST_F(SdkProcessTest, AnAgentCommandRunsToItsEndOrIsNamedInItsError) {
  struct Case {
    const char* name;
    std::vector<std::string> script;
    std::optional<std::string> error;  // none: success
  };
  // The codex dialect writes nothing before its script's own lines.
  const std::string command = "`" + fake_agent_path() + " exec`";
  // The message takes the first line that is not blank, trimmed, from standard output and then
  // from standard error: "first" wins over "second", and "  only here " becomes "only here". When
  // neither stream has one, it says "no output".
  const Case cases[] = {
      {"success", {}, std::nullopt},
      {"an error on standard error", {"start err  only here ", "start exit 2"}, command + " failed (exit code: 2): only here"},
      {"no output", {"start exit 1"}, command + " failed (exit code: 1): no output"},
      {"standard output first", {"start out   ", "start out first", "start err second", "start exit 3"},
       command + " failed (exit code: 3): first"},
      // Lines of Unicode blanks (no-break, ideographic, em spaces) are blank too.
      {"Unicode blanks", {"start out \u3000\u00a0", "start err \u2003wide blanks\u3000", "start exit 4"},
       command + " failed (exit code: 4): wide blanks"},
      {"a hang", {"start hang"}, command + " did not finish within 1 s"},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> env;
    if (!c.script.empty()) env["FAKE_AGENT_SCRIPT"] = script(c.script);
    // The last argument is the time limit. The scripted hang outlives it and must come back as the
    // error about 1 s instead of blocking the test.
    auto ran = run_agent_command(fake_agent_path(), {"exec"}, "/nonexistent", std::nullopt, env, 1s);
    if (!c.error) {
      ASSERT_TRUE(ran) << c.name << ": " << ran.error().to_string();
      EXPECT_NE(ran->out.find("thread.started"), std::string::npos) << c.name;
      continue;
    }
    ASSERT_FALSE(ran) << c.name;
    EXPECT_EQ(ran.error().to_string(), *c.error) << c.name;
  }
  auto missing = run_agent_command("/nonexistent/agent", {"update"}, "/", std::nullopt, {}, 1s);
  ASSERT_FALSE(missing);
  // Only the start of the message is compared, up to the colon; the reason that follows is left
  // open. The command is named together with its arguments.
  EXPECT_TRUE(missing.error().to_string().starts_with("could not run `/nonexistent/agent update`: ")) << missing.error().to_string();
}

}  // namespace
}  // namespace wendro::daemon::session::testing
