// A real daemon, its forge endpoints pointed at the GitHub stand-in, driven over the
// WebSocket as a client would: an account saved and signed in with a pasted token, its polled
// snapshot, a refresh answered from entity tags, a rejected token backing off and resuming, a
// merge and a refused comment with their audit entries, the gh import, the App sign-in, the
// project boards refused for a missing scope, and a restart that keeps the notification
// cursor. Every log and the audit file are scanned for the secrets at the end of each case.

#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "daemon/db/engine/database.hpp"
#include "daemon/db/general/notifications.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/client_message/forges.hpp"
#include "protocol/server_message/forges.hpp"
#include "protocol/server_message/server_message.hpp"
#include "tests/daemon/forge/github_road/github_fake.hpp"
#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/support/process_group.hpp"

namespace wendro::daemon::process_test {
namespace {

namespace cm = client_message;
namespace sm = server_message;
using github_road::GithubFake;
using github_road::write_endpoints;
using testing::WsClient;

const std::string kTok1 = "ghp_road_first_token_5d1e";
const std::string kTok2 = "ghp_road_second_token_9c0b";
const std::string kGhTok = "gho_from_the_gh_program_77aa";
const Uuid kAccount = *Uuid::parse("6f1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5f");

class GithubRoad : public DaemonProcess {
 protected:
  void SetUp() override {
    DaemonProcess::SetUp();
    std::ofstream(config_, std::ios::app) << "audit_log_path = \"" << audit_path().string() << "\"\n";
    fs::create_directories(bin_dir());
    ::chmod(bin_dir().c_str(), 0755);
    write_endpoints(root_ / "endpoints", fake_.base());
    fake_.accept(kTok1);
    start_daemon();
  }
  void TearDown() override {
    scan_for_secrets();
    DaemonProcess::TearDown();
  }

  fs::path bin_dir() const { return root_ / "bin"; }
  fs::path audit_path() const { return root_ / "audit.log"; }

  void start_daemon() {
    const int n = static_cast<int>(started_++);
    const pid_t pid = test_support::start_isolated({
        .program = kDaemon,
        .argv = {"wendrod", "--config", config_.string()},
        .env = test_support::environment_with(
            {"HOME=" + root_.string(), "XDG_DATA_HOME=" + (root_ / "xdg-data").string(),
             "XDG_CONFIG_HOME=" + (root_ / "xdg-config").string(), "NO_COLOR=1",
             "WENDRO_LOG=info,wendro_daemon::github::service=debug",
             "WENDRO_TEST_FORGE_ENDPOINTS=" + (root_ / "endpoints").string(),
             "WENDRO_TEST_FORGE_PROGRAM_PATH=" + bin_dir().string() + ":/usr/bin:/bin"}),
        .stderr_file = stderr_of(n),
    });
    children_.push_back(pid);
    pid_ = pid;
    ASSERT_TRUE(wait_for_log(n, "listening", 60s)) << slurp(stderr_of(n));
    c_ = std::make_unique<WsClient>(port_);
    ASSERT_TRUE(c_->connected());
    c_->send_text(R"({"type":"auth","token":")" + kToken + R"(","client_name":"github road"})");
    ASSERT_TRUE(c_->next_of_type("auth_result", 60s));  // the budget of the daemon fixtures, for a loaded machine
  }
  void stop_daemon() {
    c_.reset();
    ::kill(pid_, SIGTERM);
    ASSERT_GE(wait_exit(pid_, 60s), 0);
  }
  int log_index() const { return static_cast<int>(started_) - 1; }

  template <class P>
  void send(P payload) {
    c_->send_text(to_json(ClientMessage::make(std::move(payload))));
  }
  // The next message of one of the types, read; other messages (broadcasts) are skipped.
  ServerMessage next(std::initializer_list<std::string_view> types, std::chrono::seconds limit = 60s) {
    std::string skipped;
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      auto text = c_->next_text(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
      if (!text) break;
      skipped += text->substr(0, 120) + "\n";
      auto message = read_server_message(*text);
      if (!message) continue;
      if (text->find("\"type\":\"error\"") != std::string::npos) {
        ADD_FAILURE() << "the daemon answered an error: " << *text;
        break;
      }
      for (auto t : types)
        if (text->find("\"type\":\"" + std::string(t) + "\"") != std::string::npos) return std::move(*message);
    }
    ADD_FAILURE() << "no reply of the expected type; seen:\n" << skipped;
    return ServerMessage::make(sm::GithubError{});
  }
  template <class R, class P>
  R ask(P payload, std::initializer_list<std::string_view> types) {
    send(std::move(payload));
    auto reply = next(types);
    const R* r = reply.template get<R>();
    if (!r) {
      const auto* e = reply.template get<sm::GithubError>();
      ADD_FAILURE() << "unexpected reply: " << (e ? e->message : to_json(reply));
      return R{};
    }
    return *r;
  }
  // The first snapshot event that satisfies the predicate.
  GithubSnapshot snapshot_where(const std::function<bool(const GithubSnapshot&)>& ok) {
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
      auto reply = next({"github_snapshot"}, 60s);
      const auto* s = reply.get<sm::GithubSnapshot>();
      if (s && ok(s->snapshot)) return s->snapshot;
    }
    ADD_FAILURE() << "no snapshot as expected";
    return {};
  }

  void save_account(std::vector<std::string> pinned = {"acme/pinned"}) {
    GithubAccountConfig account;
    account.id = kAccount;
    account.name = "work";
    account.poll_interval_secs = 3600;
    account.pinned = std::move(pinned);
    account.hidden = {"ACME/hidden"};
    account.org = "acme";
    auto reply = ask<sm::GithubAccounts>(cm::SaveGithubAccount{account}, {"github_accounts", "github_error"});
    ASSERT_EQ(reply.accounts.size(), 1u);
  }
  sm::GithubTokenSaved set_token(std::string token) {
    return ask<sm::GithubTokenSaved>(cm::SetGithubToken{kAccount, std::move(token), GithubTokenSource::Pasted},
                                     {"github_token_saved", "github_error"});
  }
  GithubSnapshot refresh() {
    return ask<sm::GithubSnapshot>(cm::RefreshGithub{kAccount}, {"github_snapshot", "github_error"}).snapshot;
  }
  std::string all_logs() const {
    std::string text;
    for (std::size_t i = 0; i < started_; ++i) text += slurp(stderr_of(static_cast<int>(i)));
    return text;
  }
  static std::size_t occurrences(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  void scan_for_secrets() {
    std::string text = all_logs();
    if (fs::exists(audit_path())) text += slurp(audit_path());
    std::string key_body = github_road::app_key().pem.substr(40, 40);
    for (const std::string& secret : {kTok1, kTok2, kGhTok, std::string(GithubFake::kInstallationToken), key_body})
      EXPECT_EQ(text.find(secret), std::string::npos) << "a secret reached a log: " << secret;
  }
  std::size_t stored_notifications() {
    auto store = db::open_database(data_dir() / "data.sqlite3");
    if (!store) return 0;
    auto rows = db::load_notifications_since(**store, 0);
    return rows ? rows->size() : 0;
  }

  GithubFake fake_;
  std::unique_ptr<WsClient> c_;
  std::size_t started_ = 0;
  pid_t pid_ = -1;
};

// Steps 1 and 2: the account is saved and kept in config.toml; the pasted token is trimmed,
// verified with GET /user and stored; the polled snapshot follows with the listing (pinned
// first, the hidden one absent), the pull with its checks and review decision, the issue (not
// the pull request the issues list also carries) and the run.
TEST_F(GithubRoad, AnAccountSignedInWithAPastedTokenGetsItsSnapshot) {
  save_account();
  EXPECT_NE(slurp(config_).find("work"), std::string::npos);
  auto saved = set_token("  " + kTok1 + "  ");
  EXPECT_TRUE(saved.auth.token_set);
  EXPECT_EQ(saved.auth.login, std::optional<std::string>("octo"));
  bool bearer_seen = false;
  for (const auto& r : fake_.forge().received())
    bearer_seen |= r.path == "/user" && r.header("authorization") == "Bearer " + kTok1;
  EXPECT_TRUE(bearer_seen);

  auto snap = snapshot_where([](const GithubSnapshot& s) { return !s.repos.empty(); });
  ASSERT_EQ(snap.repos.size(), 2u);
  EXPECT_EQ(snap.repos[0].full_name, "acme/pinned");
  EXPECT_EQ(snap.repos[1].full_name, "acme/app");
  ASSERT_EQ(snap.pulls.size(), 1u);
  EXPECT_EQ(snap.pulls[0].number, 12u);
  EXPECT_EQ(snap.pulls[0].checks, GithubChecks::Success);
  EXPECT_EQ(snap.pulls[0].review_decision, std::optional<GithubReviewDecision>(GithubReviewDecision::Approved));
  ASSERT_EQ(snap.issues.size(), 1u);
  EXPECT_EQ(snap.issues[0].number, 3u);
  ASSERT_EQ(snap.runs.size(), 1u);
  EXPECT_EQ(snap.runs[0].id, 900u);
  EXPECT_TRUE(snap.auth.token_set);
  EXPECT_FALSE(snap.last_error.has_value());
  EXPECT_EQ(fake_.forge().count("GET", "/repos/acme/hidden/pulls"), 0u);
}

// Step 3: a refresh lists again with the entity tags of the first answers; the 304s keep the
// lists as they were.
TEST_F(GithubRoad, ARefreshSendsEntityTagsAndKeepsTheListsOn304) {
  save_account();
  set_token(kTok1);
  auto first = snapshot_where([](const GithubSnapshot& s) { return !s.repos.empty(); });
  const std::size_t before = fake_.forge().received().size();
  auto again = refresh();
  std::size_t conditional = 0;
  auto received = fake_.forge().received();
  for (std::size_t i = before; i < received.size(); ++i)
    if (received[i].path == "/user/repos") {
      EXPECT_TRUE(received[i].has_header("if-none-match"));
      ++conditional;
    }
  EXPECT_EQ(conditional, 1u);
  EXPECT_EQ(to_json(ServerMessage::make(sm::GithubSnapshot{[&] {
              auto s = again;
              s.fetched_at = first.fetched_at;
              s.rate = first.rate;
              return s;
            }()})),
            to_json(ServerMessage::make(sm::GithubSnapshot{first})));
}

// Step 4: a rejected token: the snapshot says so, one WARN however often it is refused, and a
// new token polls at once and logs the resumption.
TEST_F(GithubRoad, ARejectedTokenBacksOffWithOneWarningAndResumesWithANewOne) {
  save_account();
  set_token(kTok1);
  snapshot_where([](const GithubSnapshot& s) { return !s.repos.empty(); });
  fake_.refuse(kTok1);
  auto refused = refresh();
  ASSERT_TRUE(refused.last_error.has_value());
  EXPECT_TRUE(refused.last_error->starts_with("GitHub rejected the token (")) << *refused.last_error;
  refresh();
  // The log is written by its own queue: wait for the lines, then count.
  const std::string warning = "GitHub rejected the token; polling backs off until it is updated";
  EXPECT_TRUE(wait_for_log(log_index(), warning, 60s));
  EXPECT_TRUE(wait_for_log(log_index(), "GitHub still rejects the token", 60s));
  EXPECT_EQ(occurrences(all_logs(), warning), 1u);

  fake_.accept(kTok2);
  set_token(kTok2);
  auto resumed = snapshot_where([](const GithubSnapshot& s) { return !s.last_error && !s.repos.empty(); });
  EXPECT_TRUE(resumed.auth.token_set);
  EXPECT_TRUE(wait_for_log(log_index(), "GitHub accepts the token again; polling resumed", 60s));
  EXPECT_EQ(occurrences(all_logs(), warning), 1u);
}

// Step 5: a merge reads the pull without a condition, then merges at its head; it is audited.
// A blank comment is refused before anything is sent, and audits nothing.
TEST_F(GithubRoad, AMergeIsAuditedAndABlankCommentIsRefused) {
  save_account();
  set_token(kTok1);
  auto merged = ask<sm::GithubActionResult>(
      cm::GithubPullAction{kAccount, "acme/app", 12, GithubPullAction{GithubPullAction::Merge{}}, "req-1"},
      {"github_action_result"});
  EXPECT_TRUE(merged.ok) << merged.message;
  EXPECT_EQ(merged.message, "#12 merged");
  EXPECT_EQ(merged.request_id, "req-1");
  bool unconditional_get = false, put_seen = false;
  for (const auto& r : fake_.forge().received()) {
    if (r.method == "GET" && r.path == "/repos/acme/app/pulls/12") unconditional_get = !r.has_header("if-none-match");
    if (r.method == "PUT" && r.path == "/repos/acme/app/pulls/12/merge") {
      put_seen = true;
      auto body = json::parse(r.body);
      ASSERT_TRUE(body);
      EXPECT_EQ(body->find("merge_method")->as_string(), "squash");
      EXPECT_EQ(body->find("sha")->as_string(), "abc123");
    }
  }
  EXPECT_TRUE(unconditional_get);
  EXPECT_TRUE(put_seen);
  const std::string audit = slurp(audit_path());
  EXPECT_NE(audit.find("\"event\":\"github_action\""), std::string::npos) << audit;
  EXPECT_NE(audit.find("action=merge ok=true"), std::string::npos) << audit;

  const std::size_t audited = occurrences(slurp(audit_path()), "github_action");
  auto comment = ask<sm::GithubActionResult>(
      cm::GithubPullAction{kAccount, "acme/app", 12, GithubPullAction{GithubPullAction::Comment{"   "}}, "req-2"},
      {"github_action_result"});
  EXPECT_FALSE(comment.ok);
  EXPECT_EQ(comment.message, "could not comment: the message is empty");
  EXPECT_EQ(occurrences(slurp(audit_path()), "github_action"), audited);
}

// Step 6: the gh program's token is stored with its source; without gh the text says so.
TEST_F(GithubRoad, TheGhProgramsTokenIsImported) {
  save_account();
  fake_.accept(kGhTok);
  const fs::path gh = bin_dir() / "gh";
  std::ofstream(gh) << "#!/bin/sh\necho \"$@\" > \"" << (root_ / "gh-args").string() << "\"\necho " << kGhTok << "\n";
  ::chmod(gh.c_str(), 0755);
  auto saved = ask<sm::GithubTokenSaved>(cm::ImportGithubTokenFromGh{kAccount, std::nullopt},
                                         {"github_token_saved", "github_error"});
  EXPECT_EQ(saved.auth.source, std::optional<GithubTokenSource>(GithubTokenSource::GhCli));
  EXPECT_EQ(saved.auth.login, std::optional<std::string>("octo"));
  EXPECT_EQ(slurp(root_ / "gh-args"), "auth token --hostname " + fake_.base().substr(7) + "\n");

  fs::remove(gh);
  auto missing = ask<sm::GithubError>(cm::ImportGithubTokenFromGh{kAccount, std::nullopt}, {"github_error"});
  EXPECT_EQ(missing.message, "failed to run the gh CLI on the host node (is it installed?)");
}

// Step 7: the App key is proved with GET /app (the stand-in checks the JWT), the installation
// is found and the account signs in; a key of another App is refused.
TEST_F(GithubRoad, AGithubAppSignsTheAccountIn) {
  save_account();
  auto saved = ask<sm::GithubTokenSaved>(cm::SetGithubApp{kAccount, 7, github_road::app_key().pem},
                                         {"github_token_saved", "github_error"});
  EXPECT_TRUE(fake_.app_jwt_verified());
  EXPECT_TRUE(saved.auth.token_set);
  ASSERT_TRUE(saved.auth.app.has_value());
  EXPECT_EQ(saved.auth.app->installation_id, std::optional<std::uint64_t>(42));
  auto snap = snapshot_where([](const GithubSnapshot& s) { return !s.repos.empty(); });
  EXPECT_EQ(snap.repos.size(), 2u);

  auto checked = ask<sm::GithubTokenSaved>(cm::CheckGithubApp{kAccount}, {"github_token_saved", "github_error"});
  EXPECT_TRUE(checked.auth.token_set);

  auto other = ask<sm::GithubError>(cm::SetGithubApp{kAccount, 7, github_road::other_app_key().pem}, {"github_error"});
  EXPECT_EQ(other.message, "the private key belongs to app 8, not 7");
}

// Step 8: GitHub refuses the project query for a missing scope: the error names it.
TEST_F(GithubRoad, ProjectBoardsRefusedForAMissingScopeNameTheScope) {
  save_account();
  set_token(kTok1);
  auto error = ask<sm::GithubProjectError>(cm::GetGithubProjects{kAccount}, {"github_project_error", "github_projects"});
  EXPECT_EQ(error.missing_scope, std::optional<std::string>("read:project"));
  EXPECT_EQ(error.account_id, kAccount);
}

// A run opens with its jobs; an unreadable run and a repository that is no owner/name say so.
TEST_F(GithubRoad, ARunOpensWithItsJobs) {
  save_account();
  set_token(kTok1);
  auto detail = ask<sm::GithubRunDetail>(cm::GetGithubRun{kAccount, "acme/app", 900}, {"github_run_detail", "github_error"});
  EXPECT_EQ(detail.detail.account_id, kAccount);
  EXPECT_EQ(detail.detail.run.id, 900u);
  EXPECT_EQ(detail.detail.run.conclusion, std::optional<std::string>("failure"));
  ASSERT_EQ(detail.detail.jobs.size(), 2u);
  EXPECT_EQ(detail.detail.jobs[1].name, "test");
  auto unreadable = ask<sm::GithubError>(cm::GetGithubRun{kAccount, "acme/app", 901}, {"github_error"});
  EXPECT_EQ(unreadable.message, "GitHub returned an unreadable workflow run");
  auto bad = ask<sm::GithubError>(cm::GetGithubRun{kAccount, "acme", 900}, {"github_error"});
  EXPECT_EQ(bad.message, "'acme' is not an owner/name repository");
}

// A pull request opens in full: description, merge state, files, checks, reviews, comments.
TEST_F(GithubRoad, APullRequestOpensInFull) {
  save_account();
  set_token(kTok1);
  auto detail = ask<sm::GithubPullDetail>(cm::GetGithubPull{kAccount, "acme/app", 12}, {"github_pull_detail", "github_error"});
  EXPECT_EQ(detail.detail.account_id, kAccount);
  EXPECT_EQ(detail.detail.body, "Parses again.");
  EXPECT_EQ(detail.detail.mergeable, std::optional<bool>(true));
  ASSERT_EQ(detail.detail.files.size(), 1u);
  EXPECT_EQ(detail.detail.files[0].patch, std::optional<std::string>("@@ -1 +1 @@"));
  ASSERT_EQ(detail.detail.checks.size(), 1u);
  EXPECT_EQ(detail.detail.pull.checks, GithubChecks::Success);
  EXPECT_EQ(detail.detail.pull.review_decision, std::optional<GithubReviewDecision>(GithubReviewDecision::Approved));
  ASSERT_EQ(detail.detail.comments.size(), 1u);
  EXPECT_EQ(detail.detail.comments[0].author, "bob");
}

// A repository's open issues, the pull request the list also carries left out.
TEST_F(GithubRoad, ARepositorysOpenIssuesAreListed) {
  save_account();
  set_token(kTok1);
  auto listed = ask<sm::GithubRepoIssues>(cm::ListGithubRepoIssues{kAccount, "acme/app"}, {"github_repo_issues", "github_error"});
  ASSERT_EQ(listed.issues.size(), 1u);
  EXPECT_EQ(listed.issues[0].number, 3u);
  EXPECT_FALSE(listed.truncated);
}

// Step 9: a review request raises one notice; the cursor file survives a restart, and the
// first polls after it raise nothing again.
TEST_F(GithubRoad, ARestartKeepsTheNotificationCursorAndRepeatsNoNotice) {
  save_account();
  set_token(kTok1);
  snapshot_where([](const GithubSnapshot& s) { return !s.repos.empty(); });
  const fs::path cursor = data_dir() / "github" / (kAccount.to_string() + ".json");
  EXPECT_TRUE(fs::exists(cursor));
  fake_.request_review();
  auto snap = refresh();
  EXPECT_EQ(snap.pulls.size(), 2u);
  stop_daemon();
  EXPECT_EQ(stored_notifications(), 1u);
  EXPECT_NE(slurp(cursor).find("acme/app#13"), std::string::npos) << slurp(cursor);

  start_daemon();
  auto after = refresh();
  EXPECT_EQ(after.pulls.size(), 2u);
  refresh();
  stop_daemon();
  EXPECT_EQ(stored_notifications(), 1u);
}

}  // namespace
}  // namespace wendro::daemon::process_test
