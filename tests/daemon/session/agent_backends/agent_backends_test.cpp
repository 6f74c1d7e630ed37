// The rules of the server-mode back ends, without a daemon: the Codex link over a pipe (read
// blocking and on a loop), its notification translation and listings, the Codex back end on a
// loop of the test's own with a stand-in server; the OpenCode listen address, event stream and event
// classes; the OpenRouter stream reader, request pieces, tools and the turn without a key; and
// which back end a session gets.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "daemon/config/programs/sandbox_registry.hpp"
#include "daemon/session/agent_program/backend_start.hpp"
#include "daemon/session/agent_program/codex/app_server.hpp"
#include "daemon/session/agent_program/opencode/serve.hpp"
#include "daemon/session/agent_program/openrouter/backend.hpp"
#include "tests/support/eventually.hpp"
#include "tests/util/platform/temp_dir.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/version.hpp"
#include "daemon/session/agent_program/agent_output.hpp"
#include "daemon/session/agent_program/server/backend.hpp"
#include "daemon/session/output/stream.hpp"
#include "daemon/session/events.hpp"

namespace wendro::daemon::session {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace asio = boost::asio;

// Bad text fails the test but hands back a null value, so the caller goes on and reports its own
// mismatch instead of dereferencing an empty result.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}
// Canonical text has its members in key order, so two values compare equal whatever order they
// were built in. Expected strings passed through this comparison must be written in that order
// too.
std::string canon(const json::Value& v) { return json::to_canonical(v); }

// A pipe whose read end holds `text`, its write end closed: what a child wrote before it exited.
struct Written {
  // The text is written before anyone reads, so it has to fit in the pipe's buffer or the
  // constructor would block for good. With the write end closed, a reader meets the end of output
  // right after the text.
  explicit Written(const std::string& text) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read = platform::UniqueFd(fds[0]);
    EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fds[1]);
  }
  // Closed with the struct unless a test moves it out, as those do whose reader takes the
  // descriptor over.
  platform::UniqueFd read;
};

// A pipe the code under test writes to; its lines read back afterwards.
struct Sink {
  // Non-blocking, so that text() can drain the pipe while the write end is still open; a blocking
  // read would wait there for more.
  Sink() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_NONBLOCK), 0);
    read = platform::UniqueFd(fds[0]);
    write = platform::UniqueFd(fds[1]);
  }
  // Reads until the pipe is empty or at its end. What was read is gone, so a second call gives
  // just what was written since.
  std::string text() {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(read.get(), buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
  platform::UniqueFd read, write;
};

template <class T>
T run_on(asio::io_context& io, asio::awaitable<T> task) {
  // Until the task ends, not until the loop has no work: transfers may still be open.
  auto done = asio::co_spawn(io, std::move(task), asio::use_future);
  // A loop that ran out of work earlier stays stopped until restarted. Without this a second
  // run_on() on the same loop would spin, as run_one() would return at once without running the
  // task.
  io.restart();
  while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io.run_one();
  return done.get();
}

// Copies under the ring's mutex, because a back end may be writing from another thread. The result
// is what the ring still holds at that moment; frames trimmed before are not in it.
std::vector<std::string> chunks_of(const SessionOutput& output) {
  std::vector<std::string> out;
  std::lock_guard lock(output.ring->mutex);
  for (const auto& f : output.ring->ring.frames) out.push_back(f.data);
  return out;
}

// Compares whole chunks byte for byte, so the order of members inside a JSON chunk matters here.
// Each call takes a fresh copy of the ring, which makes it fit for polling.
bool wrote(const SessionOutput& output, std::string_view chunk) {
  for (const auto& c : chunks_of(output))
    if (c == chunk) return true;
  return false;
}

// The answer to `id` as the loop's reader finds it in `out`, on a loop of its own.
std::string answer_on_loop(platform::UniqueFd out, std::uint64_t id) {
  // "no answer" remains if the loop runs dry before the coroutine has an answer. The coroutine
  // works on this function's locals by reference, which holds because run() does not return while
  // it waits on the pipe.
  asio::io_context io;
  std::string text = "no answer";
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        AsyncLineReader reader(executor, std::move(out));
        auto got = co_await async_await_app_server_response(reader, id);
        text = got ? canon(*got) : "error: " + got.error().to_string();
      },
      asio::detached);
  io.run();
  return text;
}

// ---- Codex

TEST(AgentBackendsCodex, NotificationsTranslateIntoTheProgramsEventLines) {
  struct Case {
    const char* method;
    const char* params;
    const char* event;  // "" for none
    // `running` means the notification does not end the turn. An "error" notification is such a
    // case: it becomes a standard error line, and the turn goes on until "turn/completed".
    TurnOutcome outcome;
  };
  // Rows worth knowing: a message of the wrong type (3) gives no event, with no fall back to the
  // outer "message". A completed turn with no status, or still "inProgress", is a failure, while
  // an interrupted one has ended normally. A plan step without text is dropped and a blank
  // explanation left out. A token count of -5 becomes 0, a reset time of 1.5 is dropped, and
  // limits without a used percentage give nothing. Method names are matched with their case.
  const Case cases[] = {
      {"error", R"({"error":{"message":"M"}})", R"({"data":"M","type":"stderr"})", TurnOutcome::running},
      {"error", R"({"error":{"message":3},"message":"other"})", "", TurnOutcome::running},
      {"error", R"({"message":"plain"})", R"({"data":"plain","type":"stderr"})", TurnOutcome::running},
      {"turn/completed", R"({"turn":{"status":"failed","error":{"message":"M"}}})", R"({"error":{"message":"M"},"type":"turn.failed"})",
       TurnOutcome::failed},
      {"turn/completed", "{}", R"({"error":{"message":"Codex turn failed"},"type":"turn.failed"})", TurnOutcome::failed},
      {"turn/completed", R"({"turn":{"status":"inProgress"}})", R"({"error":{"message":"Codex turn inProgress"},"type":"turn.failed"})",
       TurnOutcome::failed},
      {"turn/completed", R"({"turn":{"status":"interrupted"}})", R"({"interrupted":true,"type":"turn.completed","usage":{}})",
       TurnOutcome::ended},
      {"turn/completed", R"({"turn":{"status":"completed"}})", R"({"type":"turn.completed","usage":{}})", TurnOutcome::ended},
      {"turn/plan/updated",
       R"({"turnId":"T","explanation":"   ","plan":[{"step":"A","status":"inProgress"},{"status":"completed"},{"step":"B","status":"completed"}]})",
       R"({"item":{"id":"plan:T","items":[{"completed":false,"status":"in_progress","text":"A"},{"completed":true,"status":"completed","text":"B"}],"type":"todo_list"},"type":"item.completed"})",
       TurnOutcome::running},
      {"account/rateLimits/updated", R"({"rateLimits":{"primary":{"windowDurationMins":300}}})", "", TurnOutcome::running},
      {"account/rateLimits/updated", R"({"rateLimits":{"primary":{"usedPercent":12,"resetsAt":1.5}}})",
       R"({"rate_limits":{"primary":{"used_percent":12.0}},"type":"rate_limits"})", TurnOutcome::running},
      {"thread/tokenUsage/updated", R"({"tokenUsage":{"total":{"inputTokens":-5,"outputTokens":7}}})",
       R"({"info":{"model_context_window":null,"total_token_usage":{"cached_input_tokens":0,"input_tokens":0,"output_tokens":7,"reasoning_output_tokens":0,"total_tokens":0}},"type":"token_count"})",
       TurnOutcome::running},
      {"item/completed", R"({"item":{"type":"commandExecution","exitCode":0,"aggregatedOutput":"x"}})",
       R"({"item":{"aggregated_output":"x","exit_code":0,"type":"command_execution"},"type":"item.completed"})", TurnOutcome::running},
      {"item/started", R"({"item":{"type":"userMessage"}})", "", TurnOutcome::running},
      {"item/agentMessage/delta", R"({"itemId":"i","delta":"he"})", R"({"item":{"delta":"he","id":"i","type":"agent_message"},"type":"item.updated"})",
       TurnOutcome::running},
      {"Turn/Completed", R"({"turn":{"status":"completed"}})", "", TurnOutcome::running},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.params);
    auto t = translate_app_server_notification(c.method, parse(c.params));
    // An absent event compares as "", which no JSON text can be, so the two cannot be confused.
    EXPECT_EQ(t.event ? canon(*t.event) : std::string(), c.event);
    EXPECT_EQ(t.outcome, c.outcome);
  }
}

TEST(AgentBackendsCodex, OnlyConfigurationOptionsReachTheAppServer) {
  using V = std::vector<std::string>;
  // "--model" goes together with its value "m", so that the value is not left behind as a stray
  // argument. The trailing "--disable" has no value to go with it and is dropped as well.
  EXPECT_EQ(app_server_config_args({"--model", "m", "-c", "k=v", "--enable", "f", "--strict-config", "--disable"}),
            (V{"-c", "k=v", "--enable", "f", "--strict-config"}));
  // "--config" takes whatever follows as its value, even something that looks like an option. The
  // next line shows that the joined form "--config=x" is not passed on.
  EXPECT_EQ(app_server_config_args({"--config", "--strict-config"}), (V{"--config", "--strict-config"}));
  EXPECT_EQ(app_server_config_args({"--config=x", "--sandbox", "s"}), V{});
}

TEST(AgentBackendsCodex, TheLinkAwaitsOneAnswerAndSkipsTheRest) {
  struct Case {
    const char* name;
    std::string output;
    std::uint64_t id;
    std::string result;  // the result, or "error: …"
  };
  // What decides is the presence of the member: "error" set to null is still an error, and an
  // answer with neither member gives null. The id has to be the same number, so "1" as text is
  // passed over, and so is 1 while 12 is awaited. Blank lines, text that is not JSON and
  // notifications are skipped, but a line that is not UTF-8 ends the wait, though a good answer
  // follows it.
  const Case cases[] = {
      {"an error without text", "{\"id\":1,\"error\":null}\n", 1, "error: Codex app-server request failed: unknown app-server error"},
      {"an id written as text", "{\"id\":\"1\",\"result\":{}}\n", 1, "error: Codex app-server exited while waiting for request 1"},
      {"neither result nor error", "{\"id\":3}\n", 3, "null"},
      {"noise first", "\nnot json\n{\"method\":\"item/started\",\"params\":{}}\n{\"id\":2,\"result\":{\"a\":1}}\n", 2, R"({"a":1})"},
      {"carriage returns", "{\"id\":2,\"result\":true}\r\n", 2, "true"},
      {"the end of output", "{\"id\":4,\"result\":1}\n", 12, "error: Codex app-server exited while waiting for request 12"},
      {"a line that is not UTF-8", "\xff\n{\"id\":1,\"result\":1}\n", 1, "error: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The blocking reader borrows the descriptor and uses up its bytes, so the loop's reader gets
    // a second pipe with the same text, which it takes over. Both readers must agree on every row.
    Written out(c.output);
    FdLineReader reader(out.read.get());
    auto got = await_app_server_response(reader, c.id);
    EXPECT_EQ(got ? canon(*got) : "error: " + got.error().to_string(), c.result);
    Written again(c.output);
    EXPECT_EQ(answer_on_loop(std::move(again.read), c.id), c.result) << "on the loop";
  }
  // Members in key order: capabilities before clientInfo, name before title before version.
  EXPECT_EQ(app_server_message_line(initialize_request()),
            R"({"id":1,"method":"initialize","params":{"capabilities":{"experimentalApi":true},"clientInfo":{"name":"wendro","title":"Wendro","version":")" +
                std::string(kVersion) + "\"}}}\n");
}

TEST(AgentBackendsCodex, TheLoopsReaderWaitsForTheRestOfALineAndForInterrupts) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  platform::UniqueFd out(fds[0]), in(fds[1]);
  // An ASSERT in here leaves just this lambda, not the test; it marks the test as failed and the
  // steps after it still run.
  auto put = [&](std::string_view bytes) { ASSERT_EQ(::write(in.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); };
  asio::io_context io;
  TurnChannel channel("Codex app-server");
  std::vector<std::string> seen;
  // Passing the channel lets next() return without a line when an interrupt is asked for. That is
  // no end of input, so the loop goes round again; an end or an error finishes the coroutine.
  asio::co_spawn(
      asio::make_strand(io),
      [&]() -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        AsyncLineReader reader(executor, std::move(out));
        for (;;) {
          auto next = co_await reader.next(&channel);
          if (next.status == FdLineReader::Status::woken) {
            // Taking the interrupts also clears them: two requests made before the loop runs give
            // a single wake that counts 2, and no second wake follows.
            seen.push_back("woken " + std::to_string(channel.take_interrupts()));
            continue;
          }
          seen.push_back(next.status == FdLineReader::Status::line ? next.line : next.status == FdLineReader::Status::end ? "end" : "error");
          if (next.status != FdLineReader::Status::line) co_return;
        }
      },
      asio::detached);
  using V = std::vector<std::string>;
  // poll() runs what is ready and returns. The reader's pending wait counts as work, so the loop
  // does not stop between the steps and needs no restart.
  put("{\"a\":");
  io.poll();
  EXPECT_EQ(seen, V{}) << "half a line is waited for";
  // One write ends the first line and begins the next. The reader has to keep the beginning, {"b",
  // through the wake that comes before its rest.
  put("1}\n{\"b\"");
  io.poll();
  EXPECT_EQ(seen, V{R"({"a":1})"});
  channel.interrupt();
  channel.interrupt();
  io.poll();
  EXPECT_EQ(seen, (V{R"({"a":1})", "woken 2"}));
  put(":2}\n");
  // With the write end closed the reader finds the end after the last line, the coroutine finishes
  // and run() returns. Left open, run() would wait for more.
  in.reset();
  io.run();
  EXPECT_EQ(seen, (V{R"({"a":1})", "woken 2", R"({"b":2})", "end"}));
}

// A stand-in app-server: it answers the handshake, the thread and the turn, says on standard
// error that the turn runs, then reads on; an interrupt ends the turn as interrupted. What it is
// sent goes to "requests" beside it.
constexpr std::string_view kStandInAppServer = R"(#!/bin/sh
log="$(dirname "$0")/requests"
answer() { read -r line; printf '%s\n' "$line" >> "$log"; if [ -n "$1" ]; then printf '%s\n' "$1"; fi; }
answer '{"id":1,"result":{}}'
answer
answer '{"id":2,"result":{"thread":{"id":"t-1"}}}'
answer '{"id":3,"result":{"turn":{"id":"turn-1"}}}'
answer
echo "turn running" >&2
while read -r line; do
  printf '%s\n' "$line" >> "$log"
  case "$line" in *turn/interrupt*) echo '{"method":"turn/completed","params":{"turn":{"id":"turn-1","status":"interrupted"}}}';; esac
done
)";

// The Codex back end's tasks on a loop of one thread and a pool of the test's own.
class CodexBackendOnLoop : public ::testing::Test {
 protected:
  // The temporary stream is closed at the end of its statement, so the script is complete on disk
  // before it is made executable or started. The loop's thread already runs by now but has nothing
  // to do until start().
  CodexBackendOnLoop() {
    std::ofstream(server_) << kStandInAppServer;
    fs::permissions(server_, fs::perms::owner_all);
  }
  // The work guard would keep run() going, so the loop is stopped before its thread is joined. The
  // thread must be joined before the members go, since destroying a joinable std::thread ends the
  // process. The pool is joined last, once the loop can hand it nothing more.
  ~CodexBackendOnLoop() override {
    io_.stop();
    runner_.join();
    pool_.join();
  }
  // The completion is moved in, so a test has to take its future beforehand. The pool is passed by
  // pointer and stays the fixture's own.
  Result<std::shared_ptr<TurnBackend>> start(const SessionOutput& output, ExitCompletion completion) {
    return spawn_codex_app_server_backend({.program = server_.string(),
                                           .working_dir = dir_.path().string(),
                                           .conversation = std::make_shared<ConversationSlot>(),
                                           .output = output,
                                           .completion = std::move(completion),
                                           .loop = io_.get_executor(),
                                           .blocking = &pool_});
  }
  // What the script has logged so far, or an empty string before it has logged anything. It
  // doubles as the explanation printed when a wait runs out.
  std::string requests() const {
    std::ifstream in(dir_ / "requests");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The order of these members matters, as they are initialised from top to bottom: the script's
  // path needs the directory, the guard needs the loop, and the thread comes last because it runs
  // the loop at once.
  platform::testing::TempDir dir_;
  fs::path server_ = dir_ / "app-server";
  asio::io_context io_;
  // Keeps run() from returning while no task is pending, as is the case before the first start().
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  asio::thread_pool pool_{2};
  std::thread runner_{[this] { io_.run(); }};
};

// Has "type" before "data", unlike the canonical texts in this file: wrote() compares bytes, so
// this must match the record as the relay writes it.
const std::string kTurnRunning = R"({"type":"stderr","data":"turn running"})";

TEST_F(CodexBackendOnLoop, AnInterruptGoesToTheServerAndTheTurnEndsAsItReports) {
  SessionOutput output;
  ExitCompletion completion;
  auto report = completion.get_future();
  auto backend = start(output, std::move(completion));
  ASSERT_TRUE(backend) << backend.error().to_string();
  ASSERT_TRUE((*backend)->send_turn("hi"));
  // The script says this after it has answered the turn request, so by now the turn has its id,
  // "turn-1", which the interrupt has to name.
  ASSERT_TRUE(test_support::eventually([&] { return wrote(output, kTurnRunning); }, 20s, "the turn", [&] { return requests(); }));
  ASSERT_TRUE((*backend)->interrupt());
  ASSERT_EQ(report.wait_for(20s), std::future_status::ready) << requests();
  // An interrupted turn is an orderly end: the code is 0, although the turn did not complete its
  // work.
  EXPECT_EQ(report.get(), 0);
  EXPECT_TRUE((*backend)->exited());
  EXPECT_TRUE(wrote(output, R"({"thread_id":"t-1","type":"thread.started"})"));
  EXPECT_TRUE(wrote(output, R"({"interrupted":true,"type":"turn.completed","usage":{}})"));
  // The request must carry the ids the server gave out in its answers to requests 2 and 3, the
  // thread's and the turn's.
  EXPECT_NE(requests().find(R"({"id":5,"method":"turn/interrupt","params":{"threadId":"t-1","turnId":"turn-1"}})"), std::string::npos)
      << requests();
  EXPECT_FALSE((*backend)->interrupt()) << "the back end has ended";
}

// A session stopped while its back end waits for the prompt or in the middle of the turn: the
// server is killed, its end reported all the same, and the turn's failure reaches the output.
TEST_F(CodexBackendOnLoop, AStoppedTurnStillReportsItsExit) {
  struct Case {
    const char* name;
    bool prompt;
    std::string waited;  // what the output shows before the stop
    std::string error;
    // A list, because in one case two endings race. A process killed by a signal reports 128 plus
    // the signal's number, here 137.
    std::vector<std::optional<std::int32_t>> codes;  // the killed server's, or the failed turn's
  };
  // Waiting for the prompt, the turn ends at once with the channel, so the watch may see its
  // outcome or the stop first; in the middle of the turn the turn ends only with the server.
  const Case cases[] = {
      {"waiting for the prompt", false, R"({"thread_id":"t-1","type":"thread.started"})",
       R"({"message":"Codex prompt channel closed before the turn started","type":"error"})", {128 + SIGKILL, 1}},
      {"in the middle of the turn", true, kTurnRunning, R"({"message":"Codex app-server stopped before completing the turn","type":"error"})",
       {128 + SIGKILL}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionOutput output;
    ExitCompletion completion;
    // Taken before the completion is moved into start(); afterwards there would be no promise left
    // here to ask.
    auto report = completion.get_future();
    auto backend = start(output, std::move(completion));
    ASSERT_TRUE(backend) << backend.error().to_string();
    if (c.prompt) {
      ASSERT_TRUE((*backend)->send_turn("hi"));
    }
    // Closing before this text shows would test some earlier stage of the start instead of the one
    // the row names.
    ASSERT_TRUE(test_support::eventually([&] { return wrote(output, c.waited); }, 20s, "the back end under way"));
    (*backend)->close();
    ASSERT_EQ(report.wait_for(20s), std::future_status::ready);
    const auto code = report.get();
    // The report may hold no code at all. That matches none of the listed ones and is printed as
    // -1.
    EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), code), c.codes.end()) << code.value_or(-1);
    EXPECT_TRUE((*backend)->exited());
    // The report and the error line may arrive in either order, so the line is waited for and not
    // checked at once.
    EXPECT_TRUE(test_support::eventually([&] { return wrote(output, c.error); }, 20s, "the turn's failure",
                                         [&] {
                                           std::string all;
                                           for (const auto& chunk : chunks_of(output)) all += chunk + "\n";
                                           return all;
                                         }));
  }
}

TEST(AgentBackendsCodex, TurnRequestsAndRepliesToTheChild) {
  // A known thread is resumed without having its turns sent back, and with none a new one is
  // started. "--sandbox" is the last argument and has no value, so nothing of it reaches the
  // parameters.
  EXPECT_EQ(canon(codex_thread_request("t1", codex_thread_params({"--model", "m", "--sandbox"}, "/w"))),
            R"({"id":2,"method":"thread/resume","params":{"cwd":"/w","excludeTurns":true,"model":"m","threadId":"t1"}})");
  EXPECT_EQ(canon(codex_thread_request(std::nullopt, codex_thread_params({}, "/w"))), R"({"id":2,"method":"thread/start","params":{"cwd":"/w"}})");
  // The command counts only when it is the whole prompt, blanks around it aside. With a word after
  // it the prompt goes out as an ordinary turn, and then its leading blank is kept.
  EXPECT_EQ(canon(codex_turn_request("t", "  /compact ")), R"({"id":3,"method":"thread/compact/start","params":{"threadId":"t"}})");
  EXPECT_EQ(canon(codex_turn_request("t", " /compact now")),
            R"({"id":3,"method":"turn/start","params":{"input":[{"text":" /compact now","type":"text"}],"threadId":"t"}})");
  auto method = json::Value("item/fileChange/requestApproval");
  // A request for approval is declined, since nobody is there to grant it, and an unknown one gets
  // JSON-RPC's "method not found". Both must be answered with the id in the type it came in, text
  // "abc" or number 7, or the server could not match the reply.
  EXPECT_EQ(canon(codex_server_reply("abc", &method)), R"({"id":"abc","result":{"decision":"decline"}})");
  auto other = json::Value("other/thing");
  EXPECT_EQ(canon(codex_server_reply(std::uint64_t{7}, &other)),
            R"({"error":{"code":-32601,"message":"unsupported app-server request: other/thing"},"id":7})");
  // A tag is a prefix, a dash and a counter. The prefix stays the same within the process and the
  // counter rises by one from call to call, which keeps tags apart.
  const auto first = codex_chat_tag(), second = codex_chat_tag();
  EXPECT_EQ(first.substr(0, first.rfind('-')), second.substr(0, second.rfind('-')));
  EXPECT_EQ(std::stoull(second.substr(second.rfind('-') + 1)), std::stoull(first.substr(first.rfind('-') + 1)) + 1);
}

TEST(AgentBackendsCodex, ListingsPageAndCutOff) {
  // Pages that always name a next cursor: five page requests (ids 2 to 6), then the listing stops.
  std::string answers = "{\"id\":1,\"result\":{}}\n";
  // Six pages are ready, ids 2 to 7, one more than the listing should ask for. A sixth request
  // would therefore be answered, and it is the limit alone that stops at five threads.
  for (int id = 2; id <= 7; ++id) answers += "{\"id\":" + std::to_string(id) + ",\"result\":{\"data\":[{\"id\":\"t" + std::to_string(id) + "\"}],\"nextCursor\":\"c\"}}\n";
  Written out(answers);
  Sink requests;
  FdLineReader reader(out.read.get());
  auto threads = list_codex_threads(requests.write.get(), reader, {.kind = CodexThreadQuery::Kind::folder, .value = "/w"});
  ASSERT_TRUE(threads) << threads.error().to_string();
  EXPECT_EQ(threads->size(), 5u);
  // Read once into a string, because text() empties the pipe and both checks below need the same
  // requests.
  const auto sent = requests.text();
  EXPECT_NE(sent.find(R"({"id":6,"method":"thread/list","params":{"cursor":"c","cwd":"/w","limit":100,"sortDirection":"desc","sortKey":"updated_at","sourceKinds":["cli","vscode","exec","appServer","unknown"]}})"),
            std::string::npos)
      << sent;
  EXPECT_EQ(sent.find("\"id\":7"), std::string::npos);

  // Newest first in, oldest first out; a turn before the cut-off ends the paging.
  Written turns_out("{\"id\":1,\"result\":{}}\n{\"id\":2,\"result\":{\"data\":[{\"id\":\"C\",\"startedAt\":9},{\"id\":\"B\",\"startedAt\":4.5},"
                    "{\"id\":\"A\",\"startedAt\":5},{\"id\":\"old\",\"startedAt\":4}],\"nextCursor\":\"n\"}}\n");
  Sink turn_requests;
  FdLineReader turn_reader(turns_out.read.get());
  // The cut-off is in milliseconds and startedAt in seconds. Against 5500 the turn at 5 is kept,
  // as its second is not over, while the one at 4 ends the listing; 4.5 is no whole number and
  // does not count as before the cut-off. The page names a next cursor, but no further answer is
  // there, so asking for another page would fail.
  auto turns = list_codex_turns(turn_requests.write.get(), turn_reader, "t", 5500);
  ASSERT_TRUE(turns) << turns.error().to_string();
  std::string ids;
  for (const auto& t : *turns) ids += t.find("id")->as_string();
  // The page came as C, B, A, newest first; the listing turns it round.
  EXPECT_EQ(ids, "ABC");
  // The largest possible number of seconds must not overflow when compared with milliseconds:
  // wrapped to a negative value it would look like a turn from long ago.
  EXPECT_FALSE(turn_started_before(parse(R"({"startedAt":9223372036854775807})"), INT64_MAX));

  // A page without data is a failure; a missing program is named as configured.
  Written empty("{\"id\":1,\"result\":{}}\n{\"id\":2,\"result\":{}}\n");
  Sink s2;
  FdLineReader r2(empty.read.get());
  auto none = list_codex_threads(s2.write.get(), r2, {});
  ASSERT_FALSE(none);
  // An answer without "data" is kept apart from an empty list, so a server that replies in an
  // unexpected shape does not look like one without threads.
  EXPECT_EQ(none.error().to_string(), "Codex app-server listed no threads");
  auto missing = list_codex_threads_with_timeout("no-such-codex-program", "/tmp", std::nullopt, {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().to_string().starts_with("failed to spawn Codex app-server (no-such-codex-program)")) << missing.error().to_string();
}

// ---- OpenCode

TEST(AgentBackendsOpencode, TheListenAddressIsTheFirstLoopbackUrlOfALine) {
  struct Case {
    const char* line;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {"opencode server listening on http://127.0.0.1:4096 (ready)", "http://127.0.0.1:4096"},
      {"http://localhost:4096", std::nullopt},
      {"at http://127.0.0.1:4096/path", std::nullopt},
      {"http://127.0.0.1:65536", std::nullopt},
      {"docs http://example.com then http://127.0.0.1:80", std::nullopt},
      {"nothing here", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_opencode_listen_url(c.line), c.url) << c.line;

  // A server that prints nothing and exits: no waiting for the time limit.
  asio::io_context io;
  // The write end is closed already, so the scan finds the end of output and returns long before
  // its 60 s are over.
  Written quiet("starting\n");
  ServerOutputLines reader(io.get_executor(), std::move(quiet.read));
  auto url = run_on(io, scan_opencode_listen_url(reader, std::chrono::steady_clock::now() + 60s));
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().to_string(), "opencode serve exited before it started listening");
  // One that stays silent past the deadline.
  Sink silent;
  // Here the write end stays open inside `silent`, so there is no end of output to find and the
  // deadline alone ends the scan. The test passes 50 ms; the message speaks of 60 s whatever was
  // passed.
  ServerOutputLines waiting(io.get_executor(), std::move(silent.read));
  auto late = run_on(io, scan_opencode_listen_url(waiting, std::chrono::steady_clock::now() + 50ms));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().to_string(), "opencode serve did not start listening within 60 s");
  // The address in a later line; a last line without its line feed is still read.
  Written chatty("starting\r\nlistening on http://127.0.0.1:4096\nbye");
  ServerOutputLines lines(io.get_executor(), std::move(chatty.read));
  // The scan stops at the line with the address and leaves the rest in the reader, which is why
  // "bye" can still be read from it below.
  EXPECT_EQ(run_on(io, scan_opencode_listen_url(lines, std::chrono::steady_clock::now() + 60s)), "http://127.0.0.1:4096");
  // The outer result tells of a read failure, the inner optional of the end of output. Both are
  // checked before the line is taken.
  auto last = run_on(io, lines.next());
  ASSERT_TRUE(last && *last);
  EXPECT_EQ(**last, "bye");
  auto end = run_on(io, lines.next());
  EXPECT_TRUE(end && !*end);
}

TEST(AgentBackendsOpencode, TheEventStreamDecodesWholeEventsOnly) {
  SseReader reader;
  // The comment and the "event" field produce nothing by themselves, and the unfinished data line
  // is kept until the next push brings its rest.
  reader.push(": comment\nevent: x\ndata: {\"a\":");
  EXPECT_TRUE(reader.events.empty());
  // Data lines of one event are joined by a line feed. One blank after the colon belongs to the
  // format, so of the two before "two" one remains. Lines may end in CR LF, further empty lines
  // give no empty events, and the invalid byte becomes the replacement character U+FFFD.
  reader.push("1}\ndata:  two\r\n\r\n\n\ndata: \xff\n\n");
  ASSERT_EQ(reader.events.size(), 2u);
  EXPECT_EQ(reader.events[0], "{\"a\":1}\n two");
  EXPECT_EQ(reader.events[1], "\xEF\xBF\xBD");
}

TEST(AgentBackendsOpencode, TheTurnStepTakesEventsPromptAnswersAndInterrupts) {
  asio::io_context io;
  // Hides the coroutine of the same name behind a plain call that runs it on this test's loop;
  // hence the qualified name inside.
  auto await_opencode_turn_step = [&io](EventStreamDecoder& decoder, TurnActivityQueue& queue, TurnChannel* interrupts) {
    return run_on(io, session::await_opencode_turn_step(decoder, queue, interrupts));
  };
  using Step = OpencodeTurnStep::Kind;
  using A = TurnActivity::Kind;
  // The decoder and the queue live across the steps: events already decoded and the half of one
  // still open wait there for the next call.
  EventStreamDecoder decoder;
  TurnActivityQueue queue;
  TurnChannel channel("opencode server");
  // An interrupt asked for while only the stream is waited on stays in its channel.
  channel.interrupt();
  channel.interrupt();
  queue.push({.kind = A::subscribed, .status = 200});
  // Three things in one chunk: a whole event, one that is not JSON and the beginning of a third.
  // The subscription's status 200 makes no step of its own, so the first step is the first event.
  // The second call passes over the text that is not JSON and waits for the rest of {"b".
  queue.push({.kind = A::chunk, .text = "data: {\"a\":1}\n\ndata: not json\n\ndata: {\"b\""});
  auto first = await_opencode_turn_step(decoder, queue, nullptr);
  ASSERT_EQ(first.kind, Step::event);
  EXPECT_EQ(canon(*first.event), R"({"a":1})");
  // The rest of an event arrives from another thread while the turn waits.
  std::thread late([&] { queue.push({.kind = A::chunk, .text = ":2}\n\n"}); });
  // Still no channel is passed, so the two interrupts asked for above cannot cut this wait short;
  // they are found when the channel is given to the next step.
  auto second = await_opencode_turn_step(decoder, queue, nullptr);
  late.join();
  ASSERT_EQ(second.kind, Step::event);
  EXPECT_EQ(canon(*second.event), R"({"b":2})");
  // Two requests count once; the closing of the channel is a step of its own.
  auto asked = await_opencode_turn_step(decoder, queue, &channel);
  EXPECT_EQ(asked.kind, Step::interrupt);
  EXPECT_TRUE(asked.interrupt);
  channel.close();
  auto closed = await_opencode_turn_step(decoder, queue, &channel);
  EXPECT_EQ(closed.kind, Step::interrupt);
  EXPECT_FALSE(closed.interrupt);

  queue.push({.kind = A::prompt_error, .error = parse(R"({"name":"X"})")});
  // A refusal by the server comes as a prompt reply holding its error value. A prompt it accepted
  // gives the same kind of step with neither error nor failure.
  auto refused = await_opencode_turn_step(decoder, queue, nullptr);
  ASSERT_EQ(refused.kind, Step::prompt_reply);
  EXPECT_EQ(canon(*refused.prompt_error), R"({"name":"X"})");
  queue.push({.kind = A::prompt_ok});
  auto taken = await_opencode_turn_step(decoder, queue, nullptr);
  EXPECT_TRUE(taken.kind == Step::prompt_reply && !taken.prompt_error && !taken.failure);

  struct Case {
    TurnActivity activity;
    std::optional<std::string> failure;  // none: the end of the stream
  };
  // A subscription answered with anything but success is a failure of the turn, told with the
  // status and its reason. The plain end of the stream is no failure: it is an event step without
  // an event, which callers must check for before they use it.
  const Case ends[] = {
      {{.kind = A::stream_end}, std::nullopt},
      {{.kind = A::stream_failed, .text = "connection reset"}, "the opencode event stream failed: connection reset"},
      {{.kind = A::subscribed, .status = 503}, "could not subscribe to opencode events: 503 Service Unavailable"},
      {{.kind = A::prompt_failed, .text = "the opencode prompt request failed: refused"},
       "the opencode prompt request failed: refused"},
  };
  for (const auto& c : ends) {
    queue.push(c.activity);
    auto step = await_opencode_turn_step(decoder, queue, nullptr);
    EXPECT_EQ(step.failure ? std::optional(step.failure->to_string()) : std::nullopt, c.failure);
    if (!c.failure) {
      EXPECT_TRUE(step.kind == Step::event && !step.event);
    }
  }
}

TEST(AgentBackendsOpencode, EventsOfTheTurnsSessionAreClassified) {
  using K = OpencodeSignal::Kind;
  struct Case {
    const char* event;
    std::optional<K> kind;
  };
  // Events of another session are ignored, and for a message part the session is named inside the
  // part. A text part goes on only once finished: an end time of 0 does not count, 5 does. A tool
  // still running is held back as well, while a finished step passes without such a check. A
  // session error that is null is no error.
  const Case cases[] = {
      {R"({"type":"session.status","properties":{"sessionID":"s","status":{"type":"busy"}}})", K::busy},
      {R"({"type":"session.status","properties":{"sessionID":"s","status":{"type":"idle"}}})", K::idle},
      {R"({"type":"session.status","properties":{"sessionID":"other","status":{"type":"idle"}}})", std::nullopt},
      {R"({"type":"permission.asked","properties":{"sessionID":"s","id":"per_1"}})", K::permission},
      {R"({"type":"session.error","properties":{"sessionID":"s","error":null}})", std::nullopt},
      {R"({"type":"session.error","properties":{"sessionID":"s","error":{"name":"X"}}})", K::error},
      {R"({"type":"message.part.updated","properties":{"part":{"sessionID":"s","type":"text","time":{"end":0}}}})", std::nullopt},
      {R"({"type":"message.part.updated","properties":{"part":{"sessionID":"s","type":"text","time":{"end":5}}}})", K::forward},
      {R"({"type":"message.part.updated","properties":{"part":{"sessionID":"s","type":"tool","state":{"status":"running"}}}})", std::nullopt},
      {R"({"type":"message.part.updated","properties":{"part":{"sessionID":"s","type":"step-finish"}}})", K::forward},
  };
  for (const auto& c : cases) {
    auto got = classify_opencode_event(parse(c.event), "s");
    EXPECT_EQ(got ? std::optional<K>(got->kind) : std::nullopt, c.kind) << c.event;
  }
  // Row 7 is the finished text part. The forwarded payload has the type and the session at its top
  // level, where the original event kept them inside the part.
  auto text = classify_opencode_event(parse(cases[7].event), "s");
  EXPECT_EQ(json_string_at(text->payload, "/type"), "text");
  EXPECT_EQ(json_string_at(text->payload, "/sessionID"), "s");
}

TEST(AgentBackendsOpencode, OptionsIdsAndPasswords) {
  // The model is split at the slash into provider and model id. Without a slash, as in "plain"
  // below, there is no model id to send.
  auto o = parse_opencode_options({"--model", "anthropic/claude-x", "--agent", "build", "--auto"});
  EXPECT_EQ(o.provider_id, "anthropic");
  EXPECT_EQ(o.model_id, "claude-x");
  EXPECT_TRUE(o.auto_approve);
  // Automatic approval is a matter for the back end: it is parsed from the options but does not
  // appear in what the server is sent.
  EXPECT_EQ(canon(opencode_prompt_body(o, "hi")),
            R"({"agent":"build","model":{"modelID":"claude-x","providerID":"anthropic"},"parts":[{"text":"hi","type":"text"}]})");
  EXPECT_FALSE(parse_opencode_options({"--model", "plain"}).model_id);
  for (const char* ok : {"ses_1-A", "x"}) EXPECT_TRUE(check_opencode_id(ok)) << ok;
  // Letters, digits, "_" and "-" pass above. An empty id, a dot, a slash and a blank are refused,
  // and the message repeats the id as it was given.
  for (const char* bad : {"", "a.b", "a/b", "ses 1"}) {
    auto r = check_opencode_id(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), std::string("not an opencode id: ") + bad);
  }
  const auto a = opencode_server_password(), b = opencode_server_password();
  EXPECT_NE(a, b);
  // 64 lower-case hexadecimal digits, and a new value from one call to the next.
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(json_string_at(opencode_interrupted_event("s"), "/error/name"), "MessageAbortedError");
}

// ---- OpenRouter

TEST(AgentBackendsOpenrouter, TheStreamReaderTakesEventsWholeAcrossChunks) {
  SessionOutput output;
  auto usage = std::make_shared<TurnUsageMeter>();
  OpenRouterStreamReader reader(output, usage);
  // The chunks break where a network might break them. The two bytes of "é" arrive apart, so text
  // must not be decoded before its line is whole. The tool call's arguments come in two pieces
  // that belong together by their index, and the second piece repeats neither id nor name. What
  // follows [DONE] is dropped without an error.
  for (const char* chunk : {": OPENROUTER PROCESSING\n\ndata: {\"choices\":[{\"delta\":{\"content\":\"\xC3", "\xA9\"}}]}\n\n",
                            "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":2,\"id\":\"c\",\"function\":{\"name\":\"read_file\",\"arguments\":\"{\\\"pa\"}}]}}]}\n\n",
                            "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":2,\"function\":{\"arguments\":\"th\\\":1}\"}}]}}]}\n\n",
                            "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":100,\"prompt_tokens_details\":{\"cached_tokens\":30,\"cache_write_tokens\":10}}}\n\n",
                            "data: [DONE]\n\ndata: {\"choices\":[{\"delta\":{\"content\":\"lost\"}}]}"})
    ASSERT_TRUE(reader.feed(chunk)) << chunk;
  auto result = reader.take();
  EXPECT_EQ(result.content, "é");
  // The single call has index 2, so the list grows to three and the places 0 and 1 are empty
  // entries. Whoever runs the calls has to expect entries without a name.
  ASSERT_EQ(result.tool_calls.size(), 3u);
  EXPECT_EQ(result.tool_calls[2].arguments, "{\"path\":1}");
  EXPECT_EQ(result.tool_calls[0].name, "");
  const auto chunks = chunks_of(output);
  // Text and usage are published as they come. The tool calls are not: they are just in the taken
  // result.
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0], R"({"part":{"text":"é"},"type":"text"})");
  // Tokens read from and written to the cache are part of the prompt's count and are taken out of
  // the input: 100 - 30 - 10 = 60.
  EXPECT_EQ(chunks[1], R"({"part":{"tokens":{"cache":{"read":30,"write":10},"input":60,"output":0,"reasoning":0}},"type":"step_finish"})");
  // The session's meter counts the usage line it published.
  EXPECT_EQ(usage->counts(), (TurnUsageCounts{.context_tokens = 100, .total_input_tokens = 100, .turns = 1}));

  struct Bad {
    const char* chunk;
    const char* error;
  };
  // The first two are data that does not parse, empty or cut short, and the message quotes it. The
  // third is valid JSON in which the provider reports an error of its own.
  for (auto [chunk, error] : {Bad{"data: \n\n", "invalid OpenRouter SSE data: "}, Bad{"data: {\"cho\n\n", "invalid OpenRouter SSE data: {\"cho"},
                              Bad{"data: {\"error\":{\"message\":\"quota\"}}\n\n", "OpenRouter provider error: quota"}}) {
    SessionOutput out;
    // The usage meter may be left out. A new reader per row keeps the leftovers of a failed chunk
    // away from the next.
    OpenRouterStreamReader r(out);
    auto fed = r.feed(chunk);
    ASSERT_FALSE(fed) << chunk;
    EXPECT_EQ(fed.error().chain().front(), error);
  }
}

TEST(AgentBackendsOpenrouter, RequestPiecesAndRefusals) {
  // All slashes at the end of the base are dropped, so a configured address may end in none or
  // several.
  EXPECT_EQ(openrouter_url("http://h/api/v1//", "/chat/completions"), "http://h/api/v1/chat/completions");
  // The message is taken from the JSON body when there is one; otherwise, as in the next line, the
  // body itself is used with the blanks around it removed.
  EXPECT_EQ(openrouter_http_error(429, R"({"error":{"message":"slow down"}})"), "OpenRouter HTTP 429: slow down");
  EXPECT_EQ(openrouter_http_error(502, "  bad gateway \n"), "OpenRouter HTTP 502: bad gateway");
  // More cached tokens than prompt tokens must not give a negative input: 100 - 120 is held at 0.
  // Reasoning is part of the completion count, so the output is 9 - 4 = 5.
  EXPECT_EQ(canon(openrouter_usage_event(parse(R"({"prompt_tokens":100,"prompt_tokens_details":{"cached_tokens":120},"completion_tokens":9,"completion_tokens_details":{"reasoning_tokens":4},"cost":1})"))),
            R"({"part":{"cost":1.0,"tokens":{"cache":{"read":120,"write":0},"input":0,"output":5,"reasoning":4}},"type":"step_finish"})");
  // Known fields alone are copied, so "other" is left out, but a known field that is null stays,
  // being an answer too. With no known field there is no event at all.
  EXPECT_EQ(canon(*openrouter_key_credits_event(parse(R"({"data":{"limit_remaining":null,"other":1}})"))),
            R"({"openrouter_key":{"limit_remaining":null},"type":"wendro_usage"})");
  EXPECT_FALSE(openrouter_key_credits_event(parse(R"({"data":{}})")));

  platform::testing::TempDir dir;
  // A key of blanks counts as no key. Of the three earlier lines one is a stored message; the text
  // event and the line that is not JSON are passed over, not treated as errors. Model and address
  // fall back to their defaults.
  auto c = openrouter_turn_context(dir.path().string(), {"--wendro-effort", "high", "--wendro-permission", "plan"},
                                   {R"({"message":{"content":"old","role":"user"},"type":"openrouter_message"})", R"({"type":"text"})", "not json"},
                                   {{"OPENROUTER_API_KEY", "  "}});
  EXPECT_EQ(c.api_key, "");
  EXPECT_EQ(c.model, "openrouter/auto");
  EXPECT_EQ(c.base_url, kOpenRouterPublicBase);
  ASSERT_EQ(c.messages.size(), 1u);
  // Compared by parts, so that the tools' full descriptions need not be repeated here.
  const auto body = canon(openrouter_request_body(c));
  EXPECT_NE(body.find(R"("messages":[{"content":"old","role":"user"}],"model":"openrouter/auto","reasoning":{"effort":"high"},"stream":true,"tool_choice":"auto")"),
            std::string::npos)
      << body;
  // Plan mode offers reading tools only.
  EXPECT_EQ(body.find("write_file"), std::string::npos);
  EXPECT_EQ(body.find("run_command"), std::string::npos);
}

TEST(AgentBackendsOpenrouter, TranscriptMessagesInLineOrder) {
  const auto messages = read_openrouter_messages({
      "not json",
      R"({"type":"text","message":{"role":"user"}})",
      R"({"type":"openrouter_message"})",
      R"({"message":{"content":"a","role":"user"},"type":"openrouter_message"})",
      R"({"type":"openrouter_message","message":null})",
      R"({"type":"openrouter_message","message":{"content":"b","role":"assistant"}})",
  });
  // The type decides, and the order of members does not matter. A line without "message" is
  // skipped, but one whose message is null is kept as null, so the count is three and not two.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(canon(messages[0]), R"({"content":"a","role":"user"})");
  EXPECT_TRUE(messages[1].is_null());
  EXPECT_EQ(canon(messages[2]), R"({"content":"b","role":"assistant"})");
}

TEST(AgentBackendsOpenrouter, ToolsStayInsideTheWorkspace) {
  platform::testing::TempDir dir;
  const auto root = dir.path();
  std::ofstream(root / "b.txt") << "bee";
  fs::create_directory(root / "a");
  // A link that leads out of the workspace. list_dir still names it, but reading through it is
  // refused like "..", although the path itself looks harmless; a check of the text alone would
  // miss it.
  fs::create_directory_symlink("/etc", root / "out");
  OpenRouterTurnContext c;
  c.working_dir = root.string();
  struct Case {
    const char* tool;
    const char* args;
    bool success;
    const char* output;
  };
  // The order of the rows matters: the listing comes first, because write_file below adds "new" to
  // the root. Missing directories are created on writing. A command that exits with 3 is a
  // failure, yet its output is kept, with standard error under a heading of its own.
  const Case cases[] = {
      {"list_dir", R"({"path":""})", true, "a\nb.txt\nout"},
      {"read_file", R"({"path":"b.txt"})", true, "bee"},
      {"read_file", R"({"path":"/etc/passwd"})", false, "absolute paths are not allowed"},
      {"read_file", R"({"path":"a/../../x"})", false, "path traversal is not allowed"},
      {"read_file", R"({"path":"out/passwd"})", false, "path traversal is not allowed"},
      {"write_file", R"({"path":"new/dir/f.txt","content":"hello"})", true, "wrote 5 bytes"},
      {"run_command", R"({"command":"echo hi; echo err >&2; exit 3"})", false, "hi\n\n[stderr]\nerr\n"},
      {"wendro_team", R"({"arguments":"status"})", false, "tool wendro_team' is not allowed in this permission mode"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.tool + std::string(" ") + t.args);
    auto got = run_openrouter_tool(t.tool, parse(t.args), c);
    EXPECT_EQ(got.success, t.success);
    EXPECT_EQ(got.output, t.output);
  }
  EXPECT_EQ(std::ifstream(root / "new/dir/f.txt").rdbuf()->sgetc(), 'h');
  c.permission = OpenRouterPermission::plan;
  // The working directory is the same one that took a write above; under plan the tool is refused
  // by permission before its path matters.
  EXPECT_FALSE(run_openrouter_tool("write_file", parse(R"({"path":"x","content":""})"), c).success);

  // The assistant never writes agent configuration, by name or through a link.
  for (const char* path : {"CLAUDE.md", "sub/.claude/settings.json", ".config/opencode/x", "x/AGENTS.md.", ".git/config"})
    EXPECT_TRUE(is_agent_config_path(path)) << path;
  // Names are compared as whole parts of the path, so ".configs" is not ".config" and "claude" is
  // not ".claude".
  for (const char* path : {"notes.md", "claude/readme", ".configs/opencode"}) EXPECT_FALSE(is_agent_config_path(path)) << path;
  fs::create_directory(root / ".claude");
  fs::create_directory_symlink(root / ".claude", root / "innocent");
  // True here means a reason to refuse. The path looks innocent, but its directory is a link to
  // ".claude", so the check has to follow links. The file itself need not exist, as "ok.md" in the
  // next line shows.
  EXPECT_TRUE(check_assistant_write(root, root / "innocent" / "settings.json"));
  EXPECT_FALSE(check_assistant_write(root, root / "a" / "ok.md"));
  c.permission = OpenRouterPermission::accept_edits;
  // The kind in the environment is what turns this rule on. Edits are permitted in this mode, so
  // the refusal below comes from the file's name.
  c.env = {{"WENDRO_AGENT_KIND", "assistant"}};
  auto refused = run_openrouter_tool("write_file", parse(R"({"path":"CLAUDE.md","content":"x"})"), c);
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.output,
            "the Wendro Assistant may not write agent configuration (CLAUDE.md): settings, hooks, skills, MCP servers and instruction "
            "files such as CLAUDE.md and AGENTS.md are off limits");

  // Lines before the answer that are not JSON are skipped. An answer marked as an error is a
  // failure although it parses, and output with no answer in it gets a message of its own.
  EXPECT_EQ(parse_agent_tool_reply("noise\n{\"result\":{\"content\":[{\"text\":\"ok\"}]}}\n").output, "ok");
  EXPECT_FALSE(parse_agent_tool_reply("{\"result\":{\"isError\":true}}").success);
  EXPECT_EQ(parse_agent_tool_reply("none").output, "Wendro agent tool returned no JSON-RPC response");
}

// A missing file reads as an empty string, so a failed search prints nothing instead of stopping
// the test.
std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Keeps the order of the list, which the comparisons below rely on. Each entry must have a
// function with a name, as neither lookup is checked.
std::vector<std::string> tool_names(const json::Value& tools) {
  std::vector<std::string> out;
  for (const auto& t : tools.as_array()) out.push_back(t.find("function")->find("name")->as_string());
  return out;
}

// Team members get the team command, durable agents the agent tool catalogue of their kind
// (without the tools that change state under plan); both run through the command-line client.
TEST(AgentBackendsOpenrouter, TeamAndCatalogueTools) {
  const auto assistant_tools = agent_tools_for(true), agent_tools = agent_tools_for(false);
  // Finds the first tool of `a` that `b` lacks, or an empty spec when there is none. Taking the
  // names from the catalogues spares the test from naming tools itself; the two assertions below
  // make sure there is something to test with.
  auto only_in = [](const std::vector<AgentToolSpec>& a, const std::vector<AgentToolSpec>& b) {
    for (const auto& spec : a)
      if (std::none_of(b.begin(), b.end(), [&](const AgentToolSpec& o) { return o.name == spec.name; })) return spec;
    return AgentToolSpec{};
  };
  const auto assistant_only = only_in(assistant_tools, agent_tools), messaging_only = only_in(agent_tools, assistant_tools);
  ASSERT_FALSE(assistant_only.name.empty());
  ASSERT_FALSE(messaging_only.name.empty());
  auto has = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  using P = OpenRouterPermission;
  // Plan mode leaves the two reading tools. Default mode has four, and membership of a team adds
  // the fifth behind them.
  EXPECT_EQ(tool_names(openrouter_tool_specs(P::plan)), (std::vector<std::string>{"list_dir", "read_file"}));
  const auto team = tool_names(openrouter_tool_specs(P::default_mode, true));
  EXPECT_EQ(team, (std::vector<std::string>{"list_dir", "read_file", "write_file", "run_command", "wendro_team"}));
  const auto assistant = tool_names(openrouter_tool_specs(P::accept_edits, false, true, true));
  // Three built-in tools in this mode, then the whole catalogue of the agent's kind. The last
  // argument picks the catalogue: true for the assistant's, false for the other agents'.
  EXPECT_EQ(assistant.size(), 3 + assistant_tools.size());
  EXPECT_TRUE(has(assistant, assistant_only.name));
  EXPECT_FALSE(has(assistant, messaging_only.name));
  const auto agent = tool_names(openrouter_tool_specs(P::accept_edits, false, true, false));
  EXPECT_TRUE(has(agent, messaging_only.name));
  EXPECT_FALSE(has(agent, assistant_only.name));
  const auto mutating = std::find_if(agent_tools.begin(), agent_tools.end(), [](const AgentToolSpec& t) { return t.mutating; });
  const auto reading = std::find_if(agent_tools.begin(), agent_tools.end(), [](const AgentToolSpec& t) { return !t.mutating; });
  // Both iterators are dereferenced from here on, so the test has to stop if the catalogue lacks
  // either sort.
  ASSERT_TRUE(mutating != agent_tools.end() && reading != agent_tools.end());
  EXPECT_FALSE(has(tool_names(openrouter_tool_specs(P::plan, false, true)), mutating->name));
  // A name belongs to the catalogue only for a durable agent, which the second argument says.
  // Built-in tools such as "list_dir" do not belong to it even then.
  EXPECT_TRUE(is_catalog_tool(mutating->name, true, false));
  EXPECT_FALSE(is_catalog_tool(mutating->name, false, false));
  EXPECT_FALSE(is_catalog_tool("list_dir", true, false));

  // The client stands in as a script: it records its arguments and input and answers one reply.
  platform::testing::TempDir dir;
  const auto cli = dir.path() / "cli.sh", log = dir.path() / "cli.log";
  // The script logs its arguments first and then its input. Its `cat` reads to the end, so the
  // caller must close the input after the request or the script would not get as far as its reply.
  std::ofstream(cli) << "#!/bin/sh\necho \"$@\" >> " << log.string() << "\ncat >> " << log.string()
                     << "\necho '{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"content\":[{\"text\":\"done\"}]}}'\n";
  fs::permissions(cli, fs::perms::owner_all);
  OpenRouterTurnContext c;
  c.working_dir = dir.path().string();
  c.cli = cli.string();
  c.permission = P::plan;
  // The team id opens the team command and the agent id the catalogue. The value " TRUE " is taken
  // despite its blanks and capitals and reaches the client as "--tls".
  c.env = {{"WENDRO_TEAM_ID", "t1"}, {"WENDRO_AGENT_ID", "a1"}, {"WENDRO_TLS", " TRUE "}};
  // The argument string is split as a shell would split it, with the quotes removed. The script's
  // echo joins the pieces with blanks again, hence "a b" in the log.
  auto member = run_openrouter_tool("wendro_team", parse(R"({"arguments":"status --json 'a b'"})"), c);
  EXPECT_TRUE(member.success) << member.output;
  auto called = run_openrouter_tool(reading->name, parse(R"({"x":"y"})"), c);
  EXPECT_TRUE(called.success) << called.output;
  EXPECT_EQ(called.output, "done");
  // Read after both calls, as the script adds to the same log each time.
  const auto text = read_text(log);
  EXPECT_NE(text.find("team status --json a b\n"), std::string::npos) << text;
  EXPECT_NE(text.find("--tls agent mcp\n"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("method":"tools/call","params":{"arguments":{"x":"y"},"name":")" + reading->name + "\"}}"),
            std::string::npos)
      << text;
  // Under plan a changing tool is not just left out of the list: calling it by name is refused as
  // well, since a model may name a tool it was not offered.
  EXPECT_EQ(run_openrouter_tool(mutating->name, parse("{}"), c).output,
            "tool " + mutating->name + "' is not allowed in this permission mode");
  // Without the agent id the context is no longer that of a durable agent, so even a reading tool
  // of the catalogue is refused.
  c.env.erase("WENDRO_AGENT_ID");
  EXPECT_FALSE(run_openrouter_tool(reading->name, parse("{}"), c).success);

  // The assistant's system message opens with its own prompt, then the workspace's instructions.
  fs::create_directories(dir.path() / ".wendro");
  std::ofstream(dir.path() / ".wendro/instructions.md") << "Be brief.";
  c.env = {{"WENDRO_AGENT_KIND", "assistant"}};
  // The system message is the first of the request. It is built anew from the context on each
  // call, which is why changing the environment below is enough to change it.
  const auto system = openrouter_request_messages(c).as_array().front().find("content")->as_string();
  EXPECT_TRUE(system.starts_with("# Wendro Assistant\n\nYou are the Wendro Assistant, built into the Wendro app.")) << system;
  EXPECT_TRUE(system.ends_with("\n\nBe brief.")) << system;
  c.env = {{"WENDRO_AGENT_KIND", "dedicated"}};
  // An agent of another kind gets the workspace's instructions alone, with nothing put before
  // them.
  EXPECT_EQ(openrouter_request_messages(c).as_array().front().find("content")->as_string(), "Be brief.");
}

TEST(AgentBackendsOpenrouter, ATurnWithoutAKeyWritesTheErrorAndTheResultOnly) {
  SessionOutput output;
  ExitCompletion completion;
  auto report = completion.get_future();
  EXPECT_FALSE(spawn_openrouter_backend({.working_dir = "/tmp", .env = {}, .output = output}));  // no loop to run on
  asio::io_context io;
  asio::thread_pool pool(1);
  auto backend = spawn_openrouter_backend(
      {.working_dir = "/tmp", .env = {}, .output = output, .completion = std::move(completion), .loop = io.get_executor(), .blocking = &pool});
  ASSERT_TRUE(backend);
  ASSERT_TRUE((*backend)->send_turn("hi"));
  // The loop runs on the test's own thread, so nothing of the turn happens before this line, and
  // run() returns once the turn has left no work behind.
  io.run();  // the turn, to its report
  ASSERT_EQ(report.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(report.get(), 1);
  EXPECT_TRUE((*backend)->exited());
  const std::string text = "OpenRouter API key is not configured; set OPENROUTER_API_KEY or [openrouter].api_key in config.toml";
  // The whole output is compared, so a further line, such as one announcing a start, would fail
  // the test. The error comes first and the result last.
  EXPECT_EQ(chunks_of(output), (std::vector<std::string>{
                                   R"({"error":{"data":{"message":")" + text + R"("},"name":"OpenRouterError"},"type":"error"})",
                                   R"({"error":")" + text + R"(","success":false,"type":"wendro_result"})"}));
  // The back end took its one prompt: another is refused, so the session starts a new one.
  EXPECT_FALSE((*backend)->send_turn("again"));
}

TEST(AgentBackendsServer, AReaderThatMustSeeEveryLineLosesNoLineOfAServer) {
  // A server's lines come faster than the agent's capture takes them: a burst past what a reader
  // may pin, while the capture reads nothing. The relay waits for the capture instead of letting
  // the ring trim lines it has not taken (the server's pipe fills and the server waits).
  constexpr int kLines = 5 * static_cast<int>(kRingMaxFrames);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  platform::UniqueFd err_r(fds[0]), err_w(fds[1]);
  SessionOutput output;
  // Registered from sequence 0 before the relay starts, so it is owed the first line too. Its pace
  // is what makes a writer wait for it instead of trimming.
  auto reader = std::make_unique<ReliableOutputReader>(output.ring, Uuid::v4(), 0, ReaderPace::hold_writer);
  // The write blocks while the pipe is full, which is how the waiting reaches the server. The
  // thread owns the write end and closes it when done, giving the relay its end of input.
  std::thread server([w = std::move(err_w)] {
    for (int i = 0; i < kLines; ++i) {
      const std::string line = "warning " + std::to_string(i) + "\n";
      if (::write(w.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) return;
    }
  });
  forward_server_stderr(std::move(err_r), output);
  // The capture starts reading once the relay waits for it, or once the whole burst is in.
  EXPECT_TRUE(test_support::eventually(
      [&] {
        // The second condition covers a relay that did not wait: the test then goes on to the loop
        // below, which reports the lost lines, instead of sitting out the 60 s here.
        std::lock_guard lock(output.ring->mutex);
        return output.ring->waiting_writers == 1 || output.ring->ring.last_seq >= static_cast<std::uint64_t>(kLines);
      },
      60s, "the relay held back or done"));
  // A lambda called on the spot, because a failed ASSERT returns from the function it is in. That
  // way the reset and the join below still run; leaving with the thread joinable would end the
  // process.
  [&] {
    for (int next = 0; next < kLines; ++next) {
      auto got = reader->receive(30s);
      ASSERT_TRUE(got) << "no line " << next;
      // A gap is reported with the next chunk received, so checking it on every line tells where
      // the loss began.
      ASSERT_EQ(got->lost, 0u) << "lost lines before line " << next;
      ASSERT_EQ(got->chunk->data, stderr_record("warning " + std::to_string(next), false));
    }
  }();
  reader.reset();  // on a failure, lets the relay drain the pipe
  server.join();
}

TEST(AgentBackendsStart, DurableAgentsGetTheServerModes) {
  using M = std::map<std::string, std::string>;
  // Without an agent id Codex and OpenCode run as a plain process; with one, under either of the
  // two variable names, they get their servers. OpenRouter has its own back end regardless, and
  // Claude stays a process even for a durable agent.
  EXPECT_EQ(choose_backend(AgentProvider::Codex, M{}, std::nullopt), BackendChoice::sdk_process);
  EXPECT_EQ(choose_backend(AgentProvider::Codex, M{{"ZAPH_AGENT_ID", "a"}}, std::nullopt), BackendChoice::codex_app_server);
  EXPECT_EQ(choose_backend(AgentProvider::OpenCode, M{{"WENDRO_AGENT_ID", "a"}}, "someone"), BackendChoice::opencode_server);
  EXPECT_EQ(choose_backend(AgentProvider::OpenCode, M{}, std::nullopt), BackendChoice::sdk_process);
  EXPECT_EQ(choose_backend(AgentProvider::OpenRouter, M{}, std::nullopt), BackendChoice::openrouter);
  EXPECT_EQ(choose_backend(AgentProvider::Claude, M{{"WENDRO_AGENT_ID", "a"}}, std::nullopt), BackendChoice::sdk_process);
  // An account inside a sandbox container keeps OpenCode on its program, whatever the letter case.
  config::process_sandboxes()->set_sandboxes({{"someone", "box-1"}});
  EXPECT_EQ(choose_backend(AgentProvider::OpenCode, M{{"WENDRO_AGENT_ID", "a"}}, "SomeOne"), BackendChoice::sdk_process);
  // The registry belongs to the whole process, so it is emptied again for the tests that follow.
  // The next line shows that the choice is made from its current content.
  config::process_sandboxes()->set_sandboxes({});
  EXPECT_EQ(choose_backend(AgentProvider::OpenCode, M{{"WENDRO_AGENT_ID", "a"}}, "SomeOne"), BackendChoice::opencode_server);
  std::atomic<std::uint64_t> counter{0};
  // The workload id wins over the session id, which in turn wins over a made-up one. The last
  // check ends in "-1" although it is the third call: the counter moves only when an id has to be
  // made up.
  EXPECT_EQ(server_workload_id(M{{"WENDRO_WORKLOAD_ID", "w"}, {"WENDRO_SESSION_ID", "s"}}, "codex-chat-", counter), "w");
  EXPECT_EQ(server_workload_id(M{{"ZAPH_SESSION_ID", "s"}}, "codex-chat-", counter), "s");
  EXPECT_TRUE(server_workload_id(M{}, "codex-chat-", counter).ends_with("-1"));
}

}  // namespace
}  // namespace wendro::daemon::session
