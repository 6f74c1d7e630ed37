// Managing durable agents on a real daemon, driven over the WebSocket as the agent view drives
// it, with the fake agent as the Claude program: settings switch live or restart the program,
// a change during a reply waits for the next turn, a pin is refused without a cluster, a fresh
// start carries the agent's hand-off into the next prompt, the terminal UI takes the agent over
// and holds its messages back, deletion leaves a tombstone, and pasted files, attachments and
// attached context reads stay inside the agent's own folders.

#include <fstream>
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "daemon/db/agents/updates.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/db/engine/database.hpp"
#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/process_scan.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::process_test {
namespace {

using testing::WsClient;

// Has to be the first message on a connection; SetUp waits for its answer before a test sends
// anything else.
const std::string kAuth = R"({"type":"auth","token":")" + kToken + R"(","client_name":"agent manage test"})";
// One program stands in for all three providers, so a test can tell them apart only by the
// arguments they are started with and the lines they write.
const std::string kAgent = std::string(WENDRO_TEST_BINARY_DIR) + "/fixtures/fake_agent";

// A null pointer and a value that is not a string both give "", so the result of `find` can be
// passed in unchecked. A missing member therefore looks the same as an empty one.
std::string str(const json::Value* v) { return v && v->is_string() ? v->as_string() : std::string(); }
std::string type_of(const json::Value& v) { return str(v.find("type")); }
std::string agent_field(const json::Value& m, const char* name) { return m.find("agent") ? str(m.find("agent")->find(name)) : ""; }

// Fixture with one daemon and one client for each test. Every message read is appended to `seen_`,
// and tests address it by position: they note `seen_.size()` in `from`, send a request, then look
// for the answer from there on. Noting the position after sending, or reusing an old one, could
// match the answer to an earlier request.
class AgentManageLive : public DaemonProcess {
 protected:
  void SetUp() override {
    DaemonProcess::SetUp();
    // The workspaces folder is a top-level key and has to be written before the `[agents...]`
    // tables, since TOML would otherwise count it as part of the table above it. The stream is a
    // temporary, so the text is flushed before the daemon reads it.
    std::ofstream(config_, std::ios::app) << "agent_workspaces_dir = \"" << (root_ / "spaces").string() << "\"\n"
                                          << "\n[agents.claude]\nbin = \"" << kAgent << "\"\n[agents.codex]\nbin = \"" << kAgent
                                          << "\"\n[agents.opencode]\nbin = \"" << kAgent << "\"\n";
    script_ = root_ / "agent-script";
    // The message "slow" gets a pause before its reply. Tests use it to act while a reply is still
    // running.
    std::ofstream(script_) << "~slow sleep 1500\n~slow reply\n";
    ::setenv("FAKE_AGENT_SCRIPT", script_.c_str(), 1);
    ::setenv("WENDRO_TEST_AGENTS_AS_DAEMON", "1", 1);
    // Configuration, script and environment have to be in place by now: the daemon takes its
    // environment at the start and passes it on to the agents.
    daemon_ = start(0);
    ASSERT_TRUE(wait_for_log(0, "listening"));
    client_ = std::make_unique<WsClient>(port_);
    ASSERT_TRUE(client_->connected());
    client_->send_text(kAuth);
    ASSERT_TRUE(client_->next_of_type("auth_result"));
  }
  void TearDown() override {
    // The connection is closed before the daemon is stopped, and the variables are removed so that
    // a later test in the same process does not inherit them.
    client_.reset();
    ::unsetenv("FAKE_AGENT_SCRIPT");
    ::unsetenv("WENDRO_TEST_AGENTS_AS_DAEMON");
    DaemonProcess::TearDown();
  }

  // Looks through the messages already received from `from` on, then reads new ones until one
  // matches or the limit runs out. Messages that do not match are kept in `seen_` too, so a later
  // wait from the same position can still find them. The match is returned as a copy, because
  // `seen_` may be reallocated when it grows.
  std::optional<json::Value> wait(const std::function<bool(const json::Value&)>& want, std::size_t from = 0,
                                  std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    for (auto end = std::chrono::steady_clock::now() + limit;;) {
      for (std::size_t i = from; i < seen_.size(); ++i)
        if (want(seen_[i])) return seen_[i];
      // The messages up to here have been checked, so the next round looks at newly read ones
      // alone.
      from = seen_.size();
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      // A text that is not valid JSON is dropped. Without a message the loop goes round again and
      // ends at the time check.
      if (auto text = client_->next_text(left))
        if (auto v = json::parse(*text)) seen_.push_back(std::move(*v));
    }
  }
  // Also stops at an "error" message, so a refused request is reported at once rather than after
  // 30 seconds. A result does not yet mean success: callers compare its type as well.
  std::optional<json::Value> of_type(const std::string& type, std::size_t from) {
    return wait([&](const json::Value& v) { return type_of(v) == type || type_of(v) == "error"; }, from);
  }
  // The first append of the agent from `from` on whose line holds `text`: that line.
  std::optional<std::string> line_seen(const std::string& agent, std::string_view text, std::size_t from,
                                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::optional<std::string> found;
    // The match that `wait` returns is the whole message, which may hold several lines, so the
    // predicate puts the single line aside in `found`. On a timeout `found` stays empty.
    wait(
        [&](const json::Value& v) {
          if (type_of(v) != "agent_history" || agent_field(v, "id") != agent) return false;
          for (const auto& e : v.find("entries")->as_array())
            if (auto line = str(e.find("line")); line.find(text) != std::string::npos) {
              found = line;
              return true;
            }
          return false;
        },
        from, limit);
    return found;
  }
  // Looks at what has been received so far and reads nothing new. To show that a line did not
  // come, a test first waits for something later, such as the end of the turn, and then asks here.
  bool any_line(const std::string& agent, std::string_view text, std::size_t from) {
    for (std::size_t i = from; i < seen_.size(); ++i)
      if (type_of(seen_[i]) == "agent_history" && agent_field(seen_[i], "id") == agent)
        for (const auto& e : seen_[i].find("entries")->as_array())
          if (str(e.find("line")).find(text) != std::string::npos) return true;
    return false;
  }
  std::string dump() const {
    std::string out;
    // Each message is cut to 400 characters, which keeps the output of a failed test readable.
    for (const auto& v : seen_) out += json::to_compact(v).substr(0, 400) + "\n";
    return out;
  }

  // Makes a Claude agent in its own folder below `root_` and returns its id. A failure is recorded
  // but does not stop the test, and the id is then empty, so callers assert on it before going on.
  std::string create(const std::string& folder) {
    const auto from = seen_.size();
    client_->send_text(R"({"type":"create_agent","title":"","provider":"claude","workspace_kind":"dedicated","workspace_dir":")" +
                       (root_ / folder).string() + R"(","attachments":[]})");
    auto created = of_type("agent_created", from);
    EXPECT_TRUE(created && type_of(*created) == "agent_created") << (created ? json::to_compact(*created) : "nothing");
    return created ? agent_field(*created, "id") : std::string();
  }
  // `text` and `files` are put into the JSON as they are: the text must need no escaping, and the
  // files must be a complete JSON array.
  void send(const std::string& agent, const std::string& text, const std::string& files = "[]") {
    client_->send_text(R"({"type":"send_agent_message","agent_id":")" + agent + R"(","text":")" + text +
                       R"(","linked_notes":[],"files":)" + files + "}");
  }
  // A message and its reply; the agent's session once the reply is in. Each provider ends its
  // turn with its own line: claude "result", codex "turn.completed", opencode "wendro_result".
  std::string turn(const std::string& agent, const std::string& text, std::string_view end = R"("type":"result")") {
    // Taken before the message is sent, since the result line of an earlier turn is still in
    // `seen_` and would match.
    const auto from = seen_.size();
    send(agent, text);
    EXPECT_TRUE(line_seen(agent, end, from)) << dump() << slurp(stderr_of(0));
    return session_of(agent);
  }
  // Asks the daemon afresh rather than looking at earlier updates. An empty answer can mean that
  // the agent has no session, that it is not listed or that the request failed. Tests compare
  // session ids to tell whether the program was kept or replaced.
  std::string session_of(const std::string& agent) {
    const auto from = seen_.size();
    client_->send_text(R"({"type":"list_agents"})");
    auto list = of_type("agent_list", from);
    if (!list || type_of(*list) != "agent_list") return "";
    for (const auto& a : list->find("agents")->as_array())
      if (str(a.find("id")) == agent) return str(a.find("session_id"));
    return "";
  }
  // `members` are the inner members of the settings object without its braces, for example
  // `"model":"opus"`.
  std::string settings(const std::string& agent, const std::string& members) {
    return R"({"type":"update_agent_settings","agent_id":")" + agent + R"(","settings":{)" + members + "}}";
  }
  // The text of the first error from `from` on, or nothing after 20 seconds. Nothing compares
  // unequal to every expected text, so a refusal that does not come fails the check. The error is
  // not tied to a request, which makes a fresh `from` necessary for each one.
  std::optional<std::string> error_after(std::size_t from) {
    auto e = wait([](const json::Value& v) { return type_of(v) == "error"; }, from, std::chrono::seconds(20));
    if (!e) return std::nullopt;
    return str(e->find("message"));
  }

  // The path is `root_ / "agent-script"`; one test points a link at this file to show that it is
  // not written through.
  std::filesystem::path script_;
  std::unique_ptr<WsClient> client_;
  // Grows and is not shortened during a test, so positions noted earlier stay valid.
  std::vector<json::Value> seen_;
  pid_t daemon_ = 0;
};

TEST_F(AgentManageLive, ModelSwitchesLiveEffortRestartsAndAPinNeedsACluster) {
  const auto agent = create("a1");
  ASSERT_FALSE(agent.empty());
  // The session id from the first turn is the mark to compare with: the same id later means the
  // program was kept, another one that it was started again.
  const auto first = turn(agent, "hello");
  ASSERT_FALSE(first.empty());

  // A new model reaches the running program as a control request; the program stays.
  auto from = seen_.size();
  client_->send_text(settings(agent, R"("model":"opus","accept_agent_messages":true)"));
  ASSERT_TRUE(line_seen(agent, R"("received":"set_model")", from)) << dump();
  EXPECT_EQ(session_of(agent), first);

  // Only whether it takes agent messages: nothing to switch.
  from = seen_.size();
  // The model is sent again with its current value, so the only difference is the accept flag.
  client_->send_text(settings(agent, R"("model":"opus","accept_agent_messages":false)"));
  ASSERT_TRUE(wait([&](const json::Value& v) {
    return type_of(v) == "agent_updated" && v.find("agent")->find("accept_agent_messages")->as_bool() == false;
  }, from));
  EXPECT_EQ(session_of(agent), first);

  // An effort change restarts the program; with no reply running nothing is closed.
  from = seen_.size();
  client_->send_text(settings(agent, R"("model":"opus","effort":"high","accept_agent_messages":true)"));
  // Updates that still carry the old session, or none, are passed over. The wait ends when the new
  // effort and a new session appear together, which shows that the program has been replaced.
  ASSERT_TRUE(wait([&](const json::Value& v) {
    return type_of(v) == "agent_updated" && agent_field(v, "effort") == "high" && !agent_field(v, "session_id").empty() &&
           agent_field(v, "session_id") != first;
  }, from)) << dump();
  // The line would tell of a reply cut short by the change; no reply was running here.
  EXPECT_FALSE(any_line(agent, "Chat settings changed", from));
  const auto second = turn(agent, "again");
  EXPECT_NE(second, first);

  // A pin, and an effort the provider does not know, change nothing.
  from = seen_.size();
  client_->send_text(settings(agent, R"("pinned_node_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","accept_agent_messages":true)"));
  EXPECT_EQ(error_after(from), "A workspace node pin requires a cluster.");
  from = seen_.size();
  client_->send_text(settings(agent, R"("effort":"huge","accept_agent_messages":true)"));
  EXPECT_EQ(error_after(from), "unknown effort 'huge' for claude (expected low, medium, high, xhigh, max)");
  // Still the session from after the effort change, so neither refused request has restarted the
  // program.
  EXPECT_EQ(session_of(agent), second);
}

// Three session ids tell the story: the first attachment replaces `first` by `second`, another
// attachment keeps `second`, and removing everything gives `third`.
TEST_F(AgentManageLive, TheFirstAttachmentAndTheLastRemovalRestartARunningAgent) {
  const auto agent = create("ctx");
  ASSERT_FALSE(agent.empty());
  const auto first = turn(agent, "hello");
  ASSERT_FALSE(first.empty());
  const auto folder = root_ / "context-folder";
  std::filesystem::create_directories(folder);
  // Creates a folder, attaches it and returns the reply, which may also be an error. Each call
  // takes its own position, so the second does not find the reply to the first.
  auto attach = [&](const std::string& name) {
    std::filesystem::create_directories(folder / name);
    const auto from = seen_.size();
    client_->send_text(R"({"type":"add_agent_attachments","agent_id":")" + agent + R"(","items":[{"path":")" +
                       (folder / name).string() + R"(","kind":"dir"}]})");
    return of_type("agent_attachment_statuses", from);
  };
  ASSERT_TRUE(attach("one")) << dump();
  // Read directly after the reply, without waiting, so the restart has to be complete by the time
  // the statuses arrive.
  const auto second = session_of(agent);
  EXPECT_FALSE(second.empty());
  EXPECT_NE(second, first) << "the first attachment starts the agent again";
  auto statuses = attach("two");
  ASSERT_TRUE(statuses) << dump();
  EXPECT_EQ(session_of(agent), second) << "a further one does not";

  // The last reply lists the attachments the agent has now, "one" as well as "two". Their ids are
  // joined as quoted strings with commas, so one request removes them all and leaves the agent
  // with none.
  std::string ids;
  for (const auto& st : statuses->find("statuses")->as_array())
    ids += (ids.empty() ? "\"" : ",\"") + str(st.find("attachment")->find("id")) + "\"";
  const auto from = seen_.size();
  client_->send_text(R"({"type":"remove_agent_attachments","agent_id":")" + agent + R"(","attachment_ids":[)" + ids + "]}");
  ASSERT_TRUE(of_type("agent_attachment_statuses", from)) << dump();
  const auto third = session_of(agent);
  EXPECT_FALSE(third.empty());
  EXPECT_NE(third, second) << "removing the last one starts it again";
  // The restarted program has to be able to answer, not just to have a session id.
  EXPECT_FALSE(turn(agent, "still there").empty());
}

TEST_F(AgentManageLive, AChangeDuringAReplyWaitsForTheNextTurn) {
  const auto agent = create("a2");
  ASSERT_FALSE(agent.empty());
  const auto session = turn(agent, "hello");
  auto from = seen_.size();
  send(agent, "slow");
  // The agent's history now holds the message, so the settings change below arrives while the slow
  // reply is running.
  ASSERT_TRUE(line_seen(agent, R"("type":"wendro_user")", from));
  client_->send_text(settings(agent, R"("model":"sonnet","accept_agent_messages":true)"));
  // The new model is saved and announced at once; just passing it to the program is put off.
  ASSERT_TRUE(wait([&](const json::Value& v) { return type_of(v) == "agent_updated" && agent_field(v, "model") == "sonnet"; }, from))
      << dump();
  ASSERT_TRUE(line_seen(agent, R"("type":"result")", from));
  // The reply ran with the settings it started with: no switch and no restart during it.
  EXPECT_FALSE(any_line(agent, R"("received":"set_model")", from));
  EXPECT_FALSE(any_line(agent, "Chat settings changed", from));

  from = seen_.size();
  send(agent, "next");
  // The change held back is handed over with the next turn, as a live switch: the session at the
  // end is still the one from the start.
  ASSERT_TRUE(line_seen(agent, R"("received":"set_model")", from)) << dump();
  ASSERT_TRUE(line_seen(agent, R"("type":"result")", from));
  EXPECT_EQ(session_of(agent), session);
}

TEST_F(AgentManageLive, AFreshStartCarriesTheHandoffIntoTheNextPrompt) {
  const auto agent = create("a3");
  ASSERT_FALSE(agent.empty());
  const auto session = turn(agent, "hello");

  // Not while a reply runs.
  auto from = seen_.size();
  send(agent, "slow");
  ASSERT_TRUE(line_seen(agent, R"("type":"wendro_user")", from));
  client_->send_text(R"({"type":"start_fresh_agent","agent_id":")" + agent + R"(","handoff":true})");
  EXPECT_EQ(error_after(from), "the reply is still running");
  // The slow reply has to be over before the next attempt, which would be refused in the same way
  // otherwise.
  ASSERT_TRUE(line_seen(agent, R"("type":"result")", from));

  from = seen_.size();
  client_->send_text(R"({"type":"start_fresh_agent","agent_id":")" + agent + R"(","handoff":true})");
  // With a hand-off wanted, the agent is first asked for a summary, and that request is marked in
  // its history. The fresh start itself follows after the answer.
  auto prompt = line_seen(agent, R"("context_handoff":true)", from);
  ASSERT_TRUE(prompt) << dump();
  EXPECT_NE(prompt->find("This conversation has grown long"), std::string::npos);
  auto marker = line_seen(agent, R"("type":"wendro_fresh_start")", from);
  ASSERT_TRUE(marker) << dump() << slurp(stderr_of(0));
  // The checks compare the text of the line and not parsed members, so they also fix the order:
  // "at" comes first and the hand-off follows directly after another member.
  EXPECT_TRUE(marker->starts_with(R"({"at":)")) << *marker;
  // The fake agent answers by repeating its prompt after "echo: ", so the hand-off it gives is the
  // very request for one.
  EXPECT_NE(marker->find(R"(,"handoff":"echo: )"), std::string::npos) << *marker;
  EXPECT_NE(marker->find("This conversation has grown long"), std::string::npos) << *marker;
  // The old conversation is closed and no new one is open yet; it comes with the next message.
  EXPECT_TRUE(session_of(agent).empty());

  // The next turn opens a new conversation whose prompt begins with the hand-off.
  from = seen_.size();
  send(agent, "continue");
  auto reply = line_seen(agent, R"("type":"result")", from);
  ASSERT_TRUE(reply);
  // The echo shows what the program was sent. The `\n` stands in a raw string, so it is the
  // backslash and letter of the JSON text and not a line break.
  EXPECT_NE(reply->find(R"("result":"echo: <wendro-handoff>\nThis agent was restarted in a fresh conversation)"), std::string::npos)
      << *reply;
  EXPECT_NE(session_of(agent), session);

  // Without a hand-off the marker has none, and the next prompt carries nothing before it.
  from = seen_.size();
  client_->send_text(R"({"type":"start_fresh_agent","agent_id":")" + agent + R"(","handoff":false})");
  auto plain = line_seen(agent, R"("type":"wendro_fresh_start")", from);
  ASSERT_TRUE(plain);
  // No answer from the agent is needed here, so the marker is written with null in place of a
  // summary.
  EXPECT_NE(plain->find(R"("handoff":null)"), std::string::npos) << *plain;
}

TEST_F(AgentManageLive, TheTerminalUiTakesTheAgentOverAndDeletionLeavesATombstone) {
  const auto agent = create("a4");
  ASSERT_FALSE(agent.empty());
  turn(agent, "hello");

  auto from = seen_.size();
  client_->send_text(R"({"type":"open_agent_in_tui","agent_id":")" + agent + R"(","cols":100,"rows":30})");
  auto opened = of_type("agent_tui_opened", from);
  ASSERT_TRUE(opened && type_of(*opened) == "agent_tui_opened") << dump();
  EXPECT_EQ(str(opened->find("agent_id")), agent);
  const auto* session = opened->find("session");
  const auto tui = str(session->find("id"));
  ASSERT_EQ(session->find("tags")->as_array().size(), 1u);
  // The tag ties the terminal session to its agent.
  EXPECT_EQ(str(&session->find("tags")->as_array()[0]), "chat-tui:" + agent);
  EXPECT_EQ(str(session->find("mode")), "pty");
  auto marker = line_seen(agent, R"("type":"wendro_tui")", from);
  ASSERT_TRUE(marker);
  EXPECT_NE(marker->find(R"("conversation_id":")"), std::string::npos) << *marker;
  // The terminal runs the program resuming the agent's conversation; the headless runtime is gone.
  EXPECT_TRUE(session_of(agent).empty());
  // The reply can come before the program in the terminal is running, so the process list is
  // polled. Looking for both the program name and `--resume` tells it from an agent started
  // without a conversation to resume.
  EXPECT_TRUE(test_support::eventually(
      [&] {
        return !test_support::processes_where([&](const std::filesystem::path& proc) {
                  const auto cmdline = test_support::read_cmdline(proc / "cmdline");
                  return cmdline.find("fake_agent") != std::string::npos && cmdline.find("--resume") != std::string::npos;
                }).empty();
      },
      std::chrono::seconds(5), "the resuming program in the terminal"));

  from = seen_.size();
  send(agent, "hi");
  // While the terminal has the conversation, a message from the chat is refused with an error and
  // not queued.
  EXPECT_EQ(error_after(from), "This agent is open in a TUI terminal. Close that terminal to continue here.");
  // A second open answers the same terminal.
  from = seen_.size();
  client_->send_text(R"({"type":"open_agent_in_tui","agent_id":")" + agent + R"("})");
  auto again = of_type("agent_tui_opened", from);
  ASSERT_TRUE(again && again->find("session"));
  // The same session id means that no second terminal was started on the conversation. The size
  // was left out this time, and the request is still accepted.
  EXPECT_EQ(str(again->find("session")->find("id")), tui);

  from = seen_.size();
  // The terminal is still open here, so this also covers deleting an agent that is in use.
  client_->send_text(R"({"type":"delete_agent","agent_id":")" + agent + R"("})");
  auto deleted = of_type("agent_deleted", from);
  ASSERT_TRUE(deleted && type_of(*deleted) == "agent_deleted") << dump();
  EXPECT_EQ(str(deleted->find("agent_id")), agent);
  // The database file is read directly, beside the running daemon, because a deleted agent can no
  // longer be asked for through the client.
  auto store = db::open_database(data_dir() / "data.sqlite3");
  ASSERT_TRUE(store) << store.error().to_string();
  // A failed read counts as not deleted, so it fails the check rather than passing unnoticed.
  EXPECT_EQ(db::is_agent_deleted(**store, agent).value_or(false), true);
  auto row = db::load_agent(**store, agent);
  // Two levels are checked: the outer value says that the read worked, the inner one that there is
  // no row for the agent any more.
  ASSERT_TRUE(row);
  EXPECT_FALSE(*row);
}

TEST_F(AgentManageLive, PastedFilesAttachmentsAndContextReadsStayInsideTheAgentsFolders) {
  const auto agent = create("a5");
  const auto other = create("a6");
  ASSERT_FALSE(agent.empty());
  ASSERT_FALSE(other.empty());

  // Two uploads, one named to climb out of the workspace.
  const std::string up1 = "67e55044-10b1-426f-9247-bb680e5fe0c1", up2 = "67e55044-10b1-426f-9247-bb680e5fe0c2";
  for (const auto& id : {up1, up2}) {
    const auto from = seen_.size();
    // Each upload is complete in a single chunk: it starts at offset 0 and is marked as the last.
    // The doubled braces are how fmt writes a single one.
    client_->send_text(fmt::format(R"({{"type":"stage_upload_chunk","request_id":"r","upload_id":"{}","offset":0,"data":"aGVsbG8=","last":true}})", id));
    ASSERT_TRUE(of_type("upload_chunk_staged", from)) << dump();
  }
  auto from = seen_.size();
  // The two names are treated differently: the climbing one keeps just its last part,
  // "escape.txt", while "notes/a.md" keeps its folder.
  send(agent, "look", fmt::format(R"([{{"name":"../../../escape.txt","upload_id":"{}"}},{{"name":"notes/a.md","upload_id":"{}"}}])", up1, up2));
  auto user = line_seen(agent, R"("type":"wendro_user")", from);
  ASSERT_TRUE(user) << dump();
  // Files sent with a message go into a folder of this agent below the workspace, so agents
  // sharing a workspace do not overwrite each other's files.
  const auto files = root_ / "a5/attachments/chats" / agent;
  EXPECT_TRUE(std::filesystem::exists(files / "escape.txt"));
  EXPECT_TRUE(std::filesystem::exists(files / "notes/a.md"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "escape.txt"));
  // The history stores the path relative to the workspace, not the absolute one.
  EXPECT_NE(user->find(R"("path":"attachments/chats/)" + agent + R"(/escape.txt")"), std::string::npos) << *user;
  auto reply = line_seen(agent, R"("type":"result")", from);
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->find("Files attached to this message"), std::string::npos) << *reply;
  // The echoed prompt shows how files are presented to the agent: a file within a folder is listed
  // by its top folder, with the number of files and their total size.
  EXPECT_NE(reply->find("- #2 notes/ (folder, 1 file, 5 bytes)"), std::string::npos) << *reply;

  // An upload that is not staged refuses the message.
  from = seen_.size();
  // This id was not staged above. The error names the file by the name given in the message, which
  // is what the user knows.
  send(agent, "again", R"([{"name":"x","upload_id":"67e55044-10b1-426f-9247-bb680e5fe0c9"}])");
  EXPECT_EQ(error_after(from), "x: the uploaded file is no longer on this node; attach it again");

  // Attachments: the other agent's folder is not this agent's context.
  const auto mine = root_ / "mine";
  const auto theirs = root_ / "theirs";
  std::filesystem::create_directories(mine);
  std::filesystem::create_directories(theirs);
  std::ofstream(mine / "a.txt") << "alpha";
  std::ofstream(theirs / "b.txt") << "beta";
  // One byte more than the limit of 1 MiB: 1024 * 1024 is 1048576.
  std::ofstream(mine / "big.txt") << std::string(1'048'577, 'x');
  std::string their_id;
  // Each agent gets one folder, and each reply lists one attachment, so attachments are kept per
  // agent. The id of the other agent's attachment is put aside for the removal below.
  for (const auto& [who, folder] : {std::pair{agent, mine}, std::pair{other, theirs}}) {
    from = seen_.size();
    client_->send_text(R"({"type":"add_agent_attachments","agent_id":")" + who + R"(","items":[{"path":")" + folder.string() +
                       R"(","kind":"dir"}]})");
    auto statuses = of_type("agent_attachment_statuses", from);
    ASSERT_TRUE(statuses && type_of(*statuses) == "agent_attachment_statuses") << dump();
    ASSERT_EQ(statuses->find("statuses")->as_array().size(), 1u);
    const auto& status = statuses->find("statuses")->as_array()[0];
    EXPECT_EQ(str(status.find("availability")), "local");
    if (who == other) their_id = str(status.find("attachment")->find("id"));
  }
  // Puts every outcome into one string that can be compared: the content, an error text after "!",
  // or "nothing" when no answer came.
  auto read = [&](const std::string& path) -> std::string {
    const auto at = seen_.size();
    client_->send_text(R"({"type":"read_agent_context_file","agent_id":")" + agent + R"(","path":")" + path + R"("})");
    auto r = of_type("agent_context_file", at);
    if (!r) return "nothing";
    return type_of(*r) == "error" ? "!" + str(r->find("message")) : str(r->find("content"));
  };
  EXPECT_EQ(read((mine / "a.txt").string()), "alpha");
  EXPECT_EQ(read((theirs / "b.txt").string()), "!" + (theirs / "b.txt").string() + " is not part of this agent's attached context");
  // The path begins with the attached folder but leads out of it again. Comparing the beginning of
  // the text would let it through, so the path has to be resolved first. The error repeats the
  // path as it was asked for.
  EXPECT_EQ(read((mine / "../theirs/b.txt").string()),
            "!" + (mine / "../theirs/b.txt").string() + " is not part of this agent's attached context");
  EXPECT_EQ(read((mine / "big.txt").string()), "!" + (mine / "big.txt").string() + " is too large (1048577 bytes; max 1048576)");

  // Removing the other agent's attachment id through this agent changes neither.
  from = seen_.size();
  // An id that is not among this agent's attachments is passed over without an error. The reply is
  // the usual list, still with the agent's one attachment.
  client_->send_text(R"({"type":"remove_agent_attachments","agent_id":")" + agent + R"(","attachment_ids":[")" + their_id + R"("]})");
  auto kept = of_type("agent_attachment_statuses", from);
  ASSERT_TRUE(kept && type_of(*kept) == "agent_attachment_statuses");
  EXPECT_EQ(kept->find("statuses")->as_array().size(), 1u);
  // Naming the other attachment has not made its folder readable for this agent either.
  EXPECT_EQ(read((theirs / "b.txt").string()), "!" + (theirs / "b.txt").string() + " is not part of this agent's attached context");
  EXPECT_EQ(read((mine / "a.txt").string()), "alpha");
}

TEST_F(AgentManageLive, WorkspacesReadMarksAndWorkspaceInstructions) {
  // A named workspace: saved, listed, deleted (kept as a removed record, listed no more).
  auto from = seen_.size();
  // A name of spaces counts as empty.
  client_->send_text(R"({"type":"save_agent_workspace","name":"  ","node_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","dir":"/w"})");
  EXPECT_EQ(error_after(from), "workspace name cannot be empty");
  from = seen_.size();
  client_->send_text(R"({"type":"save_agent_workspace","name":"research","node_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","dir":"/w"})");
  auto saved = of_type("agent_workspace_saved", from);
  ASSERT_TRUE(saved && type_of(*saved) == "agent_workspace_saved") << dump();
  const auto id = str(saved->find("workspace")->find("id"));
  from = seen_.size();
  client_->send_text(R"({"type":"list_agent_workspaces"})");
  auto list = of_type("agent_workspace_list", from);
  ASSERT_TRUE(list && type_of(*list) == "agent_workspace_list") << dump();
  ASSERT_EQ(list->find("workspaces")->as_array().size(), 1u);
  EXPECT_EQ(str(list->find("workspaces")->as_array()[0].find("name")), "research");
  from = seen_.size();
  client_->send_text(R"({"type":"delete_agent_workspace","id":")" + id + R"("})");
  // Deletion is answered with the same message type as saving; the `removed` member tells the two
  // apart.
  auto deleted = of_type("agent_workspace_saved", from);
  ASSERT_TRUE(deleted && deleted->find("workspace"));
  EXPECT_TRUE(deleted->find("workspace")->find("removed")->as_bool());
  from = seen_.size();
  client_->send_text(R"({"type":"list_agent_workspaces"})");
  list = of_type("agent_workspace_list", from);
  ASSERT_TRUE(list && list->find("workspaces"));
  EXPECT_TRUE(list->find("workspaces")->as_array().empty());

  // Read marks: stored, announced, listed by key; a later mark of a key wins.
  from = seen_.size();
  // Key "b" comes twice in one request. Its last fingerprint, "3", is kept, and the list is
  // ordered by key, so two entries come back with "a" first.
  client_->send_text(R"({"type":"set_read_marks","marks":[{"key":"b","fingerprint":"1"},{"key":"a","fingerprint":"2"},{"key":"b","fingerprint":"3"}]})");
  ASSERT_TRUE(of_type("read_marks_changed", from)) << dump();
  from = seen_.size();
  client_->send_text(R"({"type":"list_read_marks"})");
  auto marks = of_type("read_mark_list", from);
  ASSERT_TRUE(marks && type_of(*marks) == "read_mark_list") << dump();
  const auto& m = marks->find("marks")->as_array();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(str(m[0].find("key")), "a");
  EXPECT_EQ(str(m[1].find("fingerprint")), "3");

  // Workspace instructions of an agent's own folder, never through a link.
  const auto agent = create("a7");
  ASSERT_FALSE(agent.empty());
  from = seen_.size();
  client_->send_text(R"({"type":"set_agent_workspace_instructions","agent_id":")" + agent + R"(","content":"be brief"})");
  auto set = of_type("agent_workspace_instructions", from);
  ASSERT_TRUE(set && type_of(*set) == "agent_workspace_instructions") << dump();
  EXPECT_EQ(slurp(root_ / "a7/.wendro/instructions.md"), "be brief");
  from = seen_.size();
  client_->send_text(R"({"type":"get_agent_workspace_instructions","agent_id":")" + agent + R"("})");
  auto got = of_type("agent_workspace_instructions", from);
  ASSERT_TRUE(got);
  EXPECT_EQ(str(got->find("content")), "be brief");
  // The file has to go first, since a link cannot be created where something already exists.
  std::filesystem::remove(root_ / "a7/.wendro/instructions.md");
  // The link points at the agent script. Were it followed, "overwritten" would replace the script,
  // which is why the script's content is compared afterwards.
  std::filesystem::create_symlink(root_ / "agent-script", root_ / "a7/.wendro/instructions.md");
  from = seen_.size();
  client_->send_text(R"({"type":"set_agent_workspace_instructions","agent_id":")" + agent + R"(","content":"overwritten"})");
  EXPECT_EQ(error_after(from), "failed to write " + (root_ / "a7/.wendro/instructions.md").string() + ": it is a symbolic link");
  EXPECT_EQ(slurp(root_ / "agent-script"), "~slow sleep 1500\n~slow reply\n");
  from = seen_.size();
  // One byte above the limit: 256 * 1024 is 262144. The link is still in place, and yet the error
  // is about the size, so the size is checked before the file is looked at.
  client_->send_text(R"({"type":"set_agent_workspace_instructions","agent_id":")" + agent + R"(","content":")" +
                     std::string(262'145, 'x') + R"("})");
  EXPECT_EQ(error_after(from), "Workspace instructions are limited to 256 KiB.");

  // Renaming the folder: it moves next to itself, the agent follows, a taken name is refused.
  std::filesystem::create_directories(root_ / "taken");
  from = seen_.size();
  client_->send_text(R"({"type":"rename_agent_workspace","agent_id":")" + agent + R"(","name":"taken"})");
  EXPECT_EQ(error_after(from), "A folder named taken already exists next to this workspace.");
  from = seen_.size();
  client_->send_text(R"({"type":"rename_agent_workspace","agent_id":")" + agent + R"(","name":"../up"})");
  EXPECT_EQ(error_after(from), "workspace name may only use lowercase letters, digits and single hyphens");
  from = seen_.size();
  client_->send_text(R"({"type":"rename_agent_workspace","agent_id":")" + agent + R"(","name":"renamed"})");
  // The announced folder has to be the full new path, so an update sent for another reason does
  // not end the wait.
  auto moved = wait([&](const json::Value& v) { return type_of(v) == "agent_updated" && agent_field(v, "workspace_dir") == (root_ / "renamed").string(); }, from);
  ASSERT_TRUE(moved) << dump();
  EXPECT_TRUE(std::filesystem::exists(root_ / "renamed/.wendro"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "a7"));
  // A turn after the move shows that the agent's program can still run from the new path.
  turn(agent, "in the new folder");

  // Another agent moves into that folder; a folder with a generated name must be named first.
  const auto other = create("chat-1a2b3c4d");
  ASSERT_FALSE(other.empty());
  from = seen_.size();
  client_->send_text(R"({"type":"move_agent_to_workspace","agent_id":")" + agent + R"(","target":{"kind":"with_agent","agent_id":")" +
                     other + R"("}})");
  EXPECT_EQ(error_after(from), "Name this workspace first (Rename workspace), then move agents into it.");
  from = seen_.size();
  client_->send_text(R"({"type":"move_agent_to_workspace","agent_id":")" + other + R"(","target":{"kind":"with_agent","agent_id":")" +
                     agent + R"("}})");
  // The wait also compares the agent id, because the first agent already has this folder and an
  // update about it would match otherwise.
  ASSERT_TRUE(wait([&](const json::Value& v) {
    return type_of(v) == "agent_updated" && agent_field(v, "id") == other && agent_field(v, "workspace_dir") == (root_ / "renamed").string();
  }, from)) << dump();
  turn(other, "moved in");

  // A new named workspace is made below the node's workspaces folder; its name is taken once.
  from = seen_.size();
  client_->send_text(R"({"type":"create_agent_workspace","name":"docs-team"})");
  auto made = of_type("agent_workspace_saved", from);
  ASSERT_TRUE(made && type_of(*made) == "agent_workspace_saved") << dump();
  // The path comes from `agent_workspaces_dir`, which SetUp writes into the configuration.
  EXPECT_EQ(str(made->find("workspace")->find("dir")), (root_ / "spaces/docs-team").string());
  EXPECT_TRUE(std::filesystem::exists(root_ / "spaces/docs-team/.wendro/instructions.md"));
  from = seen_.size();
  client_->send_text(R"({"type":"create_agent_workspace","name":"docs-team"})");
  EXPECT_EQ(error_after(from), "A workspace named docs-team already exists.");
  from = seen_.size();
  client_->send_text(R"({"type":"create_agent_workspace","name":"../escape"})");
  EXPECT_EQ(error_after(from), "workspace name may only use lowercase letters, digits and single hyphens");
  // Where "../escape" would lead from the workspaces folder, so nothing was created before the
  // name was refused.
  EXPECT_FALSE(std::filesystem::exists(root_ / "escape"));
}

// Makes missing parent folders and replaces a file that exists. The stream closes at the end of
// the statement, so the text can be read by the daemon right after the call.
void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Relocating an agent's own folder: refusals before anything changes, a move into a new place
// (the named workspace record follows), then adopting a folder that holds files.
TEST_F(AgentManageLive, RelocatingAWorkspaceMovesOrAdoptsIt) {
  const auto agent = create("r1");
  ASSERT_FALSE(agent.empty());
  write_file(root_ / "r1/keep.txt", "kept");
  write_file(root_ / "a-file", "x");
  // Just sends the request. Callers wait for an error or an update themselves, since both outcomes
  // are tested.
  auto relocate = [&](const std::string& dir, bool copy = false) {
    client_->send_text(R"({"type":"relocate_agent_workspace","agent_id":")" + agent + R"(","dir":")" + dir +
                       R"(","copy_settings":)" + (copy ? "true" : "false") + "}");
  };
  // Each case is refused for its own reason. In the last one the parent is missing: the target
  // itself may be new, as "moved" below, but the folder holding it has to exist.
  const std::pair<std::string, std::string> refusals[] = {
      {"relative/dir", "the workspace folder must be an absolute path"},
      {"/", "an agent workspace cannot be a filesystem root"},
      {(root_ / "r1/inner").string(), "The new folder cannot be inside the workspace, or contain it."},
      {(root_ / "a-file").string(), (root_ / "a-file").string() + " is a file, not a folder."},
      {(root_ / "no-parent/x").string(), "The folder " + (root_ / "no-parent").string() + " does not exist."},
  };
  for (const auto& [dir, want] : refusals) {
    const auto from = seen_.size();
    relocate(dir);
    EXPECT_EQ(error_after(from), want) << dir;
  }
  // The refused requests have left the workspace where it was, with its content.
  EXPECT_TRUE(std::filesystem::exists(root_ / "r1/keep.txt"));

  auto from = seen_.size();
  // The record names the same folder as the agent. It has to be saved before the move for the test
  // to show that it follows.
  client_->send_text(R"({"type":"save_agent_workspace","name":"r1","node_id":")" + Uuid::v4().to_string() + R"(","dir":")" +
                     (root_ / "r1").string() + R"("})");
  ASSERT_TRUE(of_type("agent_workspace_saved", from));
  from = seen_.size();
  // The path ends in a slash, and the agent's folder is expected without one, so the path is
  // brought into a plain form.
  relocate((root_ / "moved/").string());
  ASSERT_TRUE(wait([&](const json::Value& v) {
    return type_of(v) == "agent_updated" && agent_field(v, "workspace_dir") == (root_ / "moved").string();
  }, from)) << dump();
  EXPECT_EQ(slurp(root_ / "moved/keep.txt"), "kept");
  EXPECT_FALSE(std::filesystem::exists(root_ / "r1"));
  from = seen_.size();
  client_->send_text(R"({"type":"list_agent_workspaces"})");
  auto listed = of_type("agent_workspace_list", from);
  ASSERT_TRUE(listed) << dump();
  EXPECT_NE(json::to_compact(*listed).find(R"("dir":")" + (root_ / "moved").string() + R"(")"), std::string::npos) << dump();
  // The record takes both the new path and the new folder's name: "r1" has become "moved".
  EXPECT_NE(json::to_compact(*listed).find(R"("name":"moved")"), std::string::npos) << dump();

  // A folder that holds files is adopted: nothing moves, and the instructions come along.
  write_file(root_ / "moved/.wendro/instructions.md", "mine");
  write_file(root_ / "busy/theirs.txt", "theirs");
  write_file(root_ / "busy/.wendro/instructions.md", "theirs");
  from = seen_.size();
  relocate((root_ / "busy").string(), true);
  ASSERT_TRUE(wait([&](const json::Value& v) {
    return type_of(v) == "agent_updated" && agent_field(v, "workspace_dir") == (root_ / "busy").string();
  }, from)) << dump();
  EXPECT_EQ(slurp(root_ / "busy/.wendro/instructions.md"), "mine");
  // In contrast to the move above, the old folder stays where it is with its files.
  EXPECT_TRUE(std::filesystem::exists(root_ / "moved/keep.txt"));
  EXPECT_TRUE(std::filesystem::exists(root_ / "busy/CLAUDE.md"));
  // Waits for a saved record whose name and folder agree, for example "busy" at `root_ / "busy"`.
  // The position is passed in because the record may be announced before the agent's update, and
  // then it is already in `seen_`.
  auto saved_as = [&](const std::string& name, std::size_t since) {
    return wait([&](const json::Value& v) {
      if (type_of(v) != "agent_workspace_saved") return false;
      const auto* w = v.find("workspace");
      return str(w->find("name")) == name && str(w->find("dir")) == (root_ / name).string();
    }, since);
  };
  EXPECT_TRUE(saved_as("busy", from)) << dump();
  turn(agent, "in the adopted folder");

  // Renaming the folder takes its workspace record along.
  from = seen_.size();
  client_->send_text(R"({"type":"rename_agent_workspace","agent_id":")" + agent + R"(","name":"busy-two"})");
  EXPECT_TRUE(saved_as("busy-two", from)) << dump();
  // The folder is moved with what it held before the agent adopted it.
  EXPECT_TRUE(std::filesystem::exists(root_ / "busy-two/theirs.txt"));
}

TEST_F(AgentManageLive, AgentDocumentsVariablesAndTools) {
  auto from = seen_.size();
  client_->send_text(R"({"type":"save_agent_doc","doc":{"id":"11f70d0c-0a9e-4d0c-a9e4-d0ca9e4d0ca9","scope":{"kind":"user"},"shared":"be kind","targets":[{"key":"claude","mode":"shared","content":"","enabled":true,"applies_to":{}}],"created_at":"2020-01-01T00:00:00Z","updated_at":"2020-01-01T00:00:00Z"}})");
  // `of_type` would not stop at "agent_doc_error", so a refused document would show up only after
  // the whole time limit. This wait names all three possible answers.
  auto saved = wait([](const json::Value& v) { return type_of(v) == "agent_doc_saved" || type_of(v) == "agent_doc_error" || type_of(v) == "error"; }, from);
  ASSERT_TRUE(saved && type_of(*saved) == "agent_doc_saved") << dump();
  // The daemon does not take over the creation time the client sends for a new document.
  EXPECT_NE(str(saved->find("doc")->find("created_at")), "2020-01-01T00:00:00Z");
  from = seen_.size();
  client_->send_text(R"({"type":"list_agent_docs"})");
  auto docs = of_type("agent_docs", from);
  ASSERT_TRUE(docs && type_of(*docs) == "agent_docs") << dump();
  EXPECT_EQ(docs->find("docs")->as_array().size(), 1u);
  from = seen_.size();
  // "Bad" breaks the naming rule by its capital letter. The refusal comes as "agent_doc_error" and
  // not as a plain "error".
  client_->send_text(R"({"type":"save_agent_vars","vars":{"defaults":{"Bad":"x"},"nodes":{},"title_instructions":"","project_title_instructions":{},"updated_at":"2020-01-01T00:00:00Z"}})");
  auto refused = wait([](const json::Value& v) { return type_of(v) == "agent_doc_error" || type_of(v) == "error"; }, from);
  ASSERT_TRUE(refused && type_of(*refused) == "agent_doc_error") << dump();
  EXPECT_EQ(str(refused->find("message")), "invalid variable name 'Bad': use lowercase letters, digits and _, and not a built-in name");
  from = seen_.size();
  client_->send_text(R"({"type":"list_agent_providers"})");
  auto tools = of_type("agent_providers", from);
  ASSERT_TRUE(tools && type_of(*tools) == "agent_providers") << dump();
  // The number of providers the daemon lists; it changes when one is added or removed.
  EXPECT_EQ(tools->find("providers")->as_array().size(), 9u);
}

TEST_F(AgentManageLive, TryAgainSendsTheLatestMessageOnceMore) {
  const auto agent = create("a8");
  ASSERT_FALSE(agent.empty());
  auto from = seen_.size();
  client_->send_text(R"({"type":"retry_agent_turn","agent_id":")" + agent + R"("})");
  // A new agent has no message yet, so the retry is refused rather than starting an empty turn.
  EXPECT_EQ(error_after(from), "this agent has no message to retry");
  turn(agent, "once");
  from = seen_.size();
  client_->send_text(R"({"type":"retry_agent_turn","agent_id":")" + agent + R"("})");
  auto marker = line_seen(agent, R"("type":"wendro_retry")", from);
  ASSERT_TRUE(marker) << dump();
  // The text includes the closing brace, so these are the last members of the marker line.
  EXPECT_NE(marker->find(R"(,"source":"user","type":"wendro_retry"})"), std::string::npos) << *marker;
  auto reply = line_seen(agent, R"("type":"result")", from);
  ASSERT_TRUE(reply);
  // The echo holds the text of the first message, although the retry request did not carry it.
  EXPECT_NE(reply->find("once"), std::string::npos) << *reply;
  EXPECT_FALSE(any_line(agent, R"("type":"wendro_user")", from));  // no second copy of the message
  from = seen_.size();
  send(agent, "slow");
  ASSERT_TRUE(line_seen(agent, R"("type":"wendro_user")", from));
  // The slow reply is running, so a retry is refused in the same way as a fresh start is.
  client_->send_text(R"({"type":"retry_agent_turn","agent_id":")" + agent + R"("})");
  EXPECT_EQ(error_after(from), "the reply is still running");
}

// Codex and OpenCode durable agents run on the app-server back ends: a settings change restarts
// the program (only Claude switches live), and the terminal UI resumes the agent's conversation
// with the provider's own flag.
TEST_F(AgentManageLive, CodexAndOpenCodeRestartOnSettingsAndResumeInTheirTui) {
  struct Case {
    const char *provider, *flag, *turn_end;
  };
  // Each case holds the provider, the argument that resumes a conversation in its terminal
  // program, and the line that ends a turn.
  for (const auto& [provider, flag, turn_end] : {Case{"codex", "resume", R"("type":"turn.completed")"},
                                                 Case{"opencode", "--session", R"("type":"wendro_result")"}}) {
    // Adds the provider's name to any failure below, since both go through the same checks.
    SCOPED_TRACE(provider);
    auto from = seen_.size();
    client_->send_text(std::string(R"({"type":"create_agent","title":"","provider":")") + provider +
                       R"(","workspace_kind":"dedicated","workspace_dir":")" + (root_ / provider).string() + R"(","attachments":[]})");
    auto created = of_type("agent_created", from);
    ASSERT_TRUE(created && type_of(*created) == "agent_created") << dump();
    const auto agent = agent_field(*created, "id");
    const auto first = turn(agent, "hello", turn_end);
    ASSERT_FALSE(first.empty()) << dump();
    from = seen_.size();
    client_->send_text(settings(agent, R"("model":"other","accept_agent_messages":true)"));
    ASSERT_TRUE(wait([&](const json::Value& v) {
      // Compares just for a difference: an update in which the agent has no session at present
      // also ends this wait.
      return type_of(v) == "agent_updated" && agent_field(v, "model") == "other" && agent_field(v, "session_id") != first;
    }, from)) << dump();
    // No live switch was asked of the program; the new session id above comes from a restart.
    EXPECT_FALSE(any_line(agent, R"("received":"set_model")", from));
    from = seen_.size();
    client_->send_text(R"({"type":"open_agent_in_tui","agent_id":")" + agent + R"("})");
    auto opened = of_type("agent_tui_opened", from);
    ASSERT_TRUE(opened && type_of(*opened) == "agent_tui_opened") << dump();
    auto marker = line_seen(agent, R"("type":"wendro_tui")", from);
    ASSERT_TRUE(marker);
    EXPECT_NE(marker->find(R"("conversation_id":")"), std::string::npos) << *marker;
    // The terminal runs the provider's resume form with the conversation the marker names.
    const auto conversation = str(json::parse(*marker)->find("conversation_id"));
    ASSERT_FALSE(conversation.empty());
    // Arguments in a process's command line are separated by zero bytes. Joining flag and id this
    // way requires them to stand next to each other, and the closing zero byte keeps a longer id
    // that starts the same from matching.
    const auto resumed = std::string(flag) + '\0' + conversation + '\0';
    EXPECT_TRUE(test_support::eventually([&] { return !test_support::processes_naming(resumed).empty(); }, std::chrono::seconds(10),
                                         "the terminal running the resume form"))
        << provider << " terminal not started with " << flag << " " << conversation;
  }
}

TEST_F(AgentManageLive, WorkspaceFilesContextConversationsAndAccountsOverTheWire) {
  const auto agent = create("listed");
  ASSERT_FALSE(agent.empty());
  // Written behind the daemon's back, so the daemon has to find the file by itself.
  std::ofstream(root_ / "listed" / "notes.txt") << "hello";
  auto from = seen_.size();
  client_->send_text(R"({"type":"open_agent","agent_id":")" + agent + R"("})");
  ASSERT_TRUE(of_type("agent_history", from)) << dump();

  // Opening brings the workspace list up to date behind the reply: the file is then served.
  std::optional<json::Value> chunk;
  // The first attempts may be answered with an error while the list is still being refreshed, so
  // the request is repeated. Each attempt takes its own position, or it would find the error of
  // the one before.
  ASSERT_TRUE(test_support::eventually(
      [&] {
        const auto at = seen_.size();
        client_->send_text(R"({"type":"read_agent_workspace_file","agent_id":")" + agent + R"(","path":"notes.txt","offset":0})");
        chunk = of_type("agent_workspace_file_chunk", at);
        return chunk && type_of(*chunk) == "agent_workspace_file_chunk";
      },
      std::chrono::seconds(20)))
      << dump();
  EXPECT_EQ(str(chunk->find("data")), "aGVsbG8=");
  // The size counts the 5 bytes of the file, not the longer encoded text in "data".
  EXPECT_EQ(chunk->find("size")->as_unsigned(), 5u);
  from = seen_.size();
  client_->send_text(R"({"type":"read_agent_workspace_file","agent_id":")" + agent + R"(","path":"../escape.txt","offset":0})");
  // The request is answered from the list of known files, and a path that climbs out is not on it.
  EXPECT_EQ(error_after(from), "../escape.txt is not a replicated file of agent " + agent);

  // A request and the message type that has to answer it.
  struct Ask {
    std::string request, reply;
  };
  // These requests are checked mainly for being answered with the right type and no error. The
  // start conversations are asked for with a folder named "/nowhere" and still get a regular
  // reply.
  const std::vector<Ask> asks = {
      {R"({"type":"list_agent_context","agent_id":")" + agent + R"("})", "agent_context_listing"},
      {R"({"type":"list_resumable_conversations","agent_id":")" + agent + R"("})", "resumable_conversations"},
      {R"({"type":"list_agent_start_conversations","request_id":")" + Uuid::v4().to_string() +
           R"(","provider":"openrouter","workspace_kind":"dedicated","workspace_dir":"/nowhere"})",
       "agent_start_conversations"},
      {R"({"type":"get_agent_account","agent_id":")" + agent + R"("})", "agent_account"},
      {R"({"type":"list_agent_users"})", "agent_users"},
  };
  for (const auto& ask : asks) {
    from = seen_.size();
    client_->send_text(ask.request);
    auto reply = of_type(ask.reply, from);
    ASSERT_TRUE(reply) << ask.request << "\n" << dump() << slurp(stderr_of(0));
    EXPECT_EQ(type_of(*reply), ask.reply) << json::to_compact(*reply);
    if (ask.reply == "resumable_conversations") {
      // The agent has had no turn, so there is no conversation to resume, and the answer is an
      // empty list rather than an error.
      EXPECT_TRUE(reply->find("conversations")->as_array().empty());
    }
    if (ask.reply == "agent_users") {
      // There has to be at least one user, since `at(0)` throws on an empty list, and the first
      // one is the default.
      EXPECT_TRUE(reply->find("users")->as_array().at(0).find("is_default")->as_bool());
    }
  }
}

}  // namespace
}  // namespace wendro::daemon::process_test
