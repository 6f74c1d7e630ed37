// SDK-mode sessions on a real daemon, driven over the WebSocket as a client drives them, with
// the fake agent as the agent program: a claude turn's lines reach the attached client
// unchanged, the end of the process completes the turn and stores the conversation, the next
// input resumes it, a lost conversation is reset, codex runs one process per turn, a kill ends
// the program, a program that cannot start is named in the error, and a Bash task's file is
// streamed into the session until the tool's result or the program's end.

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/db/engine/database.hpp"
#include "daemon/db/sessions/sessions.hpp"
#include "protocol/server_message/binary_frame.hpp"
#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/process_scan.hpp"
#include "util/json/parser.hpp"

namespace wendro::daemon::process_test {
namespace {

using testing::WsClient;

const std::string kAuth = R"({"type":"auth","token":")" + kToken + R"(","client_name":"sdk test"})";
const std::string kAgent = std::string(WENDRO_TEST_BINARY_DIR) + "/fixtures/fake_agent";

std::string session_id_of(const std::string& reply) {
  auto doc = json::parse(reply);
  const json::Value* session = doc ? doc->find("session") : nullptr;
  const json::Value* id = session ? session->find("id") : nullptr;
  return id && id->is_string() ? id->as_string() : std::string();
}

class SdkSessionLive : public DaemonProcess {
 protected:
  void SetUp() override {
    DaemonProcess::SetUp();
    script_ = root_ / "agent-script";
    std::ofstream(script_) << "=hello err a warning\n=hello reply\n=hello exit 0\n=again reply\n=again exit 0\n"
                              "=hang out {\"type\":\"hanging\"}\n=hang hang\n";
    ::setenv("FAKE_AGENT_SCRIPT", script_.c_str(), 1);
    daemon_pid_ = start(0);
    ASSERT_TRUE(wait_for_log(0, "listening"));
    client_ = std::make_unique<WsClient>(port_);
    ASSERT_TRUE(client_->connected());
    client_->send_text(kAuth);
    ASSERT_TRUE(client_->next_of_type("auth_result"));
  }
  void TearDown() override {
    ::unsetenv("FAKE_AGENT_SCRIPT");
    DaemonProcess::TearDown();
  }

  // A new SDK session, attached and claimed by the client.
  std::string open(const std::string& provider, const std::string& extra = "", const std::string& command = kAgent) {
    client_->send_text(R"({"type":"new_session","working_dir":")" + root_.string() + R"(","mode":"sdk","provider":")" + provider +
                       R"(","command":")" + command + "\"" + extra + "}");
    auto created = client_->next_of_type("session_created");
    EXPECT_TRUE(created) << slurp(stderr_of(0));
    const auto id = created ? session_id_of(*created) : std::string();
    attach(id);
    client_->send_text(R"({"type":"claim_session","session_id":")" + id + R"(","reclaim_connection_ids":[],"force":false})");
    EXPECT_TRUE(client_->next_of_type("session_updated"));
    return id;
  }
  // A completed turn ends the connection's stream of the session; a client attaches again.
  void attach(const std::string& id) {
    const auto from = received_.size();
    client_->send_text(R"({"type":"attach","session_id":")" + id + R"("})");
    EXPECT_TRUE(seen(R"({"type":"attached","session_id":")" + id, 20s, from));
  }
  void send(const std::string& id, const std::string& input) {
    client_->send_text(R"({"type":"send_input","session_id":")" + id + R"(","input":")" + input + R"("})");
  }
  // What reaches the client (binary output payloads and text messages) until it holds `text`.
  bool seen(std::string_view text, std::chrono::milliseconds limit = 20s, std::size_t from = 0) {
    for (auto end = std::chrono::steady_clock::now() + limit; received_.find(text, from) == std::string::npos;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      auto event = client_->next(left);
      if (!event) continue;
      if (event->kind == testing::WsEvent::Kind::binary) {
        if (auto frame = decode_binary_frame(event->data))
          if (auto* out = std::get_if<BinaryFrame::Output>(&frame->v)) {
            received_ += out->payload + "\n";
            // Each of the agent's lines must arrive as a frame of its own, not run into the next.
            if (!json::parse(out->payload)) not_one_line_.push_back(out->payload);
          }
      } else if (event->kind == testing::WsEvent::Kind::text) {
        received_ += event->data + "\n";
      }
    }
    return true;
  }
  std::optional<std::string> stored_resume_id(const std::string& id) {
    auto store = db::open_database(data_dir() / "data.sqlite3");
    if (!store) return std::nullopt;
    auto ids = db::load_session_resume_ids(**store);
    if (!ids || !ids->contains(id)) return std::nullopt;
    return ids->at(id);
  }

  // How many threads the daemon runs now.
  std::size_t daemon_threads() const {
    std::error_code ec;
    auto tasks = std::filesystem::directory_iterator("/proc/" + std::to_string(daemon_pid_) + "/task", ec);
    return ec ? 0 : static_cast<std::size_t>(std::distance(tasks, std::filesystem::directory_iterator()));
  }

  // The daemon's threads by name ("name xN ..."), for the figures.
  std::string thread_names() const {
    std::map<std::string, int> names;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(daemon_pid_) + "/task", ec)) {
      std::string name;
      std::getline(std::ifstream(task.path() / "comm"), name);
      ++names[name];
    }
    std::string out;
    for (const auto& [name, n] : names) out += name + " x" + std::to_string(n) + " ";
    return out;
  }

  pid_t daemon_pid_ = 0;
  std::filesystem::path script_;
  std::unique_ptr<WsClient> client_;
  std::string received_;
  std::vector<std::string> not_one_line_;  // output frames that are not exactly one JSON value
};

TEST_F(SdkSessionLive, AClaudeTurnCompletesAndTheNextInputResumesIt) {
  const auto id = open("claude");
  send(id, "hello");
  ASSERT_TRUE(seen(R"("text":"echo: hello","type":"text"}],"role":"assistant"})")) << received_ << slurp(stderr_of(0));
  ASSERT_TRUE(seen(R"({"is_error":false,"result":"echo: hello","session_id":"conv-)")) << received_;
  EXPECT_EQ(not_one_line_, std::vector<std::string>{});
  EXPECT_TRUE(seen(R"({"type":"stderr","data":"a warning"})")) << received_;
  ASSERT_TRUE(seen(R"({"type":"session_completed","session_id":")" + id + R"(","exit_code":0})")) << received_;

  std::optional<std::string> conversation;
  test_support::eventually([&] { return (conversation = stored_resume_id(id)).has_value(); }, 30s);
  ASSERT_TRUE(conversation && conversation->starts_with("conv-"));

  attach(id);
  send(id, "again");
  EXPECT_TRUE(seen("\"--resume\",\"" + *conversation + "\"")) << received_;
  EXPECT_TRUE(seen("echo: again")) << received_;
}

TEST_F(SdkSessionLive, ALostConversationIsResetAndCodexRunsOneProcessPerTurn) {
  const auto lost = open("claude", R"(,"resume_id":"lost-7")");
  send(lost, "hello");
  EXPECT_TRUE(seen(R"({"type":"wendro_resume_reset","data":"No conversation found with session ID: lost-7"})")) << received_;
  EXPECT_TRUE(seen(R"("exit_code":1})")) << received_;

  const auto codex = open("codex");
  send(codex, "first");
  EXPECT_TRUE(seen(R"("type":"thread.started")")) << received_;
  EXPECT_TRUE(seen(R"({"exit_code":0,"success":true,"type":"wendro_result"})")) << received_;
  EXPECT_TRUE(seen(R"({"type":"session_completed","session_id":")" + codex)) << received_;
  attach(codex);
  send(codex, "second");
  EXPECT_TRUE(seen(R"("exec","resume","thread-)")) << received_;
  EXPECT_TRUE(seen("echo: second")) << received_;
}

TEST_F(SdkSessionLive, KillEndsTheProgramAndAMissingProgramIsNamed) {
  const std::string marker = "marker-" + Uuid::v4().to_string();
  const auto id = open("claude", R"(,"arguments":[")" + marker + R"("])");
  send(id, "hang");
  ASSERT_TRUE(seen(R"({"type":"hanging"})")) << received_;
  EXPECT_EQ(test_support::processes_naming(marker).size(), 1u);
  client_->send_text(R"({"type":"kill_session","session_id":")" + id + R"("})");
  EXPECT_TRUE(client_->next_of_type("session_killed"));
  EXPECT_TRUE(test_support::eventually([&] { return test_support::processes_naming(marker).empty(); }, 10s,
                                       "the agent to end with the kill"));

  const auto missing = open("claude", "", "/nonexistent/claude");
  send(missing, "hello");
  auto error = client_->next_of_type("error");
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("failed to spawn claude CLI (/nonexistent/claude). Is it installed and in PATH?"), std::string::npos)
      << *error;
}

TEST_F(SdkSessionLive, ABashTaskIsStreamedUntilItsResultOrTheProgramsEnd) {
  // The task files sit in <temporary folder>/<entry>/<agent session id>/tasks/: the fixture's own
  // folder is an entry of the temporary folder the daemon searches.
  const std::string agent = "s" + Uuid::v4().to_string();
  const auto task_file = [&](const std::string& task) { return (root_ / agent / "tasks" / (task + ".output")).string(); };
  const auto started = [&](const std::string& tool, const std::string& task) {
    return R"({"session_id":")" + agent + R"(","subtype":"task_started","task_id":")" + task +
           R"(","task_type":"local_bash","tool_use_id":")" + tool + R"(","type":"system"})";
  };
  std::ofstream(script_) << "=bash out " << started("toolu_a", "a1") << "\n"
                         << "=bash append " << task_file("a1") << " first line\n=bash sleep 2500\n"
                         << "=bash append " << task_file("a1") << " second line\n=bash sleep 2500\n"
                         << R"(=bash out {"message":{"content":[{"tool_use_id":"toolu_a","type":"tool_result"}],"role":"user"},"type":"user"})"
                         << "\n=bash sleep 300\n=bash append " << task_file("a1") << " after the result\n=bash sleep 2500\n"
                         << "=bash reply\n=bash exit 0\n"
                         << "=gone out " << started("toolu_b", "b1") << "\n"
                         << "=gone append " << task_file("b1") << " before the end\n=gone sleep 2500\n=gone exit 0\n";
  const auto id = open("claude");
  send(id, "bash");
  EXPECT_TRUE(seen(R"({"output":"first line\n","tool_use_id":"toolu_a","total_bytes":11,"type":"wendro_tool_output"})"))
      << received_;
  EXPECT_TRUE(seen(R"({"output":"first line\nsecond line\n","tool_use_id":"toolu_a","total_bytes":23,)")) << received_;
  ASSERT_TRUE(seen(R"({"type":"session_completed","session_id":")" + id)) << received_;
  EXPECT_EQ(received_.find("after the result"), std::string::npos) << "the follower outlived the tool's result";

  // A task the program never finished stops being followed when the program ends.
  attach(id);
  send(id, "gone");
  EXPECT_TRUE(seen(R"({"output":"before the end\n","tool_use_id":"toolu_b")")) << received_;
  const auto from = received_.size();
  ASSERT_TRUE(seen(R"({"type":"session_completed","session_id":")" + id, 20s, from)) << received_;
  attach(id);
  std::ofstream(task_file("b1"), std::ios::app) << "after the end\n";
  EXPECT_FALSE(seen("after the end", 3s)) << "the follower outlived the program";
}

// Sessions are served by tasks on the daemon's loop: five running agent programs and twenty
// open terminal sessions start no thread of their own (each program used to start four), and
// neither the session manager nor the host sampler keeps one.
TEST_F(SdkSessionLive, RunningAgentProgramsAndOpenTerminalsAddNoThreads) {
  const auto first = open("claude");
  send(first, "hello");  // whatever a first program starts is running now
  ASSERT_TRUE(seen(R"({"type":"session_completed","session_id":")" + first + R"(","exit_code":0})")) << received_;
  const std::size_t idle = daemon_threads();
  ASSERT_GT(idle, 0u);
  std::cerr << "idle: " << thread_names() << "\n";
  std::vector<std::string> sessions, markers;
  for (int i = 0; i < 5; ++i) {
    const std::string& marker = markers.emplace_back("running-" + std::to_string(i) + "-" + Uuid::v4().to_string());
    const auto id = open("claude", R"(,"arguments":[")" + marker + R"("])");
    const auto from = received_.size();
    send(id, "hang");
    ASSERT_TRUE(seen(R"({"type":"hanging"})", 20s, from)) << received_;
    ASSERT_EQ(test_support::processes_naming(marker).size(), 1u);
    sessions.push_back(id);
  }
  const std::size_t with_programs = daemon_threads();
  const bool closer_before = thread_names().find("wendro-fdclose") != std::string::npos;
  // Every client hears of every new session: the ids are told apart until twenty are open.
  std::set<std::string> terminals;
  for (int i = 0; i < 20; ++i)
    client_->send_text(R"({"type":"new_session","working_dir":")" + root_.string() + R"(","mode":"pty","command":"/bin/sh"})");
  while (terminals.size() < 20) {
    auto created = client_->next_of_type("session_created");
    ASSERT_TRUE(created) << slurp(stderr_of(0));
    terminals.insert(session_id_of(*created));
  }
  const std::size_t with_terminals = daemon_threads();
  std::cerr << "daemon threads: " << idle << " idle, " << with_programs << " with five agent programs running, "
            << with_terminals << " with twenty terminal sessions open too (" << thread_names() << ")\n";
  EXPECT_LE(with_programs, idle) << idle << " idle";
  // The first inotify watch that ends starts the process's one closer of such descriptors.
  const bool closer_now = thread_names().find("wendro-fdclose") != std::string::npos;
  const std::size_t closer = closer_now && !closer_before ? 1 : 0;
  EXPECT_LE(with_terminals, with_programs + closer) << with_programs << " before the terminals";
  EXPECT_EQ(thread_names().find("wendro-metrics"), std::string::npos) << "the host sampler is a task on the loop";
  sessions.insert(sessions.end(), terminals.begin(), terminals.end());
  for (const auto& id : sessions) client_->send_text(R"({"type":"kill_session","session_id":")" + id + R"("})");
  EXPECT_TRUE(test_support::eventually(
      [&] {
        for (const auto& marker : markers)
          if (!test_support::processes_naming(marker).empty()) return false;
        return true;
      },
      10s, "the programs to end with their sessions"));
}

}  // namespace
}  // namespace wendro::daemon::process_test
