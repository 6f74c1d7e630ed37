// A real daemon on a loopback port, driven over the WebSocket: outside processes are adopted
// (and refused: process 1, the daemon, a process of another account, one that is gone),
// terminal programs are restarted in place, the program signals a terminal prints show in the
// session's record (and a finished turn reaches clients and the notifications), and the commands
// running in a session's terminal are read from its tree.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "daemon/session/terminal/events.hpp"
#include "daemon/session_process/restart.hpp"
#include "daemon/session_process/session_processes.hpp"
#include "protocol/server_message/binary_frame.hpp"
#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/process_group.hpp"
#include "tests/support/process_scan.hpp"
#include "tests/support/term_fixture.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/platform/process/tree.hpp"
#include "util/platform/programs/run_as.hpp"

namespace wendro::daemon::process_test {
namespace {

using testing::WsClient;
using test_support::eventually;

const std::string kAuth = R"({"type":"auth","token":")" + kToken + R"(","client_name":"process test"})";

// A client that keeps the text messages and the terminal output it was sent apart.
class Client {
 public:
  explicit Client(unsigned short port) : ws_(port) {}
  bool connected() const { return ws_.connected(); }
  void send(const std::string& text) { ws_.send_text(text); }

  // The next text message of the type (skipping others); none after the limit.
  std::optional<std::string> next(std::string_view type, std::chrono::milliseconds limit = 30s) {
    const std::string prefix = R"({"type":")" + std::string(type) + R"(")";
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      auto e = ws_.next(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
      if (!e) break;
      if (e->kind == testing::WsEvent::Kind::binary) {
        note_output(e->data);
      } else if (e->kind == testing::WsEvent::Kind::text) {
        if (e->data.starts_with(prefix)) return e->data;
        skipped_ += "\n  " + e->data.substr(0, 200);
      }
    }
    return std::nullopt;
  }
  // Waits until the session's output holds `needle` `times` times.
  bool output_holds(const std::string& id, std::string_view needle, std::size_t times = 1,
                    std::chrono::milliseconds limit = 45s) {
    for (auto end = std::chrono::steady_clock::now() + limit; count(output_[id], needle) < times;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      auto e = ws_.next(left);
      if (!e) return false;
      if (e->kind == testing::WsEvent::Kind::binary) note_output(e->data);
    }
    return true;
  }
  std::string& output(const std::string& id) { return output_[id]; }
  // Typed input, in the binary input frame terminals take.
  void type(const std::string& id, std::string_view bytes) { ws_.send_binary(encode_input_frame(*Uuid::parse(id), bytes)); }
  const std::string& skipped() const { return skipped_; }

  static std::size_t count(const std::string& text, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }

 private:
  void note_output(const std::string& bytes) {
    auto frame = decode_binary_frame(bytes);
    if (!frame) return;
    if (auto* o = std::get_if<BinaryFrame::Output>(&frame->v)) output_[o->session_id.to_string()] += o->payload;
    if (auto* o = std::get_if<BinaryFrame::OutputPart>(&frame->v)) output_[o->session_id.to_string()] += o->payload;
  }
  WsClient ws_;
  std::map<std::string, std::string> output_;
  std::string skipped_;
};

std::string field_of(const std::string& reply, std::string_view object, std::string_view key) {
  auto doc = json::parse(reply);
  if (!doc) return {};
  const json::Value* o = doc->find(object);
  const json::Value* v = o ? o->find(key) : nullptr;
  return v && v->is_string() ? v->as_string() : std::string();
}

// A child of the test that sleeps, optionally as another account; killed and reaped at the end.
struct Sleeper {
  pid_t pid = -1;
  explicit Sleeper(std::optional<uid_t> as = std::nullopt) {
    pid = ::fork();
    if (pid == 0) {
      // Nothing of the test's: a sleeper left behind must not hold the test runner's pipe.
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::close_range(3, ~0U, 0);
      if (as && (::setgid(*as) != 0 || ::setuid(*as) != 0)) ::_exit(2);
      ::execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
      ::_exit(3);
    }
  }
  // True when it ended within the limit (it is then reaped).
  bool ended(std::chrono::milliseconds limit = 30s) {
    if (wendro::test_support::wait_exit_within(pid, limit) < 0) return false;
    pid = -1;
    return true;
  }
  ~Sleeper() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

// A pid no process has: a child that ended and was reaped.
pid_t vanished_pid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

class ProcessLive : public DaemonProcess {
 protected:
  std::unique_ptr<Client> authenticated() {
    auto c = std::make_unique<Client>(port_);
    EXPECT_TRUE(c->connected());
    c->send(kAuth);
    EXPECT_TRUE(c->next("auth_result"));
    EXPECT_TRUE(c->next("session_list"));
    return c;
  }
  // A new terminal session running `command`, attached and claimed by `c`; its id.
  std::string terminal(Client& c, const std::string& command, const std::string& args = "null") {
    c.send(R"({"type":"open_terminal","working_dir":")" + root_.string() + R"(","command":")" + command +
           R"(","args":)" + args + "}");
    auto opened = c.next("terminal_opened");
    EXPECT_TRUE(opened) << c.skipped() << slurp(stderr_of(0));
    const std::string id = opened ? field_of(*opened, "session", "id") : "";
    c.send(R"({"type":"attach","session_id":")" + id + R"("})");
    EXPECT_TRUE(c.next("attached"));
    c.send(R"({"type":"claim_session","session_id":")" + id + R"(","reclaim_connection_ids":[],"force":false})");
    EXPECT_TRUE(c.next("session_updated"));
    return id;
  }
  // Types into the terminal until the program echoes: attaching replays nothing printed before.
  bool answers(Client& c, const std::string& id) {
    const std::string mark = "answer-" + std::to_string(++answers_);
    c.type(id, "echo " + mark + "\r");
    return c.output_holds(id, mark + "\r\n");
  }
  // The session's record in a fresh listing.
  std::string listed(Client& c, const std::string& id) {
    c.send(R"({"type":"list_sessions"})");
    auto list = c.next("session_list");
    if (!list) return {};
    auto at = list->find(R"({"id":")" + id);
    if (at == std::string::npos) return {};
    // The record runs to the next record's start or the list's end.
    auto next = list->find(R"({"id":")", at + 1);
    return list->substr(at, next == std::string::npos ? std::string::npos : next - at);
  }
  int answers_ = 0;
  void kill_session(Client& c, const std::string& id) {
    c.send(R"({"type":"kill_session","session_id":")" + id + R"("})");
    EXPECT_TRUE(c.next("session_killed"));
  }
};

TEST_F(ProcessLive, OutsideProcessesAreAdoptedOrRefused) {
  const pid_t daemon = start(0);
  ASSERT_TRUE(wait_for_log(0, "listening", 60s)) << slurp(stderr_of(0));
  auto c = authenticated();
  auto own = platform::current_account();
  ASSERT_TRUE(own);
  const bool root = ::geteuid() == 0;

  Sleeper mine;
  std::optional<Sleeper> theirs;
  std::string theirs_name;
  if (root) {
    theirs.emplace(65534);
    auto nobody = platform::lookup_account(65534);
    theirs_name = nobody ? nobody->name : "nobody";
  }
  const pid_t gone = vanished_pid();

  struct Case {
    std::string name, request, expected;  // expected: the whole error reply, or a fragment of the record
    bool adopted;
  };
  auto adopt = [](pid_t pid, const std::string& more = "") {
    return fmt::format(R"({{"type":"adopt_session","pid":{}{}}})", pid, more);
  };
  auto error = [](const std::string& message) { return R"({"type":"error","message":")" + message + R"("})"; };
  std::vector<Case> cases{
      {"own process with a name", adopt(mine.pid, R"(,"name":"by hand")"),
       fmt::format(R"("name":"by hand","mode":"adopted","working_dir":".")"), true},
      {"the same process again, in a folder", adopt(mine.pid, R"(,"working_dir":"/srv")"),
       fmt::format(R"("name":null,"mode":"adopted","working_dir":"/srv")"), true},
      {"process 1", adopt(1), error("process 1 is the system's init process and cannot be adopted"), false},
      {"a pid no process has", adopt(gone), error(fmt::format("no process with PID {} found", gone)), false},
      {"the daemon itself", adopt(daemon), error(fmt::format("process {} is this daemon and cannot be adopted", daemon)), false},
  };
  if (root) {
    cases.push_back({"another account's process", adopt(theirs->pid),
                     error(fmt::format("process {} runs as another user; only processes of {} can be adopted",
                                       theirs->pid, own->name)),
                     false});
    cases.push_back({"another account's process, the account named", adopt(theirs->pid, R"(,"run_as_user":")" + theirs_name + "\""),
                     R"("run_as_user":")" + theirs_name + "\"", true});
    cases.push_back({"an account that does not exist", adopt(theirs->pid, R"(,"run_as_user":"no-such-account-here")"),
                     error("unknown user no-such-account-here"), false});
  } else {
    cases.push_back({"another account named by a daemon that is not root", adopt(mine.pid, R"(,"run_as_user":"nobody")"),
                     error(fmt::format("this daemon runs as {} and adopts only its own processes", own->name)), false});
  }

  std::map<std::string, std::string> ids;  // case name -> adopted session id
  std::set<std::string> seen;
  for (const auto& k : cases) {
    c->send(k.request);
    auto reply = c->next(k.adopted ? "session_created" : "error");
    // Every connection is told of a new session, this one too: skip what was seen already.
    while (reply && k.adopted && seen.contains(field_of(*reply, "session", "id"))) reply = c->next("session_created");
    ASSERT_TRUE(reply) << k.name << c->skipped();
    if (!k.adopted) {
      EXPECT_EQ(*reply, k.expected) << k.name;
      continue;
    }
    EXPECT_NE(reply->find(k.expected), std::string::npos) << k.name << ": " << *reply;
    auto doc = json::parse(*reply);
    ASSERT_TRUE(doc);
    const auto& s = *doc->find("session");
    EXPECT_EQ(s.find("created_at")->as_string(), s.find("last_active")->as_string()) << k.name;
    EXPECT_EQ(s.find("attached_clients")->as_unsigned(), 0u) << k.name;
    ids[k.name] = s.find("id")->as_string();
    seen.insert(ids[k.name]);
  }
  const std::string first = ids.at("own process with a name"), second = ids.at("the same process again, in a folder");
  EXPECT_NE(first, second) << "the same process adopted twice gives two sessions";
  EXPECT_NE(listed(*c, first).find(fmt::format(R"("adopted_pid":{})", mine.pid)), std::string::npos);
  EXPECT_NE(listed(*c, second).find(R"("mode":"adopted")"), std::string::npos);

  // An adopted session takes no input, even from the client that claimed it.
  c->send(R"({"type":"claim_session","session_id":")" + first + R"(","reclaim_connection_ids":[],"force":false})");
  ASSERT_TRUE(c->next("session_updated"));
  c->send(R"({"type":"send_input","session_id":")" + first + R"(","input":"hi"})");
  EXPECT_EQ(c->next("error"), error("session " + first + " is an adopted process and takes no input"));

  // Killing the session ends the process; a process of another account too.
  kill_session(*c, first);
  EXPECT_TRUE(mine.ended()) << "the adopted process outlived the kill";
  if (root) {
    kill_session(*c, ids.at("another account's process, the account named"));
    EXPECT_TRUE(theirs->ended()) << "the other account's adopted process outlived the kill";
  }
  auto log = slurp(stderr_of(0));
  EXPECT_NE(log.find("adopt_session: session adopted successfully"), std::string::npos);
}

TEST_F(ProcessLive, TerminalProgramsRestartInPlace) {
  start(0);
  ASSERT_TRUE(wait_for_log(0, "listening", 60s)) << slurp(stderr_of(0));
  auto c = authenticated();
  const std::string fixture = wendro::testing::term_fixture_path();
  const std::string id = terminal(*c, fixture);
  ASSERT_TRUE(answers(*c, id));

  // Success answers nothing: the banner and the program's new start show in the output, and the
  // new program takes the claim holder's input.
  c->send(R"({"type":"restart_pty_process","session_id":")" + id + R"("})");
  ASSERT_TRUE(c->output_holds(id, "term_fixture ready")) << c->output(id);
  const std::string out = c->output(id);
  EXPECT_LT(out.find(session_process::kRestartBanner), out.rfind("term_fixture ready"));
  c->send(R"({"type":"list_sessions"})");
  ASSERT_TRUE(c->next("session_list"));
  EXPECT_EQ(c->skipped().find(R"({"type":"error")"), std::string::npos) << c->skipped();
  c->type(id, "echo after restart\r");
  EXPECT_TRUE(c->output_holds(id, "after restart\r\n")) << c->output(id);
  EXPECT_NE(listed(*c, id).find(R"("claimed_by":"process test")"), std::string::npos);
  EXPECT_TRUE(wait_for_log(0, "terminal process restarted"));

  // Refusals: an unknown session, an adopted process, a terminal whose program ended.
  Sleeper outside;
  c->send(fmt::format(R"({{"type":"adopt_session","pid":{}}})", outside.pid));
  auto adopted = c->next("session_created");
  ASSERT_TRUE(adopted);
  const std::string adopted_id = field_of(*adopted, "session", "id");
  const std::string ended = terminal(*c, fixture);
  ASSERT_TRUE(answers(*c, ended));
  c->type(ended, "exit 0\r");
  EXPECT_TRUE(eventually([&] { return listed(*c, ended).empty(); }, 30s, "the ended program's session to leave the list"));
  const std::string unknown = "00000000-0000-4000-8000-0000000000ff";
  struct Case {
    std::string name, id, cause;
  };
  const Case cases[] = {
      {"unknown session", unknown, "session " + unknown + " not found"},
      {"an adopted process", adopted_id, "session " + adopted_id + " is not a terminal"},
      {"a program that ended", ended, "session " + ended + " has no running process"},
  };
  for (const auto& k : cases) {
    c->send(R"({"type":"restart_pty_process","session_id":")" + k.id + R"("})");
    EXPECT_EQ(c->next("error"), R"({"type":"error","message":"could not restart session )" + k.id + ": " + k.cause + R"("})")
        << k.name;
  }
  kill_session(*c, id);
  kill_session(*c, adopted_id);
}

// Each case prints its signal into a terminal of its own; the session's record shows it.
TEST_F(ProcessLive, ProgramSignalsShowInTheSessionsRecord) {
  start(0);
  ASSERT_TRUE(wait_for_log(0, "listening", 60s)) << slurp(stderr_of(0));
  auto c = authenticated();
  auto hex = [](std::string_view bytes) {
    std::string out = "hex ";
    for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
    return out + "\r";
  };
  auto osc = [](std::string_view body) { return "\x1b]" + std::string(body) + "\x07"; };
  struct Case {
    const char* name;
    std::vector<std::string> printed;
    std::vector<std::string> shown, not_shown;
  };
  const std::vector<Case> cases{
      {"terminal progress", {osc("9;4;1;40")}, {R"("progress":{"state":"normal","percent":40})"}, {}},
      {"progress moves on", {osc("9;4;1;40"), osc("9;4;1;41")}, {R"("percent":41})"}, {}},
      {"waiting for an answer",
       {osc("7501;state=blocked:kind=question:msg=Q29udGludWU/")},
       {R"("awaiting_input":true,"attention_reason":"question","attention_prompt":"Continue?")"},
       {}},
      {"waiting, then working again",
       {osc("7501;state=blocked:kind=question:msg=Q29udGludWU/"), osc("7501;state=working")},
       {R"("awaiting_input":false)"},
       {"attention_prompt\":\"Continue"}},
      {"turn done", {osc("7501;state=done:msg=ZmluaXNoZWQ=")}, {R"("agent_done":true)"}, {}},
  };
  const std::string fixture = wendro::testing::term_fixture_path();
  std::vector<std::string> ids;
  for (const auto& k : cases) {
    ids.push_back(terminal(*c, fixture));
    ASSERT_TRUE(answers(*c, ids.back())) << k.name;
  }
  for (std::size_t i = 0; i < cases.size(); ++i)
    for (const auto& bytes : cases[i].printed) {
      c->type(ids[i], hex(bytes));
      // Each sequence must reach the terminal as output of its own, after the one before:
      // the fixture prints nothing back to wait on.
      std::this_thread::sleep_for(300ms);
    }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::string record;
    auto shows_all = [&] {
      record = listed(*c, ids[i]);
      for (const auto& s : cases[i].shown)
        if (record.find(s) == std::string::npos) return false;
      return true;
    };
    EXPECT_TRUE(eventually(shows_all, 45s, "the record to show the signal", [&] { return record; })) << cases[i].name;
    for (const auto& s : cases[i].not_shown) EXPECT_EQ(record.find(s), std::string::npos) << cases[i].name << ": " << record;
  }
  for (const auto& id : ids) kill_session(*c, id);
}

// A terminal agent that reports its turn done is heard by clients as `agent_idle` and leaves a
// stored notification keyed by the session, as a durable agent's idle notice does.
TEST_F(ProcessLive, ATerminalAgentsDoneReportReachesClientsAndTheNotifications) {
  start(0);
  ASSERT_TRUE(wait_for_log(0, "listening", 60s)) << slurp(stderr_of(0));
  auto c = authenticated();
  const std::string id = terminal(*c, wendro::testing::term_fixture_path());
  ASSERT_TRUE(answers(*c, id));
  std::string typed = "hex ";
  for (unsigned char b : std::string_view("\x1b]7501;state=done:msg=ZmluaXNoZWQ=\x07")) typed += fmt::format("{:02x}", b);
  c->type(id, typed + "\r");

  auto idle = c->next("agent_idle");
  ASSERT_TRUE(idle) << c->skipped();
  auto event = json::parse(*idle);
  ASSERT_TRUE(event);
  auto member = [&](const char* key) {
    const json::Value* v = event->find(key);
    return v ? json::to_compact(*v) : std::string("<none>");
  };
  EXPECT_EQ(member("session_id"), "\"" + id + "\"");
  EXPECT_EQ(member("title"), R"("finished")");
  EXPECT_EQ(member("working_dir"), "\"" + root_.string() + "\"");

  std::string listed;
  auto stored = [&] {
    c->send(R"({"type":"get_notifications","since_ms":0})");
    auto reply = c->next("notifications");
    listed = reply.value_or("");
    return listed.find(R"("kind":"agent_idle")") != std::string::npos;
  };
  ASSERT_TRUE(eventually(stored, 30s, "the stored notification", [&] { return listed; }));
  EXPECT_NE(listed.find(R"("session_id":")" + id + "\""), std::string::npos) << listed;
  EXPECT_NE(listed.find(R"("title":"finished")"), std::string::npos) << listed;
  EXPECT_NE(listed.find(R"("body":"Stopped working in )" + root_.string() + "\""), std::string::npos) << listed;
  kill_session(*c, id);
}

// The commands a person and an agent started in a shell session, read from the session's
// process tree as a client's activity request reads them.
TEST_F(ProcessLive, TheCommandsInASessionAreReadFromItsTree) {
  start(0);
  ASSERT_TRUE(wait_for_log(0, "listening", 60s)) << slurp(stderr_of(0));
  auto c = authenticated();
  // A program named like a coding agent: a copy of the shell.
  const auto agent = root_ / "claude";
  std::filesystem::copy_file("/bin/sh", agent);
  std::filesystem::permissions(agent, std::filesystem::perms::owner_all);
  const std::string id = terminal(*c, "/bin/sh");
  c->type(id, "sleep 321 & sh -c 'sleep 654; true' & " + agent.string() + " -c \"sh -c 'sleep 987; true'; true\" &\r");

  // The session's root process: the holder's child.
  auto holders = wendro::test_support::processes_naming(id);
  ASSERT_EQ(holders.size(), 1u);
  std::optional<std::uint32_t> root;
  ASSERT_TRUE(eventually(
      [&] {
        const auto listed_now = platform::list_processes();
        if (listed_now)
          for (const auto& p : *listed_now)
            if (p.ppid == holders[0]) root = static_cast<std::uint32_t>(p.pid);
        return root.has_value();
      },
      30s, "the holder's child"));
  const std::vector<std::pair<std::string, bool>> expected{
      {"sleep 321", false}, {"sleep 654; true", false}, {"sleep 987; true", true}};
  std::vector<std::pair<std::string, bool>> got;
  eventually(
      [&] {
        got.clear();
        for (const auto& p : session_process::scan_session_processes(*root)) got.emplace_back(p.command, p.agent_started);
        return got == expected;
      },
      45s);
  EXPECT_EQ(got, expected);
  kill_session(*c, id);
  // The kill ends the shell's background jobs with it.
  EXPECT_TRUE(eventually([&] { return session_process::scan_session_processes(*root).empty(); }, 30s,
                         "the session's background jobs to end"));
}

}  // namespace
}  // namespace wendro::daemon::process_test
