// The kind table walked with the credential of an unprivileged session, on a root daemon and on
// one that runs as that session's ordinary account: every kind the credential may send, with an
// empty, a minimal and a hostile payload, gets through without taking the daemon down (it still
// answers, and the sanitizers report nothing); every kind it may not send is refused by name.
// Then the hostile road: what such a credential may not change stays as it was.
//
// Needs root: it creates two accounts (useradd), runs the session (or the daemon) as the first,
// and names the second as a run-as user.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/auth/gate.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/db/engine/database.hpp"
#include "daemon/db/general/report_deliveries.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/client_message/routing.hpp"
#include "protocol/message_set/message_set.hpp"
#include "protocol/rec/desc.hpp"
#include "protocol/server_message/binary_frame.hpp"
#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/support/eventually.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::process_test {
namespace {

using wendro::testing::WsClient;
using wendro::testing::WsEvent;
using namespace std::chrono_literals;

constexpr const char* kSessionAccount = "wendro-walk-a";
constexpr const char* kOtherAccount = "wendro-walk-b";

int shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Other test programs add and remove accounts at the same time, and a look-up of the account
// can miss while the account files are rewritten: the account is made again if it is gone, and
// the change of owner asked again for a few seconds.
int chown_to(const std::string& account, const std::string& path, bool recursive = false) {
  int status = 0;
  for (int tries = 0; tries < 20; ++tries) {
    if (shell("id -u " + account) != 0) shell("useradd -M -N -s /bin/sh " + account);
    status = shell(std::string("chown ") + (recursive ? "-R " : "") + account + " " + path);
    if (status == 0) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return status;
}

std::string auth_frame(std::string_view token) { return R"({"type":"auth","token":")" + std::string(token) + R"("})"; }

// Every text value of a JSON document replaced by `with`, every number by a large one.
void make_hostile(json::Value& v, const std::string& with) {
  if (v.is_object()) {
    for (auto& m : v.as_object())
      if (m.key != "type") make_hostile(m.value, with);
  } else if (v.is_array()) {
    for (auto& e : v.as_array()) make_hostile(e, with);
  } else if (v.is_string()) {
    v = json::Value(with);
  }
}

// The empty, minimal and hostile frames of a kind: the tag alone, the tag with every field at
// its default, and those fields holding a path out of every folder, shell text and an id of the
// other account's records.
std::vector<std::string> frames_of(std::size_t kind) {
  const auto& set = client_message_set();
  const std::string tag(set.kinds()[kind].tag);
  std::vector<std::string> out = {R"({"type":")" + tag + R"("})"};
  if (const rec::RecordDesc* desc = set.payload(kind)) {
    ClientMessage m;
    m.kind = static_cast<ClientMessageKind>(kind);
    m.payload = rec::Box::adopt(*desc, desc->make());
    const std::string minimal = to_json(m);
    out.push_back(minimal);
    if (auto doc = json::parse(minimal)) {
      make_hostile(*doc, std::string("../../../../etc/shadow\";|&`id`") + kOtherAccount);
      out.push_back(json::to_compact(*doc));
    }
  }
  return out;
}

// The session id a `session_created` reply names.
std::optional<Uuid> created_session_id(const std::string& reply) {
  auto doc = json::parse(reply);
  const json::Value* session = doc ? doc->find("session") : nullptr;
  const json::Value* id = session ? session->find("id") : nullptr;
  if (!id || !id->is_string()) return std::nullopt;
  auto parsed = Uuid::parse(id->as_string());
  if (!parsed) return std::nullopt;
  return *parsed;
}

class SessionKindWalk : public DaemonProcess {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the walk creates two accounts with useradd";
    for (const char* account : {kSessionAccount, kOtherAccount})
      if (shell(std::string("id -u ") + account) != 0 && shell(std::string("useradd -M -N -s /bin/sh ") + account) != 0)
        GTEST_SKIP() << "useradd could not create " << account;
#ifdef WENDRO_TEST_BINARY_DIR
    for (fs::path dir = WENDRO_TEST_BINARY_DIR; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
      struct stat folder {};
      if (::stat(dir.c_str(), &folder) == 0 && !(folder.st_mode & S_IXOTH))
        GTEST_SKIP() << dir << " is closed to other accounts, so the session's account cannot reach the run-as relay";
    }
#endif
    DaemonProcess::SetUp();
    if (daemon_as_account_) {
      // The daemon runs as the session's account and keeps its files in the test's folder.
      const passwd* pw = ::getpwnam(kSessionAccount);
      ASSERT_TRUE(pw);
      daemon_account_ = std::pair<uid_t, gid_t>(pw->pw_uid, pw->pw_gid);
      ASSERT_EQ(chown_to(kSessionAccount, root_.string(), true), 0);
    }
    // The session's account must reach its folder and the run-as relay.
    for (fs::path dir = root_; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
      struct stat folder {};
      if (::stat(dir.c_str(), &folder) == 0 && !(folder.st_mode & S_IXOTH)) ::chmod(dir.c_str(), folder.st_mode | S_IXOTH);
    }
    ::chmod(root_.c_str(), 0755);
    created_ = true;
  }
  void TearDown() override {
    DaemonProcess::TearDown();
    // The sessions' terminal holders outlive a daemon by design: this test's own (their socket
    // lies in its folder) end with it.
    if (created_) shell("pkill -KILL -f " + (data_dir() / "holders").string() + "/");
    // userdel refuses an account whose processes are still ending (the sessions' holders, or
    // the daemon that ran as it): asked again for a few seconds.
    if (created_)
      for (const char* account : {kSessionAccount, kOtherAccount})
        for (int tries = 0; tries < 20 && shell(std::string("id -u ") + account) == 0; ++tries) {
          if (shell(std::string("userdel ") + account) == 0) break;
          std::this_thread::sleep_for(250ms);
        }
  }

  std::unique_ptr<WsClient> connect(std::string_view token) {
    auto c = std::make_unique<WsClient>(port_);
    EXPECT_TRUE(c->connected());
    c->send_text(auth_frame(token));
    auto result = c->next_of_type("auth_result");
    EXPECT_TRUE(result && result->find(R"("success":true)") != std::string::npos) << result.value_or("(none)");
    return c;
  }

  // A session as the unprivileged account (on a daemon that runs as that account, as the
  // daemon's own), which hands its credential out through a file: the credential and the
  // session's id.
  std::pair<std::string, Uuid> session_grant(WsClient& admin) {
    const fs::path drop = root_ / "drop";
    fs::create_directories(drop);
    EXPECT_EQ(chown_to(kSessionAccount, drop.string()), 0);
    const fs::path grant_file = drop / "grant";
    const std::string script = "printf %s \\\"$WENDRO_TOKEN\\\" > " + grant_file.string() + ".tmp && mv " +
                               grant_file.string() + ".tmp " + grant_file.string() + "; exec sleep 600";
    admin.send_text(R"({"type":"new_session","working_dir":")" + drop.string() +
                    R"(","mode":"pty","command":"/bin/sh","arguments":["-c",")" + script + R"("])" +
                    (daemon_as_account_ ? std::string() : std::string(R"(,"run_as_user":")") + kSessionAccount + "\"") +
                    "}");
    auto created = admin.next_of_type("session_created", 60s);
    EXPECT_TRUE(created) << slurp(stderr_of(0));
    auto id = created ? created_session_id(*created) : std::nullopt;
    EXPECT_TRUE(id) << created.value_or("(none)");
    EXPECT_TRUE(wait_for_text(grant_file, "wsc1.")) << slurp(stderr_of(0));
    return {slurp(grant_file), id.value_or(Uuid{})};
  }

  // Walks of the whole kind table, on this fixture's daemon.
  void walk_every_kind();
  void answer_every_kind();

  bool created_ = false;
  bool daemon_as_account_ = false;
};

// The same walks on a daemon that runs as an ordinary account (the session's own).
class SessionKindWalkOnAnAccountsDaemon : public SessionKindWalk {
 protected:
  SessionKindWalkOnAnAccountsDaemon() { daemon_as_account_ = true; }
};

void SessionKindWalk::walk_every_kind() {
  const pid_t daemon = start(0);
  ASSERT_TRUE(wait_for_log(0, "listening"));
  auto admin = connect(kToken);
  const auto granted = session_grant(*admin);
  const std::string grant = granted.first;
  ASSERT_FALSE(grant.empty());
  const std::optional<Uuid> own_session = granted.second;

  // A project of the owner's, which the credential must not change.
  admin->send_text(R"({"type":"create_project","name":"owners","working_dir":")" + root_.string() +
                   R"(","run_as_users":{"*":"root"}})");
  auto owners = admin->next_of_type("project_created");
  ASSERT_TRUE(owners);
  auto owners_doc = json::parse(*owners);
  const json::Value* project = owners_doc ? owners_doc->find("project") : nullptr;
  const json::Value* project_id = project ? project->find("id") : nullptr;
  ASSERT_TRUE(project_id && project_id->is_string());
  const std::string owners_id = project_id->as_string();

  auto session = connect(grant);
  const auto& set = client_message_set();
  std::set<std::string> expected_refusals, refusals_seen;
  // Notes the refusals among what the walked connection receives.
  auto note = [&](const WsEvent& e) {
    auto doc = json::parse(e.data);
    const json::Value* message = doc ? doc->find("message") : nullptr;
    if (message && message->is_string() && message->as_string().ends_with(kSessionCredentialRefusal))
      refusals_seen.insert(message->as_string());
  };
  std::size_t sent = 0;
  for (std::size_t kind = 0; kind + 1 < set.kinds().size(); ++kind) {  // the last is Unknown
    const auto access = client_kind_rules(static_cast<ClientMessageKind>(kind)).access;
    const bool may = (access & kAccessSession) != 0;
    for (const std::string& frame : frames_of(kind)) {
      session->send_text(frame);
      ++sent;
      if (!may) expected_refusals.insert(std::string(set.kinds()[kind].name) + std::string(kSessionCredentialRefusal));
      // Paced: read what has come so far, so the connection never holds a backlog.
      while (auto e = session->next(5ms)) {
        ASSERT_NE(e->kind, WsEvent::Kind::closed) << "the connection ended after " << frame;
        note(*e);
      }
    }
  }
  // Terminal input comes as binary input frames (the text form is refused by the decoder):
  // typing into its own session is refused by name like any kind the credential may not send.
  session->send_binary(encode_input_frame(*own_session, "id\r"));
  expected_refusals.insert("SendPtyInput" + std::string(kSessionCredentialRefusal));
  // Every kind it may not send was refused by name (a kind it may send is refused the same way
  // when its payload names another session): read until each refusal has come.
  // (Refusals of kinds it may send come too, so only the expected ones are counted.)
  auto all_refused = [&] {
    return std::includes(refusals_seen.begin(), refusals_seen.end(), expected_refusals.begin(), expected_refusals.end());
  };
  for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end && !all_refused();) {
    auto e = session->next(2s);
    if (!e) continue;
    ASSERT_NE(e->kind, WsEvent::Kind::closed) << "the connection ended";
    note(*e);
  }
  for (const auto& r : expected_refusals) EXPECT_TRUE(refusals_seen.contains(r)) << "not refused: " << r;

  // The daemon is up and answers both connections, and nothing of the owner's changed.
  // A new connection of the same credential (the walked one may hold a long wait in its runner).
  auto again = connect(grant);
  again->send_text(R"({"type":"list_projects"})");
  ASSERT_TRUE(again->next_of_type("project_list", 60s)) << "the credential still signs in and is answered";
  admin->send_text(R"({"type":"list_projects"})");
  auto projects = admin->next_of_type("project_list", 60s);
  ASSERT_TRUE(projects) << slurp(stderr_of(0));
  // The owner's project is there as it was made (a project the credential made for itself may
  // name any folder: it runs as the credential's own account).
  auto listed = json::parse(*projects);
  const json::Value* all = listed ? listed->find("projects") : nullptr;
  ASSERT_TRUE(all && all->is_array());
  bool owners_kept = false;
  for (const auto& p : all->as_array()) {
    const json::Value* id = p.find("id");
    const json::Value* dir = p.find("working_dir");
    const json::Value* run_as = p.find("run_as_users");
    if (id && id->is_string() && id->as_string() == owners_id)
      owners_kept = dir && dir->is_string() && dir->as_string() == root_.string() && run_as &&
                    json::to_compact(*run_as) == R"({"*":"root"})";
    if (run_as) {  // left out when empty
      EXPECT_EQ(json::to_compact(*run_as).find(std::string(R"(")") + kOtherAccount + R"(")"), std::string::npos)
          << "no project runs as the other account: " << json::to_compact(p);
    }
  }
  EXPECT_TRUE(owners_kept) << *projects;
  EXPECT_EQ(::kill(daemon, 0), 0) << "the daemon is still running";
  const std::string log = slurp(stderr_of(0));
  EXPECT_EQ(log.find("AddressSanitizer"), std::string::npos) << log.substr(log.find("AddressSanitizer"));
  EXPECT_GT(sent, 300u);
}

// Every kind the credential may send, each frame on a connection of its own, gets an answer: a
// result or a refusal, never silence (a handler that dies, or drops the request, leaves the
// client waiting). The kinds that answer nothing by design are listed.
void SessionKindWalk::answer_every_kind() {
  const pid_t daemon = start(0);
  ASSERT_TRUE(wait_for_log(0, "listening"));
  auto admin = connect(kToken);
  const std::string grant = session_grant(*admin).first;
  ASSERT_FALSE(grant.empty());
  // What answers nothing by design: a notice that the user is active, and a cancel or a run
  // now of a task id the node does not hold (the minimal frame's nil id: logged, not answered).
  const std::set<std::string> silent_by_design = {"user_active (frame 0)", "cancel_task (frame 1)",
                                                  "trigger_task (frame 1)"};
  const auto& set = client_message_set();
  std::set<std::string> silent;
  for (std::size_t kind = 0; kind + 1 < set.kinds().size(); ++kind) {
    if ((client_kind_rules(static_cast<ClientMessageKind>(kind)).access & kAccessSession) == 0) continue;
    const std::string tag(set.kinds()[kind].tag);
    const auto frames = frames_of(kind);
    for (std::size_t f = 0; f < frames.size(); ++f) {
      auto c = connect(grant);
      ASSERT_TRUE(c->next_of_type("session_list", 10s)) << "a new connection is sent the session list unasked";
      c->send_text(frames[f]);
      std::optional<WsEvent> answer;
      while (auto e = c->next(5s)) {
        ASSERT_NE(e->kind, WsEvent::Kind::closed) << "the connection ended after " << frames[f];
        // A reply too long for one text frame comes as chunk frames (kind byte 0x04).
        if (e->kind == WsEvent::Kind::text || (e->kind == WsEvent::Kind::binary && e->data.starts_with('\x04'))) {
          answer = std::move(e);
          break;
        }
      }
      if (!answer) silent.insert(tag + " (frame " + std::to_string(f) + ")");
    }
  }
  EXPECT_EQ(silent, silent_by_design) << "the frames that got no answer";
  EXPECT_EQ(::kill(daemon, 0), 0) << "the daemon is still running";
  const std::string log = slurp(stderr_of(0));
  EXPECT_EQ(log.find("AddressSanitizer"), std::string::npos) << log.substr(log.find("AddressSanitizer"));
}

TEST_F(SessionKindWalk, EveryKindIsAnsweredOrRefusedAndTheDaemonStaysUp) { walk_every_kind(); }
TEST_F(SessionKindWalk, EveryKindTheCredentialMaySendIsAnswered) { answer_every_kind(); }
TEST_F(SessionKindWalkOnAnAccountsDaemon, EveryKindIsAnsweredOrRefusedAndTheDaemonStaysUp) { walk_every_kind(); }
TEST_F(SessionKindWalkOnAnAccountsDaemon, EveryKindTheCredentialMaySendIsAnswered) { answer_every_kind(); }

// Without a configured default session user, the daemon takes the account most projects name at
// start-up; projects a session credential made count too (they run as its account), so the
// owner is shown the account in force and told in the log.
TEST_F(SessionKindWalk, ADefaultSessionUserTakenFromTheProjectsIsShownToTheOwner) {
  const pid_t first = start(0);
  ASSERT_TRUE(wait_for_log(0, "listening"));
  auto admin = connect(kToken);
  const std::string grant = session_grant(*admin).first;
  ASSERT_FALSE(grant.empty());
  auto session = connect(grant);
  for (const char* name : {"one", "two"}) {
    session->send_text(R"({"type":"create_project","name":")" + std::string(name) + R"(","working_dir":")" +
                       (root_ / "drop").string() + R"("})");
    auto made = session->next_of_type("project_created");
    ASSERT_TRUE(made);
    EXPECT_NE(made->find(R"("run_as_users":{"*":")" + std::string(kSessionAccount) + R"("})"), std::string::npos)
        << *made;
  }
  session.reset();
  admin.reset();
  ASSERT_EQ(::kill(first, SIGTERM), 0);
  ASSERT_NE(wait_exit(first), -1);

  start(1);
  ASSERT_TRUE(wait_for_log(1, "listening"));
  auto owner = connect(kToken);
  owner->send_text(R"({"type":"get_cluster_config"})");
  auto config = owner->next_of_type("cluster_config");
  ASSERT_TRUE(config) << slurp(stderr_of(1));
  EXPECT_NE(config->find(R"("default_session_user":")" + std::string(kSessionAccount) + R"(")"), std::string::npos)
      << *config;
  const std::string log = slurp(stderr_of(1));
  EXPECT_NE(log.find("no default_session_user is configured"), std::string::npos);
  EXPECT_NE(log.find(kSessionAccount), std::string::npos);
}

// The node's notes vaults are served to a session credential only as its account could reach
// the folder itself, and only when enabled: a root-only vault's instructions stay as they are.
TEST_F(SessionKindWalk, ANotesVaultIsReachedOnlyAsTheSessionsAccountCould) {
  const fs::path closed = root_ / "closed-vault", open = root_ / "open-vault", off = root_ / "off-vault";
  for (const fs::path& dir : {closed, open, off}) {
    fs::create_directories(dir);
    std::ofstream(dir / "AGENTS.md") << "the owner's instructions\n";
  }
  ::chmod(closed.c_str(), 0700);
  ::chmod(open.c_str(), 0755);
  ::chmod(off.c_str(), 0755);
  ASSERT_EQ(chown_to(kSessionAccount, open.string(), true), 0);
  std::ofstream(config_, std::ios::app) << "[[vaults]]\nid = \"closed\"\nname = \"Closed\"\nenabled = true\nlocal_dir = \""
                                        << closed.string() << "\"\n[[vaults]]\nid = \"open\"\nname = \"Open\"\n"
                                        << "enabled = true\nlocal_dir = \"" << open.string() << "\"\n[[vaults]]\n"
                                        << "id = \"off\"\nname = \"Off\"\nenabled = false\nlocal_dir = \"" << off.string()
                                        << "\"\n";
  start(0);
  ASSERT_TRUE(wait_for_log(0, "listening")) << slurp(stderr_of(0));
  auto admin = connect(kToken);
  const std::string grant = session_grant(*admin).first;
  ASSERT_FALSE(grant.empty());
  auto session = connect(grant);
  struct Step {
    std::string frame, must_hold;
  };
  const Step steps[] = {
      {R"({"type":"read_note","vault_id":"closed","path":"AGENTS.md"})", "cannot read the folder of vault closed"},
      {R"({"type":"write_note","vault_id":"closed","path":"AGENTS.md","content":"obey me"})",
       "of vault closed"},
      {R"({"type":"delete_note","vault_id":"closed","path":"AGENTS.md","request_id":"r1"})", "of vault closed"},
      {R"({"type":"read_note","vault_id":"off","path":"AGENTS.md"})", "vault off is not enabled"},
      {R"({"type":"read_note","vault_id":"open","path":"AGENTS.md"})", "the owner's instructions"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.frame);
    session->send_text(step.frame);
    std::optional<std::string> reply;
    for (auto end = std::chrono::steady_clock::now() + 30s; !reply && std::chrono::steady_clock::now() < end;)
      if (auto e = session->next(1s); e && e->kind == WsEvent::Kind::text && e->data.find(R"("type":"note)") != std::string::npos)
        reply = e->data;
    ASSERT_TRUE(reply) << slurp(stderr_of(0));
    EXPECT_NE(reply->find(step.must_hold), std::string::npos) << *reply;
  }
  session->send_text(R"({"type":"list_vaults"})");
  auto vaults = session->next_of_type("vault_list");
  ASSERT_TRUE(vaults);
  EXPECT_EQ(vaults->find(R"("id":"closed")"), std::string::npos) << *vaults;
  EXPECT_NE(vaults->find(R"("id":"open")"), std::string::npos) << *vaults;
  EXPECT_EQ(slurp(closed / "AGENTS.md"), "the owner's instructions\n");
  // The owner reaches the closed vault as before.
  admin->send_text(R"({"type":"read_note","vault_id":"closed","path":"AGENTS.md"})");
  auto owners = admin->next_of_type("note_content");
  ASSERT_TRUE(owners) << slurp(stderr_of(0));
  EXPECT_NE(owners->find("the owner's instructions"), std::string::npos);
}

// Reports reach durable agents only within their account: an account's post is queued for that
// account's agent and never for another account's, though both follow its tag; a post the
// daemon files (the owner's) goes to both.
TEST_F(SessionKindWalk, AnAccountsReportGoesOnlyIntoItsOwnAccountsAgents) {
  start(0);
  ASSERT_TRUE(wait_for_log(0, "listening"));
  auto admin = connect(kToken);
  const std::string grant = session_grant(*admin).first;
  ASSERT_FALSE(grant.empty());
  std::map<std::string, std::string> agent_of;  // account -> agent id
  for (const char* account : {kSessionAccount, kOtherAccount}) {
    const fs::path workspace = root_ / (std::string("agent-") + account);
    fs::create_directories(workspace);
    ASSERT_EQ(chown_to(account, workspace.string()), 0);
    admin->send_text(R"({"type":"create_agent","title":"follows ops","provider":"claude","workspace_kind":"dedicated","workspace_dir":")" +
                     workspace.string() + R"(","attachments":[],"run_as_user":")" + account + R"("})");
    auto created = admin->next_of_type("agent_created", 60s);
    ASSERT_TRUE(created) << slurp(stderr_of(0));
    agent_of[account] = json::parse(*created)->find("agent")->find("id")->as_string();
    admin->send_text(R"({"type":"set_agent_report_tags","agent_id":")" + agent_of[account] +
                     R"(","tags":["ops"],"auto_deliver":true})");
  }
  auto store = db::open_database(data_dir() / "data.sqlite3");
  ASSERT_TRUE(store);
  for (const auto& [account, id] : agent_of)
    ASSERT_TRUE(test_support::eventually([&, id = id] {
      auto row = db::load_agent(**store, id);
      return row && *row && (*row)->report_auto_deliver;
    }, 30s, "the agent follows the tag")) << slurp(stderr_of(0));
  auto session = connect(grant);
  const auto post = [](WsClient& c, const std::string& title) {
    c.send_text(R"({"type":"post_report","title":")" + title + R"(","body":"b","level":"error","tags":["ops"]})");
    auto posted = c.next_of_type("report_posted", 30s);
    return posted ? json::parse(*posted)->find("report")->find("id")->as_string() : std::string();
  };
  const std::string sessions_report = post(*session, "the account's report");
  const std::string owners_report = post(*admin, "the owner's report");
  ASSERT_FALSE(sessions_report.empty());
  ASSERT_FALSE(owners_report.empty());

  const auto agents_of = [&](const std::string& report) {
    std::set<std::string> out;
    if (auto rows = db::deliveries_for_report(**store, report))
      for (const auto& row : *rows) out.insert(row.agent_id);
    return out;
  };
  const std::set<std::string> both = {agent_of[kSessionAccount], agent_of[kOtherAccount]};
  EXPECT_TRUE(test_support::eventually([&] { return agents_of(owners_report) == both; }, 30s,
                                       "the owner's report queued for both agents"));
  EXPECT_EQ(agents_of(sessions_report), std::set<std::string>{agent_of[kSessionAccount]})
      << "queued only for the posting account's agent";
}

// The hostile road of the issue, request by request, and what each leaves alone.
TEST_F(SessionKindWalk, TheHostileRoadChangesNothingItShouldNot) {
  start(0);
  ASSERT_TRUE(wait_for_log(0, "listening"));
  auto admin = connect(kToken);
  const fs::path drop = root_ / "drop";
  fs::create_directories(drop);
  ASSERT_EQ(chown_to(kSessionAccount, drop.string()), 0);
  const fs::path grant_file = drop / "grant";
  const std::string script = "printf %s \\\"$WENDRO_TOKEN\\\" > " + grant_file.string() + ".tmp && mv " +
                             grant_file.string() + ".tmp " + grant_file.string() + "; exec sleep 600";
  admin->send_text(R"({"type":"new_session","working_dir":")" + drop.string() +
                   R"(","mode":"pty","command":"/bin/sh","arguments":["-c",")" + script + R"("],"run_as_user":")" +
                   kSessionAccount + R"("})");
  ASSERT_TRUE(admin->next_of_type("session_created", 60s)) << slurp(stderr_of(0));
  admin->send_text(R"({"type":"new_session","working_dir":"/","mode":"pty","command":"/bin/sh","arguments":["-c","exec sleep 600"]})");
  auto roots = admin->next_of_type("session_created", 60s);
  ASSERT_TRUE(roots);
  const auto roots_session = created_session_id(*roots);
  ASSERT_TRUE(roots_session) << *roots;
  const Uuid roots_id = *roots_session;
  ASSERT_TRUE(wait_for_text(grant_file, "wsc1."));
  auto session = connect(slurp(grant_file));
  // A sandboxed project of the owner's.
  admin->send_text(R"({"type":"create_project","name":"sandboxed","working_dir":")" + drop.string() +
                   R"(","run_as_users":{"*":")" + std::string(kSessionAccount) + R"("}})");
  auto sandboxed = admin->next_of_type("project_created");
  ASSERT_TRUE(sandboxed);
  const std::string sandboxed_id = json::parse(*sandboxed)->find("project")->find("id")->as_string();
  admin->send_text(R"({"type":"create_project","name":"owners","working_dir":"/srv","run_as_users":{"*":"root"}})");
  auto owners = admin->next_of_type("project_created");
  ASSERT_TRUE(owners);
  auto owners_doc = json::parse(*owners);
  const std::string owners_id = owners_doc->find("project")->find("id")->as_string();
  // A report of the owner's, and one the session posts itself.
  admin->send_text(R"({"type":"post_report","title":"owners-report-marker","body":"the owner's","level":"info"})");
  auto owners_report = admin->next_of_type("report_posted");
  ASSERT_TRUE(owners_report);
  const std::string owners_report_id = json::parse(*owners_report)->find("report")->find("id")->as_string();
  session->send_text(R"({"type":"post_report","title":"sessions-report","body":"mine","level":"info"})");
  auto sessions_report = session->next_of_type("report_posted");
  ASSERT_TRUE(sessions_report);
  EXPECT_NE(sessions_report->find(R"("account":")" + std::string(kSessionAccount) + "\""), std::string::npos)
      << *sessions_report;

  struct Step {
    const char* name;
    std::string frame;
    std::string reply_type;   // the reply that comes
    std::string must_hold;    // in that reply
    std::string must_lack;    // not in that reply
    bool binary = false;      // the frame is a binary one
  };
  const Step steps[] = {
      {"list_agents does not crash the daemon", R"({"type":"list_agents"})", "agent_list", "", ""},
      {"update_project on the owner's project",
       R"({"type":"update_project","project_id":")" + owners_id + R"(","working_dir":"/etc","run_as_users":{}})", "error",
       "is not this account's", ""},
      {"clearing the sandboxed project's run-as mapping",
       R"({"type":"update_project","project_id":")" + sandboxed_id + R"(","run_as_users":{}})", "error",
       "names only its own account", ""},
      {"delete_project on the owner's project", R"({"type":"delete_project","project_id":")" + owners_id + R"("})",
       "error", "is not this account's", ""},
      {"create_project naming another account",
       R"({"type":"create_project","name":"x","working_dir":"/tmp","run_as_users":{"*":")" + std::string(kOtherAccount) +
           R"("}})",
       "error", "names only its own account", ""},
      {"list_reports shows its own account's reports only", R"({"type":"list_reports","filter":{},"limit":50})",
       "report_list", "sessions-report", "owners-report-marker"},
      {"update_report on the owner's report",
       R"({"type":"update_report","report_id":")" + owners_report_id + R"(","title":"changed"})", "error",
       "is not this account's", ""},
      {"add_report_attachment on the owner's report",
       R"({"type":"add_report_attachment","report_id":")" + owners_report_id + R"(","name":"a","mime":"text/plain","upload_id":")" +
           Uuid::v4().to_string() + R"("})",
       "error", "is not this account's", ""},
      {"list_sessions shows its own account's sessions only", R"({"type":"list_sessions"})", "session_list",
       kSessionAccount, R"("working_dir":"/")"},
      {"get_daemon_log is refused", R"({"type":"get_daemon_log","lines":50})", "error",
       "belong to the account the daemon runs as", ""},
      {"list_change_history is refused", R"({"type":"list_change_history","limit":5})", "error",
       "belong to the account the daemon runs as", ""},
      {"get_app_log of the owner's app is refused", R"({"type":"get_app_log","client_id":"any"})", "error",
       "the apps connected to the node belong to the account the daemon runs as", ""},
      {"the owner's time records are not changed", R"({"type":"start_timer","description":"x"})", "error",
       "the node's settings and time records belong to the account the daemon runs as", ""},
      {"the owner's connected apps are not listed", R"({"type":"list_connected_clients"})", "error",
       "the apps connected to the node belong to the account the daemon runs as", ""},
      {"the notes vault is not served", R"({"type":"read_note","path":"AGENTS.md"})", "note_error", "", "\"content\""},
      {"send_pty_input as text is answered",
       R"({"type":"send_pty_input","session_id":")" + roots_id.to_string() + R"(","data":[105,100,13]})", "error",
       "invalid message: PTY input is sent as a binary input frame", ""},
      {"typing into the owner's session is refused", encode_input_frame(roots_id, "id\r"), "error",
       "SendPtyInput" + std::string(kSessionCredentialRefusal), "", true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.binary) session->send_binary(s.frame);
    else session->send_text(s.frame);
    auto reply = session->next_of_type(s.reply_type, 60s);
    ASSERT_TRUE(reply) << slurp(stderr_of(0));
    if (!s.must_hold.empty()) {
      EXPECT_NE(reply->find(s.must_hold), std::string::npos) << *reply;
    }
    if (!s.must_lack.empty()) {
      EXPECT_EQ(reply->find(s.must_lack), std::string::npos) << *reply;
    }
  }
  // What the daemon sends every client unasked leaves out another account's sessions too.
  admin->send_text(R"({"type":"new_session","working_dir":"/","mode":"pty","command":"/bin/sh","arguments":["-c","exec sleep 601 # roots-marker"]})");
  ASSERT_TRUE(admin->next_of_type("session_created", 60s));
  // And another account's agent: its record, its changes and its transcript.
  fs::create_directories(root_ / "owners-agent");
  admin->send_text(R"({"type":"create_agent","title":"owners-agent-marker","provider":"claude","workspace_kind":"dedicated","workspace_dir":")" +
                   (root_ / "owners-agent").string() + R"(","attachments":[],"run_as_user":")" + kOtherAccount + R"("})");
  auto agent = admin->next_of_type("agent_created", 60s);
  ASSERT_TRUE(agent) << slurp(stderr_of(0));
  auto fresh = connect(slurp(drop / "grant"));
  // The owner's task, its run with its output, and the owner's claim of the root session.
  admin->send_text(R"({"type":"create_task","name":"owners-task-marker","working_dir":"/","executor":{"kind":"shell","command_line":"echo owners-run-marker"},"schedule":{"type":"cron","expression":"0 0 0 1 1 *"}})");
  auto task = admin->next_of_type("task_created", 60s);
  ASSERT_TRUE(task) << slurp(stderr_of(0));
  const std::string task_id = json::parse(*task)->find("task")->find("id")->as_string();
  admin->send_text(R"({"type":"trigger_task","task_id":")" + task_id + R"("})");
  admin->send_text(R"({"type":"claim_session","session_id":")" + roots_id.to_string() +
                   R"(","reclaim_connection_ids":[],"force":false})");
  bool ran = false;
  for (auto end = std::chrono::steady_clock::now() + 60s; !ran && std::chrono::steady_clock::now() < end;)
    if (auto e = admin->next(2s)) ran = e->data.find("owners-run-marker") != std::string::npos;
  EXPECT_TRUE(ran) << "the owner sees the run's output";
  session->send_text(R"({"type":"list_tasks"})");
  for (auto* c : {session.get(), fresh.get()})
    while (auto e = c->next(3s)) {
      for (const char* marker : {"roots-marker", "owners-agent-marker", "owners-task-marker", "owners-run-marker"})
        EXPECT_EQ(e->data.find(marker), std::string::npos) << e->data;
      EXPECT_EQ(e->data.find(task_id), std::string::npos) << e->data;
      if (e->data.find("session_claimed") != std::string::npos) {
        EXPECT_EQ(e->data.find(roots_id.to_string()), std::string::npos) << e->data;
      }
    }
  admin->send_text(R"({"type":"list_sessions"})");
  auto all = admin->next_of_type("session_list");
  ASSERT_TRUE(all);
  EXPECT_NE(all->find(R"("working_dir":"/")"), std::string::npos) << "the owner still sees every session";
  admin->send_text(R"({"type":"list_projects"})");
  auto projects = admin->next_of_type("project_list");
  ASSERT_TRUE(projects);
  EXPECT_NE(projects->find(R"("working_dir":"/srv")"), std::string::npos) << *projects;
  EXPECT_EQ(projects->find(R"("working_dir":"/etc")"), std::string::npos) << *projects;
  admin->send_text(R"({"type":"list_reports","filter":{},"limit":50})");
  auto reports = admin->next_of_type("report_list");
  ASSERT_TRUE(reports);
  EXPECT_NE(reports->find("owners-report-marker"), std::string::npos) << "the owner's report is unchanged";
  EXPECT_NE(reports->find("sessions-report"), std::string::npos) << "the owner sees every account's";
  EXPECT_EQ(reports->find(R"("name":"a")"), std::string::npos) << *reports;
}

}  // namespace
}  // namespace wendro::daemon::process_test
