// Session and node commands, and the reply wait under them, against a scripted daemon: the
// request each sends, which reply ends its wait, and what it prints.

#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "client/commands/cluster/commands.hpp"
#include "client/commands/sessions/commands.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/client_message/cluster_admin.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/server_message/node/admin.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/node/cluster.hpp"
#include "protocol/server_message/node/diagnostics.hpp"
#include "protocol/server_message/node/inspection.hpp"
#include "protocol/server_message/sessions.hpp"
#include "tests/client/scripted_daemon.hpp"
#include "tests/support/eventually.hpp"

namespace wendro::client {
namespace {
namespace sm = server_message;
namespace cm = client_message;
using testing::CapturedConsole;
using testing::ScriptedDaemon;

// Each test scripts a daemon's messages, runs one command against them, and compares the recorded
// requests, the two output streams and the returned error. Messages are pushed before the command
// starts when just their reading order matters, and from an `on_request` hook when they have to
// follow a certain request. `Exchange` ties the daemon, its connection and a captured console
// together for one run. In the session tests `kSession` is the target, while messages about
// `kOther` are there to be passed over.
const std::string kId = "11111111-2222-4333-8444-555555555555";
// Has to stay below `kId`: objects at namespace scope in one file are initialized in the order
// they are defined.
const Uuid kSession = *Uuid::parse(kId);
const Uuid kOther = *Uuid::parse("99999999-2222-4333-8444-555555555555");

// Builds the parsed form of a command line directly, without the parser. A key that is absent
// means the option was not given, and a flag is passed as the value "true".
cli::Matches matches(std::vector<std::string> path, std::map<std::string, std::vector<std::string>, std::less<>> args) {
  cli::Matches m;
  m.path = std::move(path);
  for (auto& [k, v] : args) m.args[k] = cli::ArgValues{v};
  return m;
}

// The member order matters. `daemon` binds to the object while `owned` still holds it, then
// `connection` takes ownership, leaving `owned` null and the reference valid for as long as the
// connection keeps the daemon.
struct Exchange {
  std::unique_ptr<ScriptedDaemon> owned = std::make_unique<ScriptedDaemon>();
  ScriptedDaemon& daemon = *owned;
  DaemonConnection connection{std::move(owned)};
  CapturedConsole console;
  Result<void> session(const cli::Matches& m) { return testing::run(run_session_command(m, connection, console.console)); }
};

// The expected listings below spell out these values, such as the mode `pty`, the 2 clients and
// `/work`, so a change here has to be made there too.
SessionInfo info(const Uuid& id, std::optional<std::string> name = std::nullopt) {
  SessionInfo s;
  s.id = id;
  s.mode = SessionMode::Pty;
  s.working_dir = "/work";
  s.name = std::move(name);
  s.attached_clients = 2;
  return s;
}

// Four messages are read in order: the kill of another session and the output bytes leave no
// trace, the notice goes to stderr, and the kill of the target ends the wait.
TEST(ReplyWait, PrintsNoticesDropsPushesAndStopsAtTheReply) {
  Exchange r;
  r.daemon.push(sm::SessionKilled{.session_id = kOther});  // another session: a push
  r.daemon.push(sm::ClientNotice{ClientNotice{.level = ClientNoticeLevel::Info, .code = ClientNoticeCode::ClusterOwnerLookup, .message = "looking up the owner"}});
  r.daemon.push_output(kSession, 1, "bytes");
  r.daemon.push(sm::SessionKilled{.session_id = kSession});
  ASSERT_TRUE(r.session(matches({"kill"}, {{"session", {kId}}})));
  EXPECT_EQ(r.console.out(), "Session " + kId + " killed.\n");
  EXPECT_EQ(r.console.err(), "[info] looking up the owner\n");
  // One request in all: skipping unrelated messages must not make the command ask again. The
  // assertion also guards the index on the next line.
  ASSERT_EQ(r.daemon.requests.size(), 1u);
  EXPECT_EQ(r.daemon.requests[0].get<cm::KillSession>()->session_id, kSession);
}

// Three endings without the awaited reply: a request the daemon does not serve, a stream that
// closes, and a plain error. The first and last carry the daemon's text behind "error: ".
TEST(ReplyWait, FailsOnUnsupportedAndOnTheEndOfTheStream) {
  Exchange unsupported;
  unsupported.daemon.push(sm::UnsupportedRequest{.request_type = "list_sessions", .message = "not served here"});
  auto a = unsupported.session(matches({"ls"}, {}));
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().to_string(), "error: not served here");
  // Nothing is scripted, and an exhausted script reads as a closed connection. A command that
  // waits for one reply too many therefore fails with this message.
  Exchange ended;
  auto b = ended.session(matches({"ls"}, {}));
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().to_string(), "connection closed by server");
  Exchange refused;
  refused.daemon.push(sm::Error{.message = "no such session"});
  auto c = refused.session(matches({"tag"}, {{"session", {kId}}}));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().to_string(), "error: no such session");
}

TEST(SessionCommands, ListNewTagAndExportPrintTheirFixedForms) {
  Exchange empty;
  // An empty list prints a sentence in place of the table header.
  empty.daemon.push(sm::SessionList{});
  ASSERT_TRUE(empty.session(matches({"ls"}, {})));
  EXPECT_EQ(empty.console.out(), "No active sessions.\n");

  Exchange listed;
  listed.daemon.push(sm::SessionList{.sessions = {info(kSession)}});
  ASSERT_TRUE(listed.session(matches({"ls"}, {})));
  EXPECT_EQ(listed.console.out(), "ID                                     MODE     CLIENTS  DIR\n" + kId +
                                      "   pty      2        /work\n");

  Exchange created;
  created.daemon.push(sm::SessionCreated{.session = info(kSession, "demo")});
  ASSERT_TRUE(created.session(matches({"new"}, {{"dir", {"sub/../srv"}}, {"name", {"demo"}}})));
  EXPECT_EQ(created.console.out(), "Session created: " + kId + "\n  Mode: Pty\n  Dir:  /work\n  Name: demo\n");
  // `at` throws if no request was recorded, and the pointer refers into the daemon's list, so it
  // is used while `created` is alive.
  const auto* sent = created.daemon.requests.at(0).get<cm::NewSession>();
  // A folder that does not exist is joined to the current directory as typed.
  EXPECT_EQ(sent->working_dir, (std::filesystem::current_path() / "sub/../srv").string());
  EXPECT_EQ(sent->name, "demo");

  Exchange cleared;
  cleared.daemon.push(sm::SessionTagsUpdated{.session_id = kSession});
  // Leaving out `tags` is how tags are cleared: the request goes out with an empty list, and the
  // wording follows from the empty list in the reply.
  ASSERT_TRUE(cleared.session(matches({"tag"}, {{"session", {kId}}})));
  EXPECT_EQ(cleared.console.out(), "Session " + kId + " tags cleared.\n");
  EXPECT_TRUE(cleared.daemon.requests.at(0).get<cm::TagSession>()->tags.empty());

  Exchange tagged;
  tagged.daemon.push(sm::SessionTagsUpdated{.session_id = kSession, .tags = {"a", "b"}});
  ASSERT_TRUE(tagged.session(matches({"tag"}, {{"session", {kId}}, {"tags", {"a", "b"}}})));
  EXPECT_EQ(tagged.console.out(), "Session " + kId + " tags: a, b\n");

  // The match on "json" is exact, so "JSON" falls back to text. As JSON, the quotes and the line
  // end inside the content are escaped and one newline is added after the object; as text, the
  // content is printed unchanged with nothing added.
  for (auto [format, expected] : std::vector<std::pair<std::string, std::string>>{
           {"json", "{\"content\":\"line \\\"1\\\"\\n\",\"filename\":\"demo.txt\",\"session_id\":\"" + kId + "\"}\n"},
           {"text", "line \"1\"\n"},
           {"JSON", "line \"1\"\n"}}) {
    Exchange exported;
    exported.daemon.push(sm::SessionExport{.session_id = kSession, .filename = "demo.txt", .content = "line \"1\"\n"});
    ASSERT_TRUE(exported.session(matches({"export"}, {{"session", {kId}}, {"format", {format}}})));
    EXPECT_EQ(exported.console.out(), expected) << format;
  }
}

// `claim_id` is compared with the connection's own id to tell who holds the session, while
// `claimed_by` is the holder's display name and may be absent.
SessionInfo held_by(std::optional<std::string> claim_id, std::optional<std::string> name) {
  SessionInfo s = info(kSession);
  s.claim_id = std::move(claim_id);
  s.claimed_by = std::move(name);
  return s;
}

// Every client hears of session updates, so a push sent before the claim names whoever held the
// session then; only the claim's own `claim_result` decides.
TEST(SessionCommands, SendClaimsTheSessionAndTakesOnlyItsOwnAnswer) {
  struct Case {
    std::string name;
    std::optional<SessionInfo> stale;  // pushed before the claim is read
    std::vector<ServerMessage> answer;  // the daemon's replies to the claim
    std::optional<std::string> error;   // none: the input is sent
  };
  auto result = [](bool granted, std::optional<std::string> error = std::nullopt) {
    return ServerMessage::make(sm::ClaimResult{.session_id = kSession, .granted = granted, .error = std::move(error)});
  };
  auto updated = [](SessionInfo s) { return ServerMessage::make(sm::SessionUpdated{.session = std::move(s)}); };
  // In the first case the stale push names conn-2, yet the claim is granted and the input goes
  // out. In the second the stale push names this client, yet the claim is refused and the error
  // takes "the app" from the later update. Without a name the parentheses are dropped, and a
  // result with an error text of its own shows that text in place of the holder.
  const std::vector<Case> cases{
      {"granted after a stale push naming another holder", held_by("conn-2", "the app"),
       {updated(held_by("conn-1", std::nullopt)), result(true)}, std::nullopt},
      {"refused after a stale push naming this client", held_by("conn-1", std::nullopt),
       {updated(held_by("conn-2", "the app")), result(false)},
       "error: session " + kId + " is held by another client (the app)"},
      {"refused by a holder without a name", std::nullopt, {updated(held_by("conn-2", std::nullopt)), result(false)},
       "error: session " + kId + " is held by another client"},
      {"undecided", held_by("conn-1", std::nullopt),
       {result(false, "failed to claim session: session not found: " + kId)},
       "error: failed to claim session: session not found: " + kId},
  };
  for (const auto& c : cases) {
    Exchange r;
    // Makes this client "conn-1", the id that the scripted updates use for it.
    r.connection.connection_id = "conn-1";
    r.daemon.on_request = [&c](const ClientMessage& m, ScriptedDaemon& d) {
      // The session is looked up first: a terminal session, so the input goes to its terminal.
      if (m.kind == ClientMessageKind::ListSessions) {
        d.push(sm::SessionList{.sessions = {info(kSession)}});
        // Queued right behind the session list, so it is already waiting, ahead of the claim's own
        // answers, when the command starts to wait for its claim.
        if (c.stale) d.push(sm::SessionUpdated{.session = *c.stale});
      }
      if (m.kind != ClientMessageKind::ClaimSession) return;
      for (const auto& reply : c.answer) d.push(reply);
    };
    auto sent = r.session(matches({"send"}, {{"session", {kId}}, {"prompt", {"ls -l\n"}}, {"detach", {"true"}}}));
    // At least two, not exactly two: a granted detached send goes on with the input and a second
    // claim. The assertion also guards the indexes below.
    ASSERT_GE(r.daemon.requests.size(), 2u) << c.name;
    EXPECT_EQ(r.daemon.requests[0].kind, ClientMessageKind::ListSessions) << c.name;
    EXPECT_EQ(r.daemon.requests[1].kind, ClientMessageKind::ClaimSession) << c.name;
    const auto inputs = r.daemon.sent(ClientMessageKind::SendInput);
    if (!c.error) {
      ASSERT_TRUE(sent) << c.name << ": " << sent.error().to_string();
      ASSERT_EQ(inputs.size(), 1u) << c.name;
      // The prompt reaches the terminal unchanged, with the newline that makes the shell run it.
      EXPECT_EQ(inputs[0].get<cm::SendInput>()->input, "ls -l\n");
      EXPECT_EQ(r.console.out(), "Prompt sent to session " + kId + " (detached).\n");
      continue;
    }
    ASSERT_FALSE(sent) << c.name;
    EXPECT_EQ(sent.error().to_string(), *c.error) << c.name;
    // A refused claim must stop the command before it types into a session that another client
    // holds.
    EXPECT_TRUE(inputs.empty()) << c.name << ": no input after a refused claim";
  }
}

// The shell's prompt is published before the attach, so a session just opened is shown from
// its first frame: a resume from sequence 0, then the attach, with the stream read at once.
TEST(SessionCommands, OpenSendsTheShellThenStreamsFromTheFirstFrame) {
  // The hook answers each step as it is asked for, so a step that is left out or sent in another
  // order leaves the command without its reply.
  Exchange r;
  r.daemon.on_request = [](const ClientMessage& m, ScriptedDaemon& d) {
    if (m.kind == ClientMessageKind::OpenTerminal) d.push(sm::TerminalOpened{.session = info(kSession)});
    if (m.kind == ClientMessageKind::SubscribeOutput) {
      d.push_output(kSession, 1, "$ ");  // the replay comes before the answer
      d.push(sm::Attached{.session_id = kSession});
    }
    if (m.kind == ClientMessageKind::Attach) {
      d.push(sm::Attached{.session_id = kSession});
      // Frame 1 arrives a second time, now through the attach. The expected output has "$ " once,
      // so frames are told apart by their sequence number: 1 is shown, the repeated 1 is dropped,
      // and 2 adds "ls".
      d.push_output(kSession, 1, "$ ");
      d.push_output(kSession, 2, "ls\r\n");
      d.push(sm::SessionCompleted{.session_id = kSession, .exit_code = 0});
    }
  };
  ASSERT_TRUE(r.session(matches({"open"}, {{"dir", {"/tmp"}}, {"shell", {"/bin/sh"}}})));
  EXPECT_EQ(r.daemon.requests.at(0).get<cm::OpenTerminal>()->command, "/bin/sh");
  // `get` gives null when the request is of another type, so the check below also proves that the
  // resume is sent second, between the open and the attach.
  const auto* resume = r.daemon.requests.at(1).get<cm::SubscribeOutput>();
  ASSERT_NE(resume, nullptr);
  EXPECT_EQ(resume->from_seq, 0u);
  EXPECT_EQ(r.daemon.requests.at(2).get<cm::Attach>()->session_id, kSession);
  // Stdout holds the terminal's bytes alone; the opening, attach and completion lines go to
  // stderr.
  EXPECT_EQ(r.console.out(), "$ ls\r\n");
  EXPECT_EQ(r.console.err(), "Terminal opened: " + kId + " (/bin/sh)\nAttaching... Press Ctrl+C to detach.\n[session " +
                                 kId + " completed (exit code: Some(0))]\n");

  // The session goes away between the open and the resume. The command must end there with an
  // error, since no attach reply will follow.
  Exchange lost;
  lost.daemon.on_request = [](const ClientMessage& m, ScriptedDaemon& d) {
    if (m.kind == ClientMessageKind::OpenTerminal) d.push(sm::TerminalOpened{.session = info(kSession)});
    if (m.kind == ClientMessageKind::SubscribeOutput) d.push(sm::SessionLost{.session_id = kSession});
  };
  auto failed = lost.session(matches({"open"}, {{"dir", {"/tmp"}}, {"shell", {"/bin/sh"}}}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "error: session " + kId + " not found");
}

// `send --detach` prints its line only once the daemon took the prompt: its refusal comes before
// the answer to a second claim, which the daemon serves after the prompt.
TEST(SessionCommands, DetachedSendWaitsForTheDaemonsVerdict) {
  struct Case {
    std::string name;
    std::optional<ServerMessage> verdict;  // the daemon's answer to the prompt; none: accepted
    std::optional<std::string> error;
  };
  // Silence from the daemon means acceptance, so the command needs a later reply to know that no
  // refusal is coming. `SessionUnknown` carries no text, and the command words that error itself.
  const std::vector<Case> cases{
      {"accepted", std::nullopt, std::nullopt},
      {"refused", ServerMessage::make(sm::Error{.message = "session " + kId + " is a terminal session: attach to it"}),
       "error: session " + kId + " is a terminal session: attach to it"},
      {"unknown", ServerMessage::make(sm::SessionUnknown{.session_id = kSession}), "error: session " + kId + " not found"},
  };
  for (const auto& c : cases) {
    Exchange r;
    r.connection.connection_id = "conn-1";
    r.daemon.on_request = [&c](const ClientMessage& m, ScriptedDaemon& d) {
      if (m.kind == ClientMessageKind::ListSessions) d.push(sm::SessionList{.sessions = {info(kSession)}});
      // Pushed when the input arrives, before the second claim is even sent, so a refusal is in
      // the queue ahead of that claim's answer.
      if (m.kind == ClientMessageKind::SendInput && c.verdict) d.push(*c.verdict);
      if (m.kind != ClientMessageKind::ClaimSession) return;
      d.push(sm::SessionUpdated{.session = held_by("conn-1", std::nullopt)});
      d.push(sm::ClaimResult{.session_id = kSession, .granted = true});
    };
    auto sent = r.session(matches({"send"}, {{"session", {kId}}, {"prompt", {"hi"}}, {"detach", {"true"}}}));
    // Two claims even when the prompt is refused: the second one goes out before the verdict is
    // read.
    EXPECT_EQ(r.daemon.sent(ClientMessageKind::ClaimSession).size(), 2u) << c.name;
    if (!c.error) {
      ASSERT_TRUE(sent) << c.name << ": " << sent.error().to_string();
      EXPECT_EQ(r.console.out(), "Prompt sent to session " + kId + " (detached).\n");
      continue;
    }
    ASSERT_FALSE(sent) << c.name;
    EXPECT_EQ(sent.error().to_string(), *c.error) << c.name;
    // The success line must not appear before the verdict is known, so a refusal leaves stdout
    // empty.
    EXPECT_EQ(r.console.out(), "") << c.name;
  }
}

// An agent's session (tagged "chat:<agent id>") takes the text as a message to its agent, so the
// transcript records it: the command prints the agent's reply and ends at the agent's idle
// notice, showing none of the pushes in between; detached, it ends once the message is recorded.
TEST(SessionCommands, SendIntoAnAgentSessionIsAMessageToTheAgent) {
  const Uuid agent = *Uuid::parse("aaaaaaaa-2222-4333-8444-555555555555");
  // Wraps one transcript line as an appended entry, the form in which the daemon reports new
  // lines. Each call makes a new entry id, so repeated lines count as separate entries.
  auto appended = [agent](std::string line) {
    AgentInfo a;
    a.id = agent;
    return ServerMessage::make(sm::AgentHistory{
        .agent = a, .entries = {AgentTranscriptEntry{.id = Uuid::v4(), .recorded_at = Timestamp::now(), .line = std::move(line)}},
        .append = true, .cursor = std::nullopt});
  };
  // The session is the same in each notice; only the agent id tells the target's notice from
  // another agent's.
  auto idle = [](const Uuid& of) {
    return ServerMessage::make(sm::AgentIdle{.session_id = kSession, .agent_id = of, .session_name = std::nullopt,
                                             .working_dir = "/work", .detail = "Reply is ready", .title = std::nullopt});
  };
  // Differs from `earlier` in time and text alone, so finding the command's own message depends on
  // these and not on the line's type.
  const std::string user = R"({"at":1,"files":[],"linked_notes":[],"text":"hi","type":"wendro_user"})";
  const std::string earlier = R"({"at":0,"files":[],"linked_notes":[],"text":"earlier","type":"wendro_user"})";
  const std::string result = R"({"type":"result"})";
  struct Case {
    std::string name;
    bool detach;
    std::vector<ServerMessage> answer;  // the daemon's messages after the agent message
    std::optional<std::string> error;
    std::string out;
  };
  // In the first case the idle notice and result before the "hi" line belong to older work, and
  // the idle notice after it is another agent's, so only the last one ends the wait. Detached, the
  // "hi" line itself is enough. A failed result for the command's own message ends the wait
  // without an idle notice and gives its detail as the error.
  const std::vector<Case> cases{
      {"the reply",
       false,
       {idle(agent), appended(earlier), appended(result), appended(user), idle(kOther), appended(R"({"type":"assistant"})"),
        appended(result), idle(agent)},
       std::nullopt,
       "echo: hi\n"},
      // The earlier message's turn ends after this one's line, with a failure of its own: the
      // command waits for the turn of its own message.
      {"an agent busy with an earlier message",
       false,
       {appended(earlier), appended(user), appended(R"({"type":"assistant"})"),
        appended(R"({"type":"result","wendro_failure":{"detail":"the earlier turn failed","kind":"cli_missing"}})"),
        idle(agent), appended(R"({"type":"assistant"})"), appended(result), idle(agent)},
       std::nullopt,
       "echo: hi\n"},
      {"detached", true, {appended(user)}, std::nullopt, "Prompt sent to session " + kId + " (detached).\n"},
      {"refused", false, {ServerMessage::make(sm::Error{.message = "agent message cannot be empty"})},
       "error: agent message cannot be empty", ""},
      {"a failed reply", false,
       {appended(user), appended(R"({"type":"result","wendro_failure":{"detail":"the program is missing","kind":"cli_missing"}})")},
       "error: the program is missing", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exchange r;
    r.daemon.on_request = [&](const ClientMessage& m, ScriptedDaemon& d) {
      if (m.kind == ClientMessageKind::ListSessions) {
        // The mode and the "chat:" tag make this an agent's session. It is listed after an
        // ordinary one, so the command has to find it by id and not take the first entry.
        auto s = info(kSession);
        s.mode = SessionMode::Sdk;
        s.tags = {"chat:" + agent.to_string()};
        d.push(sm::SessionList{.sessions = {info(kOther), s}});
      }
      if (m.kind == ClientMessageKind::SendAgentMessage)
        for (const auto& reply : c.answer) d.push(reply);
      // The transcript as it stands: every line the answer appended.
      if (m.kind == ClientMessageKind::PreloadAgent) {
        // A full snapshot, not an addition, built from the same answers. `get` gives null for the
        // idle notices and errors, which leaves just the transcript entries.
        sm::AgentHistory history{.agent = {}, .entries = {}, .append = false, .cursor = std::nullopt};
        history.agent.id = agent;
        for (const auto& reply : c.answer)
          if (const auto* h = reply.get<sm::AgentHistory>()) history.entries.insert(history.entries.end(), h->entries.begin(), h->entries.end());
        d.push(std::move(history));
      }
      // The text "echo: hi" exists nowhere else in the script; the pushed assistant lines have no
      // text. The printed reply therefore has to come from this tail, and from its assistant turn,
      // not the user's.
      if (m.kind == ClientMessageKind::ReadAgentTail)
        d.push(sm::AgentTail{.agent_id = agent, .turns = {AgentTailTurn{.role = "user", .text = "hi", .at = std::nullopt, .from_agent_title = std::nullopt},
                                                           AgentTailTurn{.role = "assistant", .text = "echo: hi", .at = std::nullopt, .from_agent_title = std::nullopt}}});
    };
    cli::Matches m = matches({"send"}, {{"session", {kId}}, {"prompt", {"hi"}}});
    if (c.detach) m.args["detach"] = cli::ArgValues{{"true"}};
    auto sent = r.session(m);
    // The text must not be typed into a terminal as well, and since nothing is typed, no claim is
    // needed.
    EXPECT_TRUE(r.daemon.sent(ClientMessageKind::SendInput).empty());
    EXPECT_TRUE(r.daemon.sent(ClientMessageKind::ClaimSession).empty());
    const auto messages = r.daemon.sent(ClientMessageKind::SendAgentMessage);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].get<cm::SendAgentMessage>()->agent_id, agent);
    EXPECT_EQ(messages[0].get<cm::SendAgentMessage>()->text, "hi");
    // Both streams are compared before the branch on errors, so failed sends are also held to
    // printing nothing.
    EXPECT_EQ(r.console.out(), c.out);
    EXPECT_EQ(r.console.err(), "");
    if (c.error) {
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error().to_string(), *c.error);
      continue;
    }
    ASSERT_TRUE(sent) << sent.error().to_string();
    // The reply is fetched once, after the turn has ended; a detached send has no reply to show
    // and asks for none.
    EXPECT_EQ(r.daemon.sent(ClientMessageKind::ReadAgentTail).size(), c.detach ? 0u : 1u);
  }
}

// A session the daemon does not have ends `attach` and `kill` with its error; neither waits on.
TEST(SessionCommands, AttachAndKillOfAnUnknownSessionFail) {
  const std::string missing = "error: session " + kId + " not found";
  struct Case {
    std::string word;
    ServerMessage answer;
    std::string error;
  };
  // The same failure comes in three message types and has to read the same to the user. The one
  // difference is a `SessionLost` with a node id, which adds " on node" and that id.
  const std::vector<Case> cases{
      {"attach", ServerMessage::make(sm::SessionLost{.session_id = kSession}), missing},
      {"attach", ServerMessage::make(sm::SessionLost{.session_id = kSession, .node_id = kOther}),
       missing + " on node " + kOther.to_string()},
      {"attach", ServerMessage::make(sm::SessionUnknown{.session_id = kSession}), missing},
      {"kill", ServerMessage::make(sm::Error{.message = "session " + kId + " not found"}), missing},
      {"kill", ServerMessage::make(sm::SessionUnknown{.session_id = kSession}), missing},
  };
  for (const auto& c : cases) {
    Exchange r;
    r.daemon.push(sm::SessionLost{.session_id = kOther});  // another session's: passed over
    r.daemon.push(c.answer);
    // Both success replies wait behind the failure, so a command that skipped the failure would
    // succeed and the check below would catch it.
    r.daemon.push(sm::Attached{.session_id = kSession});  // never reached
    r.daemon.push(sm::SessionKilled{.session_id = kSession});
    auto done = r.session(matches({c.word}, {{"session", {kId}}}));
    ASSERT_FALSE(done) << c.word << " " << to_json(c.answer);
    EXPECT_EQ(done.error().to_string(), c.error) << c.word << " " << to_json(c.answer);
    EXPECT_EQ(r.console.out(), "");
  }
}

// Keys typed into the terminal while the stream ran are thrown away when it ends, so the user's
// shell does not run them afterwards.
TEST(SessionCommands, KeysTypedDuringTheStreamAreDiscarded) {
  // The controller end plays the user's keyboard, and the other end is what the command reads as
  // its input.
  int controller = -1, terminal = -1;
  ASSERT_EQ(::openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);
  // The newline is needed: in a terminal's default line mode, input does not count as readable
  // until the line is complete.
  const std::string typed = "touch typed-here\n";
  ASSERT_EQ(::write(controller, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  int waiting = 0;
  // Bytes written at one end may take a moment to reach the other. Without this wait the final
  // check for zero could pass because the line had not arrived yet.
  ASSERT_TRUE(wendro::test_support::eventually(
      [&] { return ::ioctl(terminal, FIONREAD, &waiting) == 0 && waiting > 0; },
      std::chrono::seconds(1), "the typed line in the terminal's input queue"));
  Exchange r;
  // Set before the run, so the command treats the pseudo-terminal as the user's terminal and has
  // an input queue to empty.
  r.console.console.in = terminal;
  r.daemon.push(sm::Attached{.session_id = kSession});
  // Ends the stream; for `attach` the kill of its session is a normal end, not an error.
  r.daemon.push(sm::SessionKilled{.session_id = kSession});
  ASSERT_TRUE(r.session(matches({"attach"}, {{"session", {kId}}})));
  ::ioctl(terminal, FIONREAD, &waiting);
  // `waiting` was above zero after the first wait, so a zero here has to come from the second
  // query and not from a leftover value.
  EXPECT_EQ(waiting, 0);
  ::close(terminal);
  ::close(controller);
}

// A large transcript comes in parts; the file is their contents joined, printed once.
TEST(SessionCommands, ExportJoinsTheParts) {
  Exchange r;
  // `more` says that another part follows. The cuts fall anywhere, here inside the word "line", so
  // the parts are joined with nothing between them.
  r.daemon.push(sm::SessionExport{.session_id = kSession, .filename = "f.txt", .content = "lin", .more = true});
  r.daemon.push(sm::SessionExport{.session_id = kOther, .filename = "g.txt", .content = "other"});  // passed over
  r.daemon.push(sm::SessionExport{.session_id = kSession, .filename = "f.txt", .content = "e 1\r\n", .more = true});
  // Without `more` this is the last part, which ends the wait. Its missing line end is kept: the
  // output stops right after "$ ".
  r.daemon.push(sm::SessionExport{.session_id = kSession, .filename = "f.txt", .content = "$ "});
  ASSERT_TRUE(r.session(matches({"export"}, {{"session", {kId}}, {"format", {"text"}}})));
  EXPECT_EQ(r.console.out(), "line 1\r\n$ ");
}

TEST(ClusterCommands, StatusTableAndIdentityShow) {
  ClusterInfo cluster;
  cluster.node_id = kSession;
  cluster.display_name = "box";
  NodeInfo peer;
  peer.id = kOther;
  peer.address = "10.0.0.2:9178";
  peer.connected = false;
  cluster.peers.push_back(peer);
  // The table is built as a string from the data alone, so no daemon is needed. A peer without a
  // name shows "-", and one that is not connected is still listed, with "no".
  EXPECT_EQ(cluster_status_text(cluster),
            "Cluster Status\n==============\n  Node ID:        " + kId +
                " (box)\n\nPEER ID                                NAME               ADDRESS                  CONNECTED "
                "\n99999999-2222-4333-8444-555555555555   -                  10.0.0.2:9178            no        \n");

  // The identity is checked before anything is printed, so a bad one gives an error that quotes it
  // and leaves stdout empty.
  Exchange bad;
  sm::ClusterConfig config;
  config.identity = std::string(63, 'a');
  config.node_id = kId;
  bad.daemon.push(std::move(config));
  auto r = testing::run(run_cluster_command(matches({"identity", "show"}, {}), bad.connection, bad.console.console));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain().front(), "the node reported an invalid identity `" + std::string(63, 'a') + "`");
  EXPECT_EQ(bad.console.out(), "");
}

TEST(ClusterCommands, DiscoverAndRename) {
  Exchange found;
  // The first node has no hostname and the second sets just address and hostname, so between them
  // they show the fallbacks: "-" for missing text and "no" for flags left unset.
  found.daemon.push(sm::DiscoveredNodes{
      .nodes = {DiscoveredNode{.address = "100.64.0.2:9178", .reachable = true, .is_wendro_daemon = true,
                               .daemon_version = "1.15.71", .display_name = "lab"},
                DiscoveredNode{.address = "100.64.0.3:9178", .hostname = "printer"}},
      .message = "scanned 2 peers"});
  ASSERT_TRUE(testing::run(run_cluster_command(matches({"discover"}, {}), found.connection, found.console.console)));
  EXPECT_EQ(found.console.out(),
            "ADDRESS                  HOSTNAME             REACHABLE  WENDROD  VERSION    NAME\n"
            "100.64.0.2:9178          -                    yes        yes      1.15.71    lab\n"
            "100.64.0.3:9178          printer              no         no       -          -\n");
  // The scan's message goes to stderr, so stdout holds the table alone.
  EXPECT_EQ(found.console.err(), "scanned 2 peers\n");

  // The acknowledgement is printed whatever its ok flag says; a refusal ends the run at once.
  Exchange acked;
  acked.daemon.push(sm::ClusterActionAck{.action = "rename_node", .ok = false, .message = "name unchanged"});
  auto ok = testing::run(
      run_cluster_command(matches({"rename-node"}, {{"node_id", {kId}}, {"name", {""}}}), acked.connection,
                          acked.console.console));
  ASSERT_TRUE(ok);
  EXPECT_FALSE(ok->exit_now);
  EXPECT_EQ(acked.console.out(), "name unchanged\n");
  // An empty name is passed on as given; the client does not reject it.
  EXPECT_EQ(acked.daemon.requests.at(0).get<cm::RenameNode>()->name, "");

  Exchange refused;
  refused.daemon.push(sm::Error{.message = "not a member"});
  auto no = testing::run(run_cluster_command(matches({"rename-node"}, {{"node_id", {kId}}, {"name", {"x"}}}),
                                             refused.connection, refused.console.console));
  // Unlike the session commands, a refusal here is not a failed result: the command prints the
  // error itself and returns success with `exit_now` set, so a caller has to look at that flag
  // too.
  ASSERT_TRUE(no);
  EXPECT_TRUE(no->exit_now);
  EXPECT_EQ(refused.console.err(), "error: not a member\n");

  Exchange invalid;
  auto bad = testing::run(run_cluster_command(matches({"rename-node"}, {{"node_id", {"abc"}}, {"name", {"x"}}}),
                                              invalid.connection, invalid.console.console));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().chain().front(), "invalid node_id - must be a UUID");
  // The id is parsed before anything is sent, so a malformed one costs no request. Had one gone
  // out, the empty script would have given the closed connection error instead.
  EXPECT_TRUE(invalid.daemon.requests.empty());
}

}  // namespace
}  // namespace wendro::client
