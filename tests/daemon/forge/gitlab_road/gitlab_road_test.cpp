// A real daemon and the GitLab stand-in, driven over the WebSocket as a client would: an
// account saved with a loopback base address, its token checked and stored, the polled
// snapshot, a refused token backing off with one warning and resuming with a new one, a base
// address edited away from the one the token was set for, and a cleared token. Every log and
// the audit file are scanned for the tokens at the end of each case.

#include <fstream>

#include <gtest/gtest.h>

#include "protocol/client_message/client_message.hpp"
#include "protocol/client_message/forges.hpp"
#include "protocol/server_message/forges.hpp"
#include "protocol/server_message/server_message.hpp"
#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/fixtures/forge_fakes/gitlab_fake.hpp"
#include "tests/support/process_group.hpp"

namespace wendro::daemon::process_test {
namespace {

namespace cm = client_message;
namespace sm = server_message;
using forge_fakes::GitlabFake;
using testing::WsClient;

const std::string kTok1 = "glpat-road-first-token-41c2";
const Uuid kAccount = *Uuid::parse("0b6c7d8e-1f2a-4b3c-9d4e-5f6a7b8c9d0e");

class GitlabRoad : public DaemonProcess {
 protected:
  void SetUp() override {
    DaemonProcess::SetUp();
    std::ofstream(config_, std::ios::app) << "audit_log_path = \"" << audit_path().string() << "\"\n";
    fake_.accept(kTok1);
    fake_.add_project({1, "acme/app"});
    fake_.add_project({2, "acme/lib"});
    fake_.add_merge_request({5, 1, "", "abcdef1", "2026-05-02T10:00:00Z", "first change"});
    fake_.pipeline("abcdef1", "failed");
    start_daemon();
  }
  void TearDown() override {
    std::string text = slurp(stderr_of(0));
    if (fs::exists(audit_path())) text += slurp(audit_path());
    for (const std::string& secret : {kTok1})
      EXPECT_EQ(text.find(secret), std::string::npos) << "a token reached a log: " << secret;
    DaemonProcess::TearDown();
  }

  fs::path audit_path() const { return root_ / "audit.log"; }

  void start_daemon() {
    const pid_t pid = test_support::start_isolated({
        .program = kDaemon,
        .argv = {"wendrod", "--config", config_.string()},
        .env = test_support::environment_with(
            {"HOME=" + root_.string(), "XDG_DATA_HOME=" + (root_ / "xdg-data").string(),
             "XDG_CONFIG_HOME=" + (root_ / "xdg-config").string(), "NO_COLOR=1",
             "WENDRO_LOG=info,wendro_daemon::gitlab::service=debug"}),
        .stderr_file = stderr_of(0),
    });
    children_.push_back(pid);
    ASSERT_TRUE(wait_for_log(0, "listening", 60s)) << slurp(stderr_of(0));
    c_ = std::make_unique<WsClient>(port_);
    ASSERT_TRUE(c_->connected());
    c_->send_text(R"({"type":"auth","token":")" + kToken + R"(","client_name":"gitlab road"})");
    ASSERT_TRUE(c_->next_of_type("auth_result", 60s));
  }

  template <class P>
  void send(P payload) {
    c_->send_text(to_json(ClientMessage::make(std::move(payload))));
  }
  // The next message of one of the types; other messages (broadcasts) are skipped.
  ServerMessage next(std::initializer_list<std::string_view> types) {
    std::string skipped;
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
      auto text = c_->next_text(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
      if (!text) break;
      skipped += text->substr(0, 120) + "\n";
      auto message = read_server_message(*text);
      if (!message) continue;
      for (auto t : types)
        if (text->find("\"type\":\"" + std::string(t) + "\"") != std::string::npos) return std::move(*message);
    }
    ADD_FAILURE() << "no reply of the expected type; seen:\n" << skipped;
    return ServerMessage::make(sm::GitlabError{});
  }
  template <class R, class P>
  R ask(P payload, std::string_view type) {
    send(std::move(payload));
    auto reply = next({type, "gitlab_error"});
    const R* r = reply.template get<R>();
    if (!r) {
      const auto* e = reply.template get<sm::GitlabError>();
      ADD_FAILURE() << "unexpected reply: " << (e ? e->message : to_json(reply));
      return R{};
    }
    return *r;
  }
  // The next message of one of the types that is about `account`: the snapshots of other
  // accounts are broadcasts (a poll or a token change of theirs) that may come before it.
  ServerMessage next_about(const Uuid& account, std::initializer_list<std::string_view> types) {
    for (;;) {
      auto reply = next(types);
      const auto* s = reply.get<sm::GitlabSnapshot>();
      if (!s || s->snapshot.account_id == account) return reply;
    }
  }
  std::string error_of(ServerMessage reply) {
    const auto* e = reply.get<sm::GitlabError>();
    if (!e) ADD_FAILURE() << "not an error: " << to_json(reply);
    return e ? e->message : std::string();
  }
  GitlabSnapshot snapshot_where(const std::function<bool(const GitlabSnapshot&)>& ok) {
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
      auto reply = next({"gitlab_snapshot"});
      const auto* s = reply.get<sm::GitlabSnapshot>();
      if (s && ok(s->snapshot)) return s->snapshot;
    }
    ADD_FAILURE() << "no snapshot as expected";
    return {};
  }

  void save_account(std::string base_url) {
    GitlabAccountConfig account;
    account.id = kAccount;
    account.name = "work";
    account.base_url = std::move(base_url);
    account.poll_interval_secs = 3600;
    auto reply = ask<sm::GitlabAccounts>(cm::SaveGitlabAccount{account}, "gitlab_accounts");
    ASSERT_EQ(reply.accounts.size(), 1u);
    saved_base_ = reply.accounts[0].base_url;
  }
  sm::GitlabTokenResult set_token(std::string token) { return ask<sm::GitlabTokenResult>(cm::SetGitlabToken{kAccount, std::move(token)}, "gitlab_token_result"); }
  void refresh() { ask<sm::GitlabSnapshot>(cm::RefreshGitlab{kAccount}, "gitlab_snapshot"); }
  static std::size_t occurrences(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  GitlabFake fake_;
  std::unique_ptr<WsClient> c_;
  std::string saved_base_;
};

// The account keeps its base address without the "/"; the token is trimmed, checked with
// GET /api/v4/user in "private-token" and stored; the snapshot lists the projects and the open
// merge request with its pipeline's status.
TEST_F(GitlabRoad, ATokenIsCheckedAndTheSnapshotFollows) {
  save_account(fake_.base() + "/");
  EXPECT_EQ(saved_base_, fake_.base());
  auto result = set_token("  " + kTok1 + "\n");
  EXPECT_TRUE(result.auth.token_set);
  EXPECT_EQ(result.auth.username, "gl-user");
  bool checked = false;
  for (const auto& r : fake_.forge().received()) checked |= r.path == "/api/v4/user" && r.header("private-token") == kTok1;
  EXPECT_TRUE(checked);

  auto snap = snapshot_where([](const GitlabSnapshot& s) { return !s.open_merge_requests.empty(); });
  ASSERT_EQ(snap.projects.size(), 2u);
  EXPECT_EQ(snap.open_merge_requests[0].project, "acme/app");
  EXPECT_EQ(snap.open_merge_requests[0].title, "first change");
  EXPECT_EQ(snap.open_merge_requests[0].pipeline_status, GitlabPipelineStatus::Failed);
  EXPECT_FALSE(snap.last_error);
  EXPECT_TRUE(snap.fetched_at);

  auto read = ask<sm::GitlabSnapshot>(cm::GetGitlabSnapshot{kAccount}, "gitlab_snapshot").snapshot;
  EXPECT_EQ(read.open_merge_requests.size(), 1u);
  EXPECT_NE(slurp(audit_path()).find("token=set"), std::string::npos);

  // A token GitLab refuses is not stored: the account keeps the first.
  send(cm::SetGitlabToken{kAccount, "glpat-wrong"});
  auto refused = error_of(next({"gitlab_error", "gitlab_token_result"}));
  EXPECT_EQ(refused.rfind("could not verify the token with GitLab: ", 0), 0u) << refused;
  EXPECT_NE(slurp(config_).find(kTok1), std::string::npos);
}

// A refused token: the refresh says so, one WARN however often; accepted again, it resumes.
TEST_F(GitlabRoad, ARefusedTokenBacksOffWithOneWarningAndResumes) {
  save_account(fake_.base());
  set_token(kTok1);
  snapshot_where([](const GitlabSnapshot& s) { return !s.projects.empty(); });
  fake_.refuse_all();
  // Snapshots are also broadcast to this client: wait for the one that says what is wanted.
  send(cm::RefreshGitlab{kAccount});
  auto refused = snapshot_where([](const GitlabSnapshot& s) { return s.last_error.has_value(); });
  EXPECT_NE(refused.last_error->find("401"), std::string::npos) << *refused.last_error;
  EXPECT_EQ(refused.projects.size(), 2u);  // the last good lists stay
  refresh();
  const std::string warning = "GitLab rejected the token; polling backs off until it is updated";
  EXPECT_TRUE(wait_for_log(0, "GitLab still rejects the token", 60s));
  EXPECT_EQ(occurrences(slurp(stderr_of(0)), warning), 1u);

  // GitLab takes the token again: the next poll resumes and says so.
  fake_.accept(kTok1);
  send(cm::RefreshGitlab{kAccount});
  snapshot_where([](const GitlabSnapshot& s) { return !s.last_error; });
  EXPECT_TRUE(wait_for_log(0, "GitLab accepts the token again; polling resumed", 60s));
  EXPECT_EQ(occurrences(slurp(stderr_of(0)), warning), 1u);
}

// The base address edited to another host: the token is not sent there.
TEST_F(GitlabRoad, ATokenIsNeverSentToAnotherBaseAddress) {
  save_account(fake_.base());
  set_token(kTok1);
  snapshot_where([](const GitlabSnapshot& s) { return !s.projects.empty(); });
  GitlabFake other;
  other.accept(kTok1);
  save_account(other.base());
  send(cm::RefreshGitlab{kAccount});
  auto snap = snapshot_where([](const GitlabSnapshot& s) { return s.last_error.has_value(); });
  EXPECT_EQ(snap.last_error, "base URL changed, set the token again");
  EXPECT_FALSE(snap.auth.token_set);
  EXPECT_TRUE(snap.projects.empty());
  EXPECT_TRUE(other.forge().received().empty());
  auto read = ask<sm::GitlabSnapshot>(cm::GetGitlabSnapshot{kAccount}, "gitlab_snapshot").snapshot;
  EXPECT_EQ(read.last_error, "base URL changed, set the token again");
}

// A blank token clears without asking GitLab; an unknown account is refused.
TEST_F(GitlabRoad, ABlankTokenClearsAndAnUnknownAccountIsRefused) {
  save_account(fake_.base());
  set_token(kTok1);
  const auto asked = fake_.forge().count("GET", "/api/v4/user");
  auto cleared = set_token("   ");
  EXPECT_FALSE(cleared.auth.token_set);
  EXPECT_EQ(fake_.forge().count("GET", "/api/v4/user"), asked);
  EXPECT_NE(slurp(audit_path()).find("token=cleared"), std::string::npos);
  EXPECT_EQ(slurp(config_).find(kTok1), std::string::npos);

  const Uuid unknown = Uuid::v4();
  send(cm::RefreshGitlab{unknown});
  EXPECT_EQ(error_of(next_about(unknown, {"gitlab_error", "gitlab_snapshot"})), "no such GitLab account");
  GitlabAccountConfig bad;
  bad.id = Uuid::v4();
  bad.name = "x";
  bad.base_url = "http://gitlab.example.com";
  send(cm::SaveGitlabAccount{bad});
  EXPECT_EQ(error_of(next({"gitlab_error", "gitlab_accounts"})), "the GitLab base URL must use https (http only for a loopback host)");
}

}  // namespace
}  // namespace wendro::daemon::process_test
