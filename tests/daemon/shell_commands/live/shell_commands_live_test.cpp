// A real daemon on a loopback port, driven over the WebSocket as a client drives it: shell
// commands run in a session's folder (the session stands for the agent), their output arrives
// live, they are typed into and cancelled, and what they leave running is killed.

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/support/process_end.hpp"
#include "util/chunked/reassembly.hpp"
#include "util/json/parser.hpp"

namespace wendro::daemon::process_test {
namespace {

using testing::WsClient;

const std::string kAuth = R"({"type":"auth","token":")" + kToken + R"(","client_name":"shell test"})";
constexpr std::string_view kPaused = "[live output paused: the end is shown when the command finishes]";

// The next text message, long ones joined from their chunk frames; a null value for a frame
// that is no whole message (a ping, a piece).
std::optional<json::Value> next_json(WsClient& c, chunked::ServerMessageAssembler& chunks, std::chrono::milliseconds limit) {
  auto event = c.next(limit);
  if (!event || event->kind == testing::WsEvent::Kind::closed) return std::nullopt;
  using Kind = chunked::WsMessage::Kind;
  if (event->kind == testing::WsEvent::Kind::ping) return json::Value();
  auto whole = chunks.accept({event->kind == testing::WsEvent::Kind::text ? Kind::text : Kind::binary, std::move(event->data)});
  if (!whole || whole->kind != Kind::text) return json::Value();
  auto doc = json::parse(whole->data);
  if (!doc) return json::Value();
  return std::move(*doc);
}

std::string str(const json::Value& v, std::string_view key) {
  const json::Value* f = v.is_object() ? v.find(key) : nullptr;
  return f && f->is_string() ? f->as_string() : std::string();
}

// What one run sent, gathered from the frames until its end.
struct RunFrames {
  std::string run_id;
  std::string output;
  std::size_t pieces = 0;
  std::vector<bool> prompts;
  std::optional<json::Value> code;  // the exited frame's code; none before the end
};

class ShellCommandsLive : public DaemonProcess {
 protected:
  void open() {
    daemon_pid_ = start(0);
    ASSERT_TRUE(wait_for_log(0, "listening"));
    client_ = std::make_unique<WsClient>(port_);
    ASSERT_TRUE(client_->connected());
    client_->send_text(kAuth);
    ASSERT_TRUE(next_of_type("auth_result"));
    ASSERT_TRUE(next_of_type("session_list"));
    agent_ = new_session();
    ASSERT_FALSE(agent_.empty());
  }

  // A new terminal session in the test's folder (it stands for an agent); empty when none came.
  // The creation of an earlier one may still be announced: its id is passed over.
  std::string new_session() {
    client_->send_text(R"({"type":"new_session","working_dir":")" + root_.string() +
                       R"(","mode":"pty","command":"/bin/sh"})");
    for (int i = 0; i < 3; ++i) {
      auto created = next_of_type("session_created");
      const json::Value* session = created ? created->find("session") : nullptr;
      if (!session) break;
      if (std::string id = str(*session, "id"); id != agent_) return id;
    }
    return {};
  }

  std::optional<json::Value> next_of_type(std::string_view type, std::chrono::milliseconds limit = 30s) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      auto doc = next_json(*client_, chunks_, left);
      if (!doc) break;
      if (str(*doc, "type") == type) return doc;
      note(*doc);
    }
    ADD_FAILURE() << "no " << type << " arrived";
    return std::nullopt;
  }

  // Frames of runs other than the one awaited are kept for later.
  void note(const json::Value& doc) {
    const std::string type = str(doc, "type");
    if (!type.starts_with("agent_shell_") || type == "agent_shell_started") return;
    auto& run = runs_[str(doc, "run_id")];
    run.run_id = str(doc, "run_id");
    if (type == "agent_shell_output") {
      run.output += str(doc, "data");
      ++run.pieces;
    } else if (type == "agent_shell_prompt") {
      const json::Value* flag = doc.find("echo_off");
      run.prompts.push_back(flag && flag->is_bool() && flag->as_bool());
    } else if (type == "agent_shell_exited") {
      const json::Value* code = doc.find("code");
      run.code = code ? *code : json::Value();
    }
  }

  std::string run(const std::string& command, std::uint16_t cols = 80, std::uint16_t rows = 24) {
    client_->send_text(R"({"type":"run_agent_shell","agent_id":")" + agent_ + R"(","command":)" +
                       quoted(command) + R"(,"cols":)" + std::to_string(cols) + R"(,"rows":)" + std::to_string(rows) + "}");
    auto started = next_of_type("agent_shell_started");
    if (!started) return {};
    EXPECT_EQ(str(*started, "agent_id"), agent_);
    return str(*started, "run_id");
  }

  static std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }

  // Reads frames until `done` holds for the run (or time runs out).
  RunFrames& until(const std::string& run_id, const std::function<bool(const RunFrames&)>& done,
                   std::chrono::seconds limit = 60s) {
    auto& frames = runs_[run_id];
    for (auto end = std::chrono::steady_clock::now() + limit; !done(frames) && std::chrono::steady_clock::now() < end;) {
      auto doc = next_json(*client_, chunks_, 1s);
      if (doc) note(*doc);
    }
    return frames;
  }
  RunFrames& until_exited(const std::string& run_id, std::chrono::seconds limit = 60s) {
    return until(run_id, [](const RunFrames& f) { return f.code.has_value(); }, limit);
  }

  void send(const std::string& text) { client_->send_text(text); }
  std::string run_ref(const std::string& run_id) const {
    return R"("agent_id":")" + agent_ + R"(","run_id":")" + run_id + R"(")";
  }
  std::string error_text() {
    auto error = next_of_type("error");
    return error ? str(*error, "message") : std::string();
  }

  // How many threads the daemon runs now.
  std::size_t daemon_threads() const {
    std::error_code ec;
    auto tasks = std::filesystem::directory_iterator("/proc/" + std::to_string(daemon_pid_) + "/task", ec);
    return ec ? 0 : static_cast<std::size_t>(std::distance(tasks, std::filesystem::directory_iterator()));
  }

  pid_t daemon_pid_ = 0;
  std::unique_ptr<WsClient> client_;
  chunked::ServerMessageAssembler chunks_;
  std::string agent_;
  std::map<std::string, RunFrames> runs_;
};

std::optional<std::int64_t> code_of(const RunFrames& f) {
  if (!f.code || f.code->is_null()) return std::nullopt;
  return f.code->is_unsigned() ? static_cast<std::int64_t>(f.code->as_unsigned()) : f.code->as_signed();
}

TEST_F(ShellCommandsLive, CommandsRunWithLiveOutput) {
  ASSERT_NO_FATAL_FAILURE(open());
  struct Case {
    const char* name;
    std::string command;
    std::optional<std::int64_t> code;
    std::string output;  // what the live output holds
    std::uint16_t cols = 80, rows = 24;
  } cases[] = {
      {"output and a clean exit", "echo live-$((6*7))", 0, "live-42"},
      {"an exit code", "echo failing; exit 7", 7, "failing"},
      {"the agent's folder", "pwd", 0, root_.string()},
      {"the run's variables", "echo \"$WENDRO_SHELL_QUOTE${WENDRO_REAP_ID%%-*}\"", 0, "\"chat"},
      {"surrounding spaces trimmed", "   echo trimmed   ", 0, "trimmed"},
      {"the terminal size is clamped", "stty size", 0, "200 20", 0, 1000},
  };
  for (const auto& c : cases) {
    const std::string id = run(c.command, c.cols, c.rows);
    ASSERT_FALSE(id.empty()) << c.name;
    auto& frames = until_exited(id);
    EXPECT_EQ(code_of(frames), c.code) << c.name;
    EXPECT_NE(frames.output.find(c.output), std::string::npos) << c.name << ": " << frames.output;
  }
}

TEST_F(ShellCommandsLive, InputCancelAndLeftovers) {
  ASSERT_NO_FATAL_FAILURE(open());

  // Typed input reaches the command; a prompt for a secret is reported and then cleared.
  const std::string asks = run("printf 'Password: '; read x; echo; echo got-$x; sleep 0.5");
  until(asks, [](const RunFrames& f) { return !f.prompts.empty(); });
  send(R"({"type":"agent_shell_input",)" + run_ref(asks) + R"(,"data":")" + std::string(4097, 'x') + R"("})");
  EXPECT_EQ(error_text(), "input is too long (at most 4096 bytes at a time)");
  send(R"({"type":"agent_shell_input",)" + run_ref(asks) + R"(,"data":"abc\r"})");
  auto& answered = until_exited(asks);
  EXPECT_EQ(code_of(answered), 0);
  EXPECT_NE(answered.output.find("got-abc"), std::string::npos) << answered.output;
  EXPECT_EQ(answered.prompts, (std::vector<bool>{true, false}));
  send(R"({"type":"agent_shell_input",)" + run_ref(asks) + R"(,"data":"late"})");
  EXPECT_EQ(error_text(), "that command is no longer running");

  // A cancelled command ends without a code; twice is fine while it runs.
  const std::string sleeper = run("echo ready; sleep 300");
  until(sleeper, [](const RunFrames& f) { return f.output.find("ready") != std::string::npos; });
  send(R"({"type":"cancel_agent_shell",)" + run_ref(sleeper) + "}");
  send(R"({"type":"cancel_agent_shell",)" + run_ref(sleeper) + "}");
  auto& cancelled = until_exited(sleeper);
  ASSERT_TRUE(cancelled.code);
  EXPECT_TRUE(cancelled.code->is_null());
  send(R"({"type":"cancel_agent_shell",)" + run_ref(sleeper) + "}");
  EXPECT_EQ(error_text(), "that command is no longer running");

  // A grandchild that outlives the shell is killed once the shell has ended.
  const std::string parent = run("trap '' HUP; sleep 300 & echo grandchild=$!");
  auto& left = until_exited(parent);
  EXPECT_EQ(code_of(left), 0);
  const auto at = left.output.find("grandchild=");
  ASSERT_NE(at, std::string::npos) << left.output;
  const pid_t grandchild = std::stoi(left.output.substr(at + 11));
  EXPECT_TRUE(wendro::testing::ends_within(grandchild, 10s)) << grandchild;
}

TEST_F(ShellCommandsLive, HugeOutputIsCappedLive) {
  ASSERT_NO_FATAL_FAILURE(open());
  const std::string id = run("head -c 3145728 /dev/zero | tr '\\0' x; echo; echo done", 120, 40);
  auto& frames = until_exited(id, 180s);
  EXPECT_EQ(code_of(frames), 0);
  EXPECT_NE(frames.output.find(kPaused), std::string::npos) << frames.pieces << " pieces, " << frames.output.size()
                                                            << " bytes: " << frames.output.substr(0, 200);
  EXPECT_EQ(frames.output.find("done"), std::string::npos);
  EXPECT_LE(frames.output.size(), 2u * 1024 * 1024 + 65536 + 100);
  EXPECT_GE(frames.output.size(), 2u * 1024 * 1024);
}

TEST_F(ShellCommandsLive, RequestsAreChecked) {
  ASSERT_NO_FATAL_FAILURE(open());
  const std::string unknown = "00000000-0000-4000-8000-00000000abcd";
  struct Case {
    const char* name;
    std::string request;
    std::string error;
  } cases[] = {
      {"an empty command", R"({"type":"run_agent_shell","agent_id":")" + agent_ + R"(","command":"   ","cols":80,"rows":24})",
       "type a command after the !"},
      {"a command too long",
       R"({"type":"run_agent_shell","agent_id":")" + agent_ + R"(","command":")" + std::string(8193, 'e') +
           R"(","cols":80,"rows":24})",
       "the command is too long (at most 8192 bytes)"},
      {"a NUL in the command",
       R"({"type":"run_agent_shell","agent_id":")" + agent_ + R"(","command":"echo \u0000","cols":80,"rows":24})",
       "the command contains a NUL character"},
      {"an unknown agent", R"({"type":"run_agent_shell","agent_id":")" + unknown + R"(","command":"true","cols":80,"rows":24})",
       "agent " + unknown + " not found"},
      {"input for an unknown run",
       R"({"type":"agent_shell_input","agent_id":")" + agent_ + R"(","run_id":")" + unknown + R"(","data":"x"})",
       "that command is no longer running"},
      {"cancel of an unknown run",
       R"({"type":"cancel_agent_shell","agent_id":")" + agent_ + R"(","run_id":")" + unknown + R"("})",
       "that command is no longer running"},
  };
  for (const auto& c : cases) {
    send(c.request);
    EXPECT_EQ(error_text(), c.error) << c.name;
  }

  // Three commands of one agent run at once; the fourth waits its turn.
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(run("sleep 300"));
  send(R"({"type":"run_agent_shell","agent_id":")" + agent_ + R"(","command":"true","cols":80,"rows":24})");
  EXPECT_EQ(error_text(), "3 shell commands are already running in this agent");
  for (const auto& id : ids) send(R"({"type":"cancel_agent_shell",)" + run_ref(id) + "}");
  for (const auto& id : ids) EXPECT_TRUE(until_exited(id).code) << id;
  // A run of another agent's id is not found for this one.
  const std::string mine = run("sleep 300");
  send(R"({"type":"cancel_agent_shell","agent_id":")" + unknown + R"(","run_id":")" + mine + R"("})");
  EXPECT_EQ(error_text(), "that command is no longer running");
  send(R"({"type":"cancel_agent_shell",)" + run_ref(mine) + "}");
  EXPECT_TRUE(until_exited(mine).code);
}

// Commands run on the daemon's loop: five running at once start no thread of their own. (A few
// threads more than idle are tolerated: the daemon may start a helper of its own meanwhile.)
TEST_F(ShellCommandsLive, RunningCommandsAddNoThreads) {
  ASSERT_NO_FATAL_FAILURE(open());
  const std::string other = new_session();
  ASSERT_FALSE(other.empty());
  EXPECT_EQ(code_of(until_exited(run("true"))), 0);  // whatever a first run starts is running now
  const std::size_t idle = daemon_threads();
  ASSERT_GT(idle, 0u);
  std::vector<std::pair<std::string, std::string>> runs;  // agent, run
  for (int i = 0; i < 5; ++i) {
    if (i == 3) agent_ = other;  // at most three run in one agent
    runs.emplace_back(agent_, run("echo ready; sleep 300"));
  }
  for (const auto& [agent, id] : runs)
    until(id, [](const RunFrames& f) { return f.output.find("ready") != std::string::npos; });
  const std::size_t busy = daemon_threads();
  std::cerr << "daemon threads: " << idle << " idle, " << busy << " with five shell commands running\n";
  EXPECT_LT(busy, idle + runs.size()) << idle << " idle";
  for (const auto& [agent, id] : runs)
    send(R"({"type":"cancel_agent_shell","agent_id":")" + agent + R"(","run_id":")" + id + R"("})");
  for (const auto& [agent, id] : runs) EXPECT_TRUE(until_exited(id).code) << id;
}

}  // namespace
}  // namespace wendro::daemon::process_test
