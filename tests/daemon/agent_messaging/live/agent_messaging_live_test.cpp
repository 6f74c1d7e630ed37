// Agents messaging each other on a real daemon, with the fake agent as the Claude program: a
// message over the sender's own session credential starts a turn of the receiver framed with
// the sender's name, a message to a busy agent waits for the end of its turn, a credential
// cannot speak for another agent, a chain of agents stops at the seventh hop, the rate stops
// the eleventh message in a minute, an idle watch brings the watched agent's last reply, and a
// lead starts teammates (one in a git worktree of its own) and stops them all (their shell
// commands with them), and a user's shell command is recorded and shown to the agent's next turn.

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "daemon/db/agents/messages.hpp"
#include "daemon/db/agents/updates.hpp"
#include "daemon/db/engine/database.hpp"
#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::process_test {
namespace {

using testing::WsClient;

// Starts a daemon process with a scripted fake agent and talks to it over WebSocket. Conn keeps
// the parsed messages a connection has received, and the fixture holds one admin connection on
// which tests create agents, send prompts and watch stored transcript lines; tests that need an
// agent's own identity open a second connection with the credential its program printed. The usual
// step is to note seen.size(), send a request, then wait for a match from that mark on. Waiting
// for a turn's result line before the next step keeps an agent's busy or idle state known.
const std::string kAgent = std::string(WENDRO_TEST_BINARY_DIR) + "/fixtures/fake_agent";

// A missing key or a value of another type reads as an empty string, so a lookup can be compared
// directly and simply fails the comparison.
std::string str(const json::Value* v) { return v && v->is_string() ? v->as_string() : std::string(); }
std::string type_of(const json::Value& v) { return str(v.find("type")); }

// One WebSocket connection and everything it was sent.
struct Conn {
  std::unique_ptr<WsClient> ws;
  // Grows in order of arrival and is not trimmed, so an index taken from its size stays a valid
  // mark for what came later. Elements may move in memory as it grows, so keep indexes or copies,
  // not references.
  std::vector<json::Value> seen;

  // Looks through what has already arrived, starting at index from, then reads the socket until a
  // match or the deadline. Messages that do not match stay in seen, so a later wait with an
  // earlier mark can still find them. The result is a copy; nullopt means that the time ran out.
  std::optional<json::Value> wait(const std::function<bool(const json::Value&)>& want, std::size_t from = 0,
                                  std::chrono::milliseconds limit = 30s) {
    for (auto end = std::chrono::steady_clock::now() + limit;;) {
      for (std::size_t i = from; i < seen.size(); ++i)
        if (want(seen[i])) return seen[i];
      from = seen.size();
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      // Checked after the scan, so a match already in seen is returned even with no time left. The
      // end is fixed at the start, so a stream of unrelated messages cannot extend the wait.
      if (left.count() <= 0) return std::nullopt;
      if (auto text = ws->next_text(left))
        if (auto v = json::parse(*text)) seen.push_back(std::move(*v));
    }
  }
  // Takes the first message of these three types without matching it to a request. The mark must
  // therefore be taken just before the send, or the answer to an earlier request would be
  // returned.
  std::optional<json::Value> reply(std::size_t from) {
    return wait([](const json::Value& v) {
      const auto t = type_of(v);
      return t == "error" || t == "agent_message_delivered" || t == "agent_idle_watch_set";
    }, from);
  }
};

class AgentMessagingLive : public DaemonProcess {
 protected:
  void SetUp() override {
    DaemonProcess::SetUp();
    std::ofstream(config_, std::ios::app) << "\n[agents.claude]\nbin = \"" << kAgent << "\"\n";
    script_ = root_ / "agent-script";
    // The prompts token, slow and long select these script lines. token makes the program print
    // its WENDRO_TOKEN variable; slow and long sleep first, which gives a test time to act while
    // the agent is busy; long then answers with 10,000 bytes, more than an idle watch passes on.
    std::ofstream(script_) << "~token env WENDRO_TOKEN\n~token reply\n"
                              "~slow sleep 1500\n~slow reply\n"
                              "~long sleep 800\n~long out {\"message\":{\"content\":[{\"text\":\""
                           << std::string(10000, 'z')
                           << "\",\"type\":\"text\"}],\"role\":\"assistant\"},\"type\":\"assistant\"}\n"
                              "~long out {\"result\":\"\",\"subtype\":\"success\",\"type\":\"result\"}\n";
    ::setenv("FAKE_AGENT_SCRIPT", script_.c_str(), 1);
    ::setenv("WENDRO_TEST_AGENTS_AS_DAEMON", "1", 1);
    // The config, the script and the environment variables must be ready by now, since a process
    // gets its copy of the environment when it is started.
    daemon_ = start(0);
    ASSERT_TRUE(wait_for_log(0, "listening"));
    admin_ = open(kToken);
  }
  // The variables belong to the test process, so without the unset later tests in it would start
  // their daemons with them.
  void TearDown() override {
    ::unsetenv("FAKE_AGENT_SCRIPT");
    ::unsetenv("WENDRO_TEST_AGENTS_AS_DAEMON");
    DaemonProcess::TearDown();
  }

  // Opens a separate connection that speaks as the owner of token, the admin or one agent, and
  // waits for the auth_result, so that later requests are sent after the login has been answered.
  std::unique_ptr<Conn> open(const std::string& token) {
    auto c = std::make_unique<Conn>();
    c->ws = std::make_unique<WsClient>(port_);
    EXPECT_TRUE(c->ws->connected());
    c->ws->send_text(R"({"type":"auth","token":")" + token + R"(","client_name":"messaging test"})");
    auto result = c->wait([](const json::Value& v) { return type_of(v) == "auth_result"; });
    EXPECT_TRUE(result) << "no auth_result";
    return c;
  }

  // Returns the new agent's id, or an empty string when the daemon answers with an error or not at
  // all, which callers assert on. Title and folder go into the JSON unescaped, so they must hold
  // no quotes or backslashes.
  std::string create(const std::string& folder, const std::string& title) {
    const auto from = admin_->seen.size();
    admin_->ws->send_text(R"({"type":"create_agent","title":")" + title +
                          R"(","provider":"claude","workspace_kind":"dedicated","workspace_dir":")" + (root_ / folder).string() +
                          R"(","attachments":[]})");
    auto created = admin_->wait([](const json::Value& v) { return type_of(v) == "agent_created" || type_of(v) == "error"; }, from);
    EXPECT_TRUE(created && type_of(*created) == "agent_created") << (created ? json::to_compact(*created) : "nothing");
    return created && created->find("agent") ? str(created->find("agent")->find("id")) : std::string();
  }
  void send(const std::string& agent, const std::string& text) {
    admin_->ws->send_text(R"({"type":"send_agent_message","agent_id":")" + agent + R"(","text":")" + text +
                          R"(","linked_notes":[],"files":[]})");
  }
  // The sender is a field of the request, apart from the credential of the connection that carries
  // it; this lets a test claim an agent which the connection does not own.
  static std::string message(const std::string& from, const std::string& to, const std::string& text) {
    return R"({"type":"send_agent_from_agent","from_agent_id":")" + from + R"(","to_agent_id":")" + to + R"(","text":")" +
           text + "\"}";
  }
  // The first stored line of the agent holding `text`, seen by the admin connection.
  std::optional<std::string> line_seen(const std::string& agent, std::string_view text, std::size_t from = 0,
                                       std::chrono::milliseconds limit = 30s) {
    std::optional<std::string> found;
    admin_->wait(
        [&](const json::Value& v) {
          if (type_of(v) != "agent_history" || str(v.find("agent") ? v.find("agent")->find("id") : nullptr) != agent) return false;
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
  // The agent's session credential, which its program got in its environment.
  std::string credential_of(const std::string& agent) {
    const auto from = admin_->seen.size();
    send(agent, "token");
    auto line = line_seen(agent, R"("name":"WENDRO_TOKEN")", from);
    if (!line) return {};
    auto v = json::parse(*line);
    // Waits for the end of the turn, so the agent is idle again and a message sent next is not
    // queued behind it.
    EXPECT_TRUE(line_seen(agent, R"("type":"result")", from));
    return v ? str(v->find("value")) : std::string();
  }

  std::filesystem::path script_;
  std::unique_ptr<Conn> admin_;
  pid_t daemon_ = 0;
};

TEST_F(AgentMessagingLive, AMessageStartsTheReceiversTurnOrWaitsForItsEnd) {
  const auto a = create("a", "Alpha");
  const auto b = create("b", "Beta");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  const auto token = credential_of(a);
  ASSERT_FALSE(token.empty()) << slurp(stderr_of(0));
  auto as_a = open(token);

  auto from = admin_->seen.size();
  as_a->ws->send_text(message(a, b, "ping"));
  auto delivered = as_a->reply(0);
  ASSERT_TRUE(delivered);
  ASSERT_EQ(type_of(*delivered), "agent_message_delivered") << json::to_compact(*delivered);
  EXPECT_EQ(str(delivered->find("to_agent_id")), b);
  EXPECT_FALSE(delivered->find("queued")->as_bool());
  auto user = line_seen(b, R"("type":"wendro_user")", from);
  ASSERT_TRUE(user);
  // One hop, because A's last turn came from a person's prompt. The match is on the raw line, so
  // it depends on the order of the keys as they are stored.
  EXPECT_NE(user->find(R"("from_chat":{"hops":1,"id":")" + a + R"(","title":"Alpha"})"), std::string::npos) << *user;
  EXPECT_NE(user->find(R"("text":"ping")"), std::string::npos) << *user;
  // The fake echoes its prompt: the framing stands right before the text.
  auto said = line_seen(b, R"("type":"assistant")", from);
  ASSERT_TRUE(said);
  EXPECT_NE(said->find(R"([Message from agent \"Alpha\" (agent id )" + a +
                       R"(), sent by its agent, not by the user. If that agent waits on you, your final reply in this turn is what it receives.]\n\nping)"),
            std::string::npos)
      << *said;
  ASSERT_TRUE(line_seen(b, R"("type":"result")", from));

  // A's credential cannot speak for B.
  auto before = as_a->seen.size();
  as_a->ws->send_text(message(b, a, "impostor"));
  auto refused = as_a->reply(before);
  ASSERT_TRUE(refused);
  EXPECT_EQ(type_of(*refused), "error");
  EXPECT_NE(str(refused->find("message")).find("does not belong to agent " + b), std::string::npos)
      << json::to_compact(*refused);

  // B busy: the message waits and starts B's next turn after its result.
  from = admin_->seen.size();
  send(b, "slow");
  // The prompt must be recorded before A sends, or B might still be idle and the message would
  // start a turn at once instead of waiting.
  ASSERT_TRUE(line_seen(b, R"("text":"slow")", from));
  before = as_a->seen.size();
  as_a->ws->send_text(message(a, b, "second"));
  auto queued = as_a->reply(before);
  ASSERT_TRUE(queued);
  ASSERT_EQ(type_of(*queued), "agent_message_delivered") << json::to_compact(*queued);
  EXPECT_TRUE(queued->find("queued")->as_bool());
  auto result = line_seen(b, R"("type":"result")", from);
  ASSERT_TRUE(result);
  auto second = line_seen(b, R"("text":"second")", from);
  ASSERT_TRUE(second) << slurp(stderr_of(0));
  // Still hop 1: waiting adds nothing, and A has received no agent message, as the one in B's name
  // was refused.
  EXPECT_NE(second->find(R"("from_chat":{"hops":1)"), std::string::npos) << *second;
}

// Every request of an agent's tool server is answered on its own connection, which hears no
// agent broadcasts: the rename with the agent's new record, an unknown agent opened with its
// deletion, a request this node does not know with its refusal.
TEST_F(AgentMessagingLive, AnAgentsCredentialGetsAnAnswerToEveryRequest) {
  const auto a = create("a", "Alpha");
  ASSERT_FALSE(a.empty());
  const auto token = credential_of(a);
  ASSERT_FALSE(token.empty()) << slurp(stderr_of(0));
  auto as_a = open(token);
  // Sends on the agent's connection and waits there for one of the expected types. error is in the
  // lists below, so a refusal ends the wait at once and can show up in the failure text instead of
  // running into the 10 seconds.
  auto answer = [&](const std::string& request, std::initializer_list<std::string_view> types) {
    const auto from = as_a->seen.size();
    as_a->ws->send_text(request);
    return as_a->wait([&](const json::Value& v) { return std::find(types.begin(), types.end(), type_of(v)) != types.end(); },
                      from, 10s);
  };
  auto renamed = answer(R"({"type":"rename_agent","agent_id":")" + a + R"(","title":"Log triage"})", {"agent_updated", "error"});
  ASSERT_TRUE(renamed) << "no answer to rename_agent";
  ASSERT_EQ(type_of(*renamed), "agent_updated") << json::to_compact(*renamed);
  EXPECT_EQ(str(renamed->find("agent")->find("id")), a);
  EXPECT_EQ(str(renamed->find("agent")->find("title")), "Log triage");
  const std::string nobody = "00000000-0000-4000-8000-000000000000";
  auto opened = answer(R"({"type":"open_agent","agent_id":")" + nobody + R"("})", {"agent_deleted", "error"});
  ASSERT_TRUE(opened) << "no answer to open_agent";
  // Either type passes, because what counts is that an answer comes at all.
  EXPECT_TRUE(type_of(*opened) == "agent_deleted" || type_of(*opened) == "error") << json::to_compact(*opened);
  auto unknown = answer(R"({"type":"no_such_request"})", {"unsupported_request", "error"});
  ASSERT_TRUE(unknown) << "no answer to an unknown request";
}

TEST_F(AgentMessagingLive, ChainsStopAtTheSeventhHopAndTheRateAtTheEleventhMessage) {
  const auto a = create("a", "Alpha");
  const auto b = create("b", "Beta");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  // A and B answer each other: each message is one hop more than the one its sender got.
  for (int hop = 1; hop <= 6; ++hop) {
    // Odd hops go from A to B and even ones back, so A sends hops 1, 3 and 5. Those three count
    // towards its rate limit further down.
    const auto& from_agent = hop % 2 ? a : b;
    const auto& to_agent = hop % 2 ? b : a;
    const auto from = admin_->seen.size();
    admin_->ws->send_text(message(from_agent, to_agent, "hop " + std::to_string(hop)));
    auto r = admin_->reply(from);
    ASSERT_TRUE(r && type_of(*r) == "agent_message_delivered") << hop << ": " << (r ? json::to_compact(*r) : "nothing");
    ASSERT_TRUE(line_seen(to_agent, R"("from_chat":{"hops":)" + std::to_string(hop), from)) << hop;
    // The receiver is the next sender, so its turn has to be over before the loop goes on.
    ASSERT_TRUE(line_seen(to_agent, R"("type":"result")", from)) << hop;
  }
  auto from = admin_->seen.size();
  admin_->ws->send_text(message(a, b, "hop 7"));
  auto held = admin_->reply(from);
  ASSERT_TRUE(held);
  EXPECT_EQ(str(held->find("message")),
            "message held: it would be hop 7 of a chain of agents messaging each other since the last human message (the "
            "limit is 6). Report back to the user instead.");

  // A person's message to A starts a new chain. A has sent 3 of its 10 this minute; 7 more
  // go, the 11th is refused.
  from = admin_->seen.size();
  send(a, "back to you");
  // The person's prompt has to have its turn first; until then A's last message is still hop 6 and
  // a note would be held as hop 7.
  ASSERT_TRUE(line_seen(a, R"("type":"result")", from));
  // 3 hops and 7 notes make 10, which shows that the held hop 7 was not counted. The sum needs all
  // of them to fall within one minute, so slow steps do not belong between hop 1 and the eleventh
  // message.
  for (int i = 0; i < 7; ++i) {
    from = admin_->seen.size();
    admin_->ws->send_text(message(a, b, "note " + std::to_string(i)));
    auto r = admin_->reply(from);
    ASSERT_TRUE(r && type_of(*r) == "agent_message_delivered") << i << ": " << (r ? json::to_compact(*r) : "nothing");
  }
  from = admin_->seen.size();
  admin_->ws->send_text(message(a, b, "one too many"));
  auto limited = admin_->reply(from);
  ASSERT_TRUE(limited);
  EXPECT_EQ(str(limited->find("message")),
            "rate limit: an agent may send at most 10 messages a minute to other agents; wait and try again");

  from = admin_->seen.size();
  // A has used up its rate by now, yet the answer is about the self-message, so that check comes
  // before the rate limit.
  admin_->ws->send_text(message(a, a, "me"));
  auto self = admin_->reply(from);
  ASSERT_TRUE(self);
  EXPECT_EQ(str(self->find("message")), "an agent cannot message itself");
}

TEST_F(AgentMessagingLive, AnIdleWatchBringsTheWatchedAgentsLastReply) {
  const auto a = create("a", "Alpha");
  const auto b = create("b", "Beta");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  const auto watch = R"({"type":"notify_when_agent_idle","from_agent_id":")" + a + R"(","agent_id":")" + b + "\"}";

  // B idle with nothing waiting: the watch fires at once.
  auto from = admin_->seen.size();
  admin_->ws->send_text(watch);
  auto set = admin_->reply(from);
  ASSERT_TRUE(set && type_of(*set) == "agent_idle_watch_set") << (set ? json::to_compact(*set) : "nothing");
  // B has not had a turn yet, so there is no reply to quote and the note takes this wording.
  auto note = line_seen(a, R"(Finished its turn without a text reply.)", from);
  ASSERT_TRUE(note) << slurp(stderr_of(0));
  EXPECT_NE(note->find(R"("from_chat":{"hops":1,"id":")" + b), std::string::npos) << *note;
  // The note starts a turn of A as a message does; it must end before the second watch is tested.
  ASSERT_TRUE(line_seen(a, R"("type":"result")", from));

  // B working: the watch fires when its turn ends, with its 10,000-byte reply cut.
  from = admin_->seen.size();
  send(b, "long");
  ASSERT_TRUE(line_seen(b, R"("text":"long")", from));
  const auto before = admin_->seen.size();
  // Sent after B's prompt is recorded and while its script sleeps, so the watch has to wait for
  // the end of the turn.
  admin_->ws->send_text(watch);
  set = admin_->reply(before);
  ASSERT_TRUE(set && type_of(*set) == "agent_idle_watch_set");
  auto cut = line_seen(a, "Finished its turn. Its last reply:", from);
  ASSERT_TRUE(cut) << slurp(stderr_of(0));
  auto entry = json::parse(*cut);
  ASSERT_TRUE(entry);
  // 8186 bytes of the reply and the 6 bytes of " [...]" make 8192. The text is plain ASCII, so the
  // cut needs no step back to a character boundary.
  EXPECT_EQ(str(entry->find("text")), "Finished its turn. Its last reply:\n\n" + std::string(8186, 'z') + " [...]");
}

TEST_F(AgentMessagingLive, ALeadStartsTeammatesInWorktreesAndStopsThemAll) {
  const auto repo = root_ / "repo";
  std::filesystem::create_directories(repo);
  // A worktree on a new branch needs a commit to start from, so an empty one is made; the -c
  // options supply an author, so the commit works on a machine without git settings.
  ASSERT_EQ(std::system(("cd " + repo.string() +
                         " && git init -q && git -c user.email=t@t -c user.name=t commit -q --allow-empty -m init").c_str()),
            0);
  const auto lead = create("repo", "Lead");
  ASSERT_FALSE(lead.empty());
  auto spawn = [&](const std::string& name, const std::string& prompt, bool worktree) {
    const auto from = admin_->seen.size();
    admin_->ws->send_text(R"({"type":"spawn_teammate_agent","lead_agent_id":")" + lead + R"(","name":")" + name +
                          R"(","role":"builds","prompt":")" + prompt + R"(","worktree":)" + (worktree ? "true" : "false") +
                          "}");
    // An agent_created without a team or with another title is passed over, so the result belongs
    // to this teammate or is an error.
    return admin_->wait([&](const json::Value& v) {
      if (type_of(v) == "error") return true;
      if (type_of(v) != "agent_created" || !v.find("agent")->find("team")) return false;
      return str(v.find("agent")->find("title")) == name;
    }, from);
  };
  auto from = admin_->seen.size();
  auto builder = spawn("Builder Bot", "build it", true);
  ASSERT_TRUE(builder && type_of(*builder) == "agent_created") << (builder ? json::to_compact(*builder) : "nothing")
                                                               << slurp(stderr_of(0));
  const auto& mate = *builder->find("agent");
  const auto mate_id = str(mate.find("id"));
  EXPECT_EQ(str(mate.find("team")->find("lead_agent_id")), lead);
  EXPECT_EQ(str(mate.find("team")->find("role")), "builds");
  // The name becomes lower case with a dash for the space, behind the first 8 characters of the
  // lead's id: a lead id starting with 1a2b3c4d gives team-1a2b3c4d-builder-bot.
  const auto tree = repo / ".wendro" / "worktrees" / ("team-" + lead.substr(0, 8) + "-builder-bot");
  EXPECT_EQ(str(mate.find("workspace_dir")), tree.string());
  EXPECT_TRUE(std::filesystem::exists(tree / ".git")) << tree;
  EXPECT_EQ(std::system(("git -C " + repo.string() + " rev-parse -q --verify team/" + lead.substr(0, 8) +
                         "/builder-bot >/dev/null").c_str()),
            0);
  // The first task arrives from the lead, behind the team block.
  auto first = line_seen(mate_id, R"("text":"build it")", from);
  ASSERT_TRUE(first);
  EXPECT_NE(first->find(R"("from_chat":{"hops":1,"id":")" + lead + R"(","title":"Lead"})"), std::string::npos) << *first;
  auto said = line_seen(mate_id, R"("type":"assistant")", from);
  ASSERT_TRUE(said);
  // Parsed here, so the needles below use real quotes and line breaks, not the escaped ones of the
  // raw line.
  auto echoed = json::parse(*said);
  ASSERT_TRUE(echoed);
  const auto prompt = str(echoed->find("message")->find("content")->as_array().front().find("text"));
  EXPECT_NE(prompt.find("\n\n<wendro-team>\nYou are member \"Builder Bot\" of a Wendro agent team."), std::string::npos)
      << prompt;
  EXPECT_NE(prompt.find("- lead: \"Lead\" (agent id " + lead + ") - idle\n- Builder Bot (builds) (agent id " + mate_id),
            std::string::npos)
      << prompt;
  EXPECT_NE(prompt.find("</wendro-team>\n\n[Message from agent \"Lead\""), std::string::npos) << prompt;
  ASSERT_TRUE(line_seen(mate_id, R"("type":"result")", from));

  std::string two;
  // These four and Builder Bot fill the team to its limit of five.
  for (const auto* name : {"two", "three", "four", "five"}) {
    auto r = spawn(name, "", false);
    ASSERT_TRUE(r && type_of(*r) == "agent_created") << name << ": " << (r ? json::to_compact(*r) : "nothing");
    if (two.empty()) two = str(r->find("agent")->find("id"));
    EXPECT_EQ(str(r->find("agent")->find("workspace_dir")), repo.string()) << "without a worktree: the lead's folder";
  }
  auto sixth = spawn("six", "", false);
  ASSERT_TRUE(sixth);
  EXPECT_EQ(str(sixth->find("message")), "the team already has 5 members, the most a team may have");

  // A message waiting for a busy teammate goes with the stop.
  from = admin_->seen.size();
  send(mate_id, "slow");
  ASSERT_TRUE(line_seen(mate_id, R"("text":"slow")", from));
  // The teammate's turn is known to have started, so this message has to wait; the queued flag
  // below proves that there is something for the stop to remove.
  admin_->ws->send_text(message(lead, mate_id, "after your turn"));
  auto queued = admin_->reply(from);
  ASSERT_TRUE(queued && queued->find("queued") && queued->find("queued")->as_bool());
  // So does a shell command the user runs in a teammate's folder.
  from = admin_->seen.size();
  // Sleeps for 60 seconds, well past the 10-second wait for its exit below, so an exit seen there
  // comes from the stop.
  admin_->ws->send_text(R"({"type":"run_agent_shell","agent_id":")" + two + R"(","command":"sleep 60","cols":80,"rows":24})");
  auto shell = admin_->wait([&](const json::Value& v) {
    return type_of(v) == "error" || (type_of(v) == "agent_shell_started" && str(v.find("agent_id")) == two);
  }, from);
  ASSERT_TRUE(shell && type_of(*shell) == "agent_shell_started") << (shell ? json::to_compact(*shell) : "nothing");
  const auto run = str(shell->find("run_id"));
  from = admin_->seen.size();
  admin_->ws->send_text(R"({"type":"stop_agent_team","lead_agent_id":")" + lead + R"("})");
  auto stopped = admin_->wait([](const json::Value& v) { return type_of(v) == "agent_team_stopped" || type_of(v) == "error"; }, from);
  ASSERT_TRUE(stopped && type_of(*stopped) == "agent_team_stopped") << (stopped ? json::to_compact(*stopped) : "nothing");
  EXPECT_EQ(stopped->find("stopped")->as_unsigned(), 5u);
  EXPECT_TRUE(admin_->wait([&](const json::Value& v) {
    return type_of(v) == "agent_shell_exited" && str(v.find("run_id")) == run;
  }, from, 10s)) << "the teammate's shell command still runs after the stop";
  // Opens the running daemon's database file a second time, since the inbox and the tombstone are
  // checked in the store itself and not through messages.
  auto store = db::open_database(data_dir() / "data.sqlite3");
  ASSERT_TRUE(store);
  auto inbox = db::load_agent_inbox(**store, mate_id);
  ASSERT_TRUE(inbox);
  // Empty means that the waiting message was dropped, not kept for a later turn.
  EXPECT_TRUE(inbox->empty());

  // The lead closes one teammate; the team has room again.
  from = admin_->seen.size();
  admin_->ws->send_text(R"({"type":"close_teammate_agent","lead_agent_id":")" + lead + R"(","agent_id":")" + two + R"("})");
  auto closed = admin_->wait([&](const json::Value& v) {
    return type_of(v) == "error" || (type_of(v) == "agent_deleted" && str(v.find("agent_id")) == two);
  }, from);
  ASSERT_TRUE(closed && type_of(*closed) == "agent_deleted") << (closed ? json::to_compact(*closed) : "nothing");
  auto gone = db::is_agent_deleted(**store, two);
  ASSERT_TRUE(gone);
  EXPECT_TRUE(*gone) << "a closed teammate leaves the deletion's tombstone, so no peer brings it back";
  // The same name was refused at five members; with one closed, four are left and it fits.
  auto again = spawn("six", "", false);
  ASSERT_TRUE(again && type_of(*again) == "agent_created") << (again ? json::to_compact(*again) : "nothing");

  // Stopping from a teammate names its lead.
  from = admin_->seen.size();
  admin_->ws->send_text(R"({"type":"stop_agent_team","lead_agent_id":")" + mate_id + R"("})");
  auto refused = admin_->wait([](const json::Value& v) { return type_of(v) == "error"; }, from);
  ASSERT_TRUE(refused);
  EXPECT_EQ(str(refused->find("message")), "agent \"Builder Bot\" is a member of a team; stop the team from its lead (agent " +
                                               lead + ")");
}

TEST_F(AgentMessagingLive, AUsersShellCommandIsRecordedAndReachesTheAgentsNextTurnOnce) {
  const auto agent = create("sh", "Shell");
  ASSERT_FALSE(agent.empty());
  auto from = admin_->seen.size();
  // The spaces around the command test the trimming, as the recorded form below has none. The sum
  // is worked out by the shell, so said-42 can come from the output and not from a copy of the
  // command text.
  admin_->ws->send_text(R"({"type":"run_agent_shell","agent_id":")" + agent +
                        R"(","command":"  echo said-$((40+2))  ","cols":80,"rows":24})");
  auto exited = admin_->wait([&](const json::Value& v) {
    return type_of(v) == "error" || (type_of(v) == "agent_shell_exited" && str(v.find("agent_id")) == agent);
  }, from);
  ASSERT_TRUE(exited && type_of(*exited) == "agent_shell_exited") << (exited ? json::to_compact(*exited) : "nothing");
  const auto run = str(exited->find("run_id"));
  auto command = line_seen(agent, R"("type":"wendro_shell")", from);
  ASSERT_TRUE(command);
  // The x delimiter is needed because the needle itself contains a closing parenthesis followed by
  // a quote, which would end a plain raw string.
  EXPECT_NE(command->find(R"x("command":"echo said-$((40+2))","id":")x" + run + "\""), std::string::npos) << *command;
  auto result = line_seen(agent, R"("type":"wendro_shell_result")", from);
  ASSERT_TRUE(result);
  EXPECT_NE(result->find(R"("code":0,"id":")" + run + "\""), std::string::npos) << *result;
  EXPECT_NE(result->find("said-42"), std::string::npos) << *result;
  EXPECT_NE(result->find(R"("stopped":null,"truncated":false)"), std::string::npos) << *result;

  // The next turn starts with the block; the one after it no longer has it.
  auto prompt_of_turn = [&](const std::string& text) {
    // Relies on the fake agent echoing its prompt, so the assistant text shows what the daemon put
    // around the user's words. The wait for the result lets the next call start a turn of its own.
    const auto at = admin_->seen.size();
    send(agent, text);
    auto said = line_seen(agent, R"("type":"assistant")", at);
    EXPECT_TRUE(line_seen(agent, R"("type":"result")", at));
    if (!said) return std::string();
    auto v = json::parse(*said);
    return v ? str(v->find("message")->find("content")->as_array().front().find("text")) : std::string();
  };
  const auto first = prompt_of_turn("hello");
  EXPECT_NE(first.find("<wendro-shell>\nThe user ran these commands themselves"), std::string::npos) << first;
  EXPECT_NE(first.find("$ echo said-$((40+2))\n(exit code 0)\nsaid-42"), std::string::npos) << first;
  EXPECT_NE(first.find("</wendro-shell>\n\nhello"), std::string::npos) << first;
  const auto second = prompt_of_turn("again");
  // One turn uses the block up, so the same output is not shown to the agent twice.
  EXPECT_EQ(second.find("<wendro-shell>"), std::string::npos) << second;
}

}  // namespace
}  // namespace wendro::daemon::process_test
