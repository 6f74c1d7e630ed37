// A real daemon, its forge endpoints pointed at the Azure DevOps stand-in (TLS, its CA trusted
// through the test variable) and its search path at the az stand-in, driven over the
// WebSocket as a client would: a personal token and its snapshot, a vote, the az sign-in with
// its tenant search, an expired az login's hint, and the pass-through's refusals and audit.
// Every log and the audit file are scanned for the secrets at the end of each case.

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "protocol/client_message/client_message.hpp"
#include "protocol/client_message/forges.hpp"
#include "protocol/server_message/forges.hpp"
#include "protocol/server_message/server_message.hpp"
#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "daemon/forge/azure_devops/pulls/diff.hpp"
#include "tests/fixtures/forge_fakes/ado_fake.hpp"
#include "tests/fixtures/forge_fakes/az_fixture.hpp"
#include "tests/support/process_group.hpp"

namespace wendro::daemon::process_test {
namespace {

namespace cm = client_message;
namespace sm = server_message;
using forge_fakes::AdoFake;
using forge_fakes::AzFixture;
using forge_fakes::Reply;
using testing::WsClient;

const std::string kPat = "adopat-road-token-3f8a";
const Uuid kAccount = *Uuid::parse("1c2d3e4f-5a6b-4c7d-8e9f-a0b1c2d3e4f5");

// Answers the tenant list and a token per tenant; fails like an expired login while the file
// "fail" exists in its folder. Tokens expire within the 300 s margin, so every use runs it.
std::string az_script() {
  return R"(dir=$(dirname "$0")
if [ -f "$dir/fail" ]; then echo "ERROR: AADSTS700082: The refresh token has expired due to inactivity." >&2; exit 1; fi
exp=$(($(date +%s)+200))
case "$*" in
  *"account list"*) echo '[{"tenantId":"t1"},{"tenantId":"T1"},{"tenantId":"t2"}]' ;;
  *"--tenant t2"*) echo "{\"accessToken\":\"aztok-road-t2\",\"expires_on\":$exp}" ;;
  *"--tenant t1"*) echo "{\"accessToken\":\"aztok-road-t1\",\"expires_on\":$exp}" ;;
  *) echo "{\"accessToken\":\"aztok-road-default\",\"expires_on\":$exp}" ;;
esac)";
}

class AdoRoad : public DaemonProcess {
 protected:
  void SetUp() override {
    DaemonProcess::SetUp();
    std::ofstream(config_, std::ios::app) << "audit_log_path = \"" << audit_path().string() << "\"\n";
    std::ofstream(root_ / "endpoints") << "github_api = " << fake_.base() << "\ngithub_web = " << fake_.base()
                                       << "\nazure_devops_profile = " << fake_.base() << "\nazure_devops_public = " << fake_.base()
                                       << "\n";
    fake_.accept_pat(kPat);
    fake_.accept_bearer("aztok-road-default", false);
    fake_.accept_bearer("aztok-road-t1", false);
    fake_.accept_bearer("aztok-road-t2", true);
    ::chmod(az_.dir().c_str(), 0755);
    start_daemon();
  }
  void TearDown() override {
    std::string text = slurp(stderr_of(0));
    if (fs::exists(audit_path())) text += slurp(audit_path());
    for (const std::string& secret : {kPat, std::string("aztok-road-t2"), std::string("aztok-road-default")})
      EXPECT_EQ(text.find(secret), std::string::npos) << "a secret reached a log: " << secret;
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
             "WENDRO_LOG=info,wendro_daemon::azure_devops::service=debug",
             "WENDRO_TEST_FORGE_ENDPOINTS=" + (root_ / "endpoints").string(), "WENDRO_TEST_CA_FILE=" + fake_.ca_file(),
             "WENDRO_TEST_FORGE_PROGRAM_PATH=" + az_.dir().string() + ":/usr/bin:/bin"}),
        .stderr_file = stderr_of(0),
    });
    children_.push_back(pid);
    ASSERT_TRUE(wait_for_log(0, "listening", 60s)) << slurp(stderr_of(0));
    c_ = std::make_unique<WsClient>(port_);
    ASSERT_TRUE(c_->connected());
    c_->send_text(R"({"type":"auth","token":")" + kToken + R"(","client_name":"ado road"})");
    ASSERT_TRUE(c_->next_of_type("auth_result", 60s));
  }

  template <class P>
  void send(P payload) {
    c_->send_text(to_json(ClientMessage::make(std::move(payload))));
  }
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
    return ServerMessage::make(sm::AzureDevopsError{});
  }
  template <class R, class P>
  R ask(P payload, std::string_view type) {
    send(std::move(payload));
    auto reply = next({type, "azure_devops_error"});
    const R* r = reply.template get<R>();
    if (!r) {
      const auto* e = reply.template get<sm::AzureDevopsError>();
      ADD_FAILURE() << "unexpected reply: " << (e ? e->message : to_json(reply));
      return R{};
    }
    return *r;
  }
  AzureDevopsSnapshot snapshot_where(const std::function<bool(const AzureDevopsSnapshot&)>& ok) {
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
      auto reply = next({"azure_devops_snapshot"});
      const auto* s = reply.get<sm::AzureDevopsSnapshot>();
      if (s && ok(s->snapshot)) return s->snapshot;
    }
    ADD_FAILURE() << "no snapshot as expected";
    return {};
  }
  void save_account(std::vector<std::string> organizations) {
    AzureDevopsAccountConfig account;
    account.id = kAccount;
    account.name = "work";
    account.base_url = fake_.base();
    account.organizations = std::move(organizations);
    account.poll_interval_secs = 3600;
    auto reply = ask<sm::AzureDevopsAccounts>(cm::SaveAzureDevopsAccount{account}, "azure_devops_accounts");
    ASSERT_EQ(reply.accounts.size(), 1u);
  }
  ServerMessage plugin_call(AzureDevopsApiMethod method, std::string path) {
    cm::AzureDevopsPluginRequest r;
    r.plugin_id = "road-plugin";
    r.account_id = kAccount;
    r.org = "acme";
    r.method = method;
    r.path = std::move(path);
    send(std::move(r));
    return next({"azure_devops_plugin_response", "azure_devops_error"});
  }

  AdoFake fake_;
  AzFixture az_{az_script()};
  std::unique_ptr<WsClient> c_;
};

// A personal token: probed with Basic ":pat" on connectionData (no api-version), stored, and
// the snapshot follows with the organisation's repository, pull request, build and work item;
// a vote reaches the reviewer of the credential's own identity.
TEST_F(AdoRoad, APersonalTokenGetsTheSnapshotAndVotes) {
  save_account({"acme"});
  auto saved = ask<sm::AzureDevopsTokenSaved>(cm::SetAzureDevopsToken{kAccount, " " + kPat + " "}, "azure_devops_token_saved");
  EXPECT_TRUE(saved.auth.token_set);
  EXPECT_EQ(saved.auth.source, std::optional(AzureDevopsAuthSource::Pat));
  bool probed = false;
  for (const auto& r : fake_.forge().received())
    probed |= r.target == "/acme/_apis/connectionData" && r.header("authorization") == AdoFake::basic(kPat);
  EXPECT_TRUE(probed);

  auto snap = snapshot_where([](const AzureDevopsSnapshot& s) { return !s.work_items.empty(); });
  ASSERT_EQ(snap.repos.size(), 1u);
  EXPECT_EQ(snap.repos[0].key, "acme/Web/site");
  ASSERT_EQ(snap.pulls.size(), 1u);
  EXPECT_EQ(snap.pulls[0].id, 12u);
  ASSERT_EQ(snap.builds.size(), 1u);
  EXPECT_EQ(snap.builds[0].result, "failed");
  EXPECT_EQ(snap.work_items[0].title, "Do it");
  EXPECT_FALSE(snap.last_error) << *snap.last_error;

  auto vote = ask<sm::AzureDevopsActionResult>(
      cm::AzureDevopsPullAction{kAccount, "acme/Web/site", 12, AzureDevopsPullAction{AzureDevopsPullAction::Vote{AzureDevopsVote::Approved}}, "v1"},
      "azure_devops_action_result");
  EXPECT_TRUE(vote.ok) << vote.message;
  EXPECT_EQ(vote.request_id, "v1");
  EXPECT_EQ(fake_.count("PUT", "/acme/Web/_apis/git/repositories/site/pullrequests/12/reviewers/user-1"), 1u);
  EXPECT_NE(slurp(audit_path()).find("\"event\":\"azure_devops_action\""), std::string::npos);

  // The detail's file patches are the diffs of the two versions.
  const std::string repo = "/acme/Web/_apis/git/repositories/site";
  const std::string pull = repo + "/pullrequests/12";
  fake_.override_path("GET", pull + "/iterations", Reply::json(R"({"value":[{"id":1}]})"));
  fake_.override_path("GET", pull + "/iterations/1/changes",
                      Reply::json(R"({"changeEntries":[{"changeType":"edit","item":{"path":"/a.txt","objectId":"n","originalObjectId":"o"}}]})"));
  fake_.override_path("GET", repo + "/blobs/o", Reply{200, {{"Content-Type", "application/octet-stream"}}, "a\nb\nc\n"});
  fake_.override_path("GET", repo + "/blobs/n", Reply{200, {{"Content-Type", "application/octet-stream"}}, "a\nB\nc\nd\n"});
  fake_.override_path("GET", pull + "/threads", Reply::json(R"({"value":[]})"));
  fake_.override_path("GET", pull, Reply::json(R"({"pullRequestId":12,"repository":{"name":"site","project":{"name":"Web"}},
      "creationDate":"2026-05-01T10:00:00Z"})"));
  auto detail = ask<sm::AzureDevopsPullDetail>(cm::GetAzureDevopsPull{kAccount, "acme/Web/site", 12}, "azure_devops_pull_detail");
  ASSERT_EQ(detail.detail.files.size(), 1u);
  EXPECT_EQ(detail.detail.files[0].patch, forge::unified_line_diff("a\nb\nc\n", "a\nB\nc\nd\n").text);
  EXPECT_EQ(detail.detail.files[0].additions, 2u);
}

// The az sign-in: the default tenant reaches no organisation, so every tenant is tried (the
// one written twice in other letter case once) and the second wins; its token goes as Bearer.
// An expired login then shows the hint.
TEST_F(AdoRoad, TheAzSignInSearchesTheTenantsAndAnExpiredLoginSaysHowToRepairIt) {
  save_account({});
  auto saved = ask<sm::AzureDevopsTokenSaved>(cm::UseAzureDevopsAzCli{kAccount, std::nullopt}, "azure_devops_token_saved");
  EXPECT_EQ(saved.auth.source, std::optional(AzureDevopsAuthSource::AzCli));
  EXPECT_EQ(saved.auth.display_name, "Ada");
  const auto calls = az_.calls();
  std::size_t t1 = 0, t1_upper = 0, t2 = 0, lists = 0;
  for (const auto& c : calls) {
    t1 += c.ends_with("--tenant t1");
    t1_upper += c.ends_with("--tenant T1");
    t2 += c == "account get-access-token --resource 499b84ac-1321-427f-aa17-267ca6975798 --output json --tenant t2";
    lists += c == "account list --all --output json";
  }
  EXPECT_EQ(lists, 1u);
  EXPECT_GE(t1, 1u);
  EXPECT_EQ(t1_upper, 0u);  // the same tenant in other letter case is probed once
  EXPECT_GE(t2, 1u);
  EXPECT_NE(slurp(config_).find("tenant = \"t2\""), std::string::npos) << slurp(config_);
  EXPECT_EQ(slurp(config_).find("aztok-road"), std::string::npos);  // the az token is never stored
  EXPECT_TRUE(wait_for_log(0, "az CLI tenant reaches no Azure DevOps organization", 60s));

  auto snap = snapshot_where([](const AzureDevopsSnapshot& s) { return !s.repos.empty(); });
  bool bearer = false;
  for (const auto& r : fake_.forge().received())
    bearer |= r.path == "/acme/_apis/git/repositories" && r.header("authorization") == "Bearer aztok-road-t2";
  EXPECT_TRUE(bearer);

  std::ofstream(az_.dir() / "fail") << "";
  send(cm::RefreshAzureDevops{kAccount});
  auto failed = snapshot_where([](const AzureDevopsSnapshot& s) { return s.last_error.has_value(); });
  EXPECT_EQ(failed.last_error->rfind("The az CLI login is missing or expired (", 0), 0u) << *failed.last_error;
  EXPECT_NE(failed.last_error->find("as the daemon's OS user on the host node"), std::string::npos) << *failed.last_error;
  EXPECT_TRUE(wait_for_log(0, "Azure DevOps rejected the credential; polling backs off until it is updated", 60s));
}

// The pass-through refuses a path outside /_apis/ before anything is sent and audits nothing;
// a POST that Azure DevOps refuses is answered with its status and audited with ok=false.
TEST_F(AdoRoad, ThePassThroughRefusesForeignPathsAndAuditsRefusedWrites) {
  save_account({"acme"});
  ask<sm::AzureDevopsTokenSaved>(cm::SetAzureDevopsToken{kAccount, kPat}, "azure_devops_token_saved");
  for (const char* path : {"/_apis/%2E%2E/x", "/_apis/x%2f..%2f..%2fother", "/other/_apis/x"}) {
    auto refused = plugin_call(AzureDevopsApiMethod::Post, path);
    const auto* e = refused.get<sm::AzureDevopsError>();
    ASSERT_TRUE(e) << to_json(refused);
    EXPECT_EQ(e->message, "a plugin may only call an /_apis/ path of the organization");
  }
  // The poller goes on meanwhile: look for the refused calls themselves.
  for (const auto& r : fake_.forge().received())
    EXPECT_FALSE(r.method == "POST" && (r.path.ends_with("/x") || r.path.find("other") != std::string::npos)) << r.target;
  EXPECT_EQ(slurp(audit_path()).find("plugin_Post"), std::string::npos);

  fake_.override_path("POST", "/acme/_apis/wit/workitems/5/comments", Reply::json(R"({"message":"no"})", 403));
  auto refused = plugin_call(AzureDevopsApiMethod::Post, "/_apis/wit/workitems/5/comments?api-version=7.1-preview.4");
  const auto* r = refused.get<sm::AzureDevopsPluginResponse>();
  ASSERT_TRUE(r) << to_json(refused);
  EXPECT_EQ(r->status, 403);
  EXPECT_NE(slurp(audit_path()).find("plugin=road-plugin target=acme action=plugin_Post path=/_apis/wit/workitems/5/comments ok=false"),
            std::string::npos)
      << slurp(audit_path());
}

}  // namespace
}  // namespace wendro::daemon::process_test
