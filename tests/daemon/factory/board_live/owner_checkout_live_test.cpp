// An owner's checkout of a forge project through a real daemon: a GitHub factory account whose
// token the daemon keeps, a stand-in forge serving the repository over git's HTTP protocol only
// with that token, and `clone_factory_project` answered with the new project, then the same one
// again.

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "protocol/factory/project.hpp"
#include "protocol/github/account.hpp"
#include "protocol/rec/rec.hpp"
#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/fixtures/forge_fakes/git_http.hpp"
#include "util/base64.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::process_test {
namespace {

using testing::WsClient;

constexpr std::string_view kUser = "wendro-factory-checkout";
constexpr std::string_view kUserHome = "/var/tmp/wendro-factory-checkout";
// Used twice: SetUp builds the forge's expected Authorization value from it, and the test hands it
// to the daemon as the account's token. The two must agree or the clone is refused.
constexpr std::string_view kForgeToken = "ghp_checkout_live";
// Has to stay a well-formed UUID, since the test dereferences the result of Uuid::parse without
// checking it.
const std::string kAccount = "6b1d3c52-6f0e-4a55-9a39-0c1f2b7e4d11";

class OwnerCheckoutLive : public DaemonProcess {
 protected:
  void SetUp() override {
    // A skip here returns before the base SetUp runs, yet gtest still calls TearDown, which is why
    // TearDown tests for root again.
    if (::geteuid() != 0) GTEST_SKIP() << "a factory account is an OS account only root can make";
    DaemonProcess::SetUp();
    const std::string user(kUser), home(kUserHome);
    // The account is created only when `id` does not find it, and it stays after the test, so
    // later runs reuse it. Because -M makes no home directory, the next step creates one and gives
    // it to the account.
    if (std::system(("id -u " + user + " >/dev/null 2>&1").c_str()) != 0 &&
        std::system(("useradd -M -N -s /bin/sh -d " + home + " " + user).c_str()) != 0)
      GTEST_SKIP() << "useradd could not create " << user;
    // A checkout left by an interrupted run is removed first, so the first clone request has to
    // produce the folder itself.
    ASSERT_EQ(std::system(("mkdir -p " + home + " && chown " + user + " " + home + " && rm -rf " + home + "/.wendro-factory/Acme").c_str()), 0);
    // One commit holding a README is made in a work tree, then cloned bare to forge/Acme/Web.git,
    // the path that matches the project's "Acme/Web" below.
    const fs::path seed = root_ / "seed";
    ASSERT_EQ(std::system(("git init -q -b main " + seed.string() + " && cd " + seed.string() +
                           " && echo hello > README && git add README && git -c user.name=o -c user.email=o@o commit -qm one && " +
                           "git clone -q --bare . " + (root_ / "forge" / "Acme" / "Web.git").string())
                              .c_str()),
              0);
    // The token check when it is set; every other API call the poller makes is refused.
    forge_.route("GET", "/user", forge_fakes::Reply::json(R"({"login":"factory-bot","id":7,"type":"User"})").with("X-OAuth-Scopes", "repo"));
    // HTTP Basic credentials are the base64 of "user:password"; here the user is x-access-token
    // and the password is the token.
    forge_fakes::serve_git_repositories(forge_, root_ / "forge", "basic " + base64::encode("x-access-token:" + std::string(kForgeToken)));
    // All four endpoints point at the fake forge. The file and the variable naming it must exist
    // before start(0), because a process receives its environment when it is created; the variable
    // is cleared afterwards so that later children do not inherit it.
    std::ofstream(root_ / "endpoints") << "github_api = " << forge_.base() << "\ngithub_web = " << forge_.base()
                                       << "\nazure_devops_profile = " << forge_.base() << "\nazure_devops_public = " << forge_.base() << "\n";
    ::setenv("WENDRO_TEST_FORGE_ENDPOINTS", (root_ / "endpoints").c_str(), 1);
    pid_ = start(0);
    ::unsetenv("WENDRO_TEST_FORGE_ENDPOINTS");
    ASSERT_TRUE(wait_for_log(0, "listening", 60s)) << slurp(stderr_of(0));
    c_ = std::make_unique<WsClient>(port_);
    ASSERT_TRUE(c_->connected());
    c_->send_text(R"({"type":"auth","token":")" + kToken + R"(","client_name":"owner checkout test"})");
    ASSERT_TRUE(c_->next_of_type("auth_result"));
  }
  void TearDown() override {
    if (::geteuid() == 0) (void)std::system(("rm -rf " + std::string(kUserHome) + "/.wendro-factory/Acme").c_str());
    DaemonProcess::TearDown();
  }
  // Waits for the given types one after another, up to 60 seconds each, and returns the first
  // reply that arrives. No reply records a test failure and yields an empty value; a reply that
  // does not parse yields the same value without a failure.
  json::Value ask(const std::string& request, std::initializer_list<std::string_view> types) {
    c_->send_text(request);
    for (auto type : types)
      if (auto text = c_->next_of_type(type, 60s)) {
        auto doc = json::parse(*text);
        return doc ? *doc : json::Value{};
      }
    ADD_FAILURE() << "no answer to " << request;
    return {};
  }
  // Strings come back bare and other values as compact JSON, so a boolean true compares equal to
  // "true"; a missing key gives "(absent)".
  static std::string text(const json::Value& v, std::string_view key) {
    const json::Value* p = v.find(key);
    return p && p->is_string() ? p->as_string() : (p ? json::to_compact(*p) : std::string("(absent)"));
  }

  forge_fakes::FakeForge forge_;
  pid_t pid_ = -1;
  std::unique_ptr<WsClient> c_;
};

TEST_F(OwnerCheckoutLive, AForgeProjectIsCheckedOutForAFactoryAccountAndRegisteredOnce) {
  // The factory account, hosted on this node, and its token.
  const json::Value board = ask(R"({"type":"get_factory_board"})", {"factory_board"});
  const json::Value* nodes = board.find("board") ? board.find("board")->find("nodes") : nullptr;
  ASSERT_TRUE(nodes && nodes->is_array() && !nodes->as_array().empty()) << json::to_compact(board);
  const std::string node = text(nodes->as_array()[0], "node_id");
  GithubAccountConfig account;
  account.id = *Uuid::parse(kAccount);
  account.name = "work";
  account.host_node_id = *Uuid::parse(node);
  account.purpose = ForgeAccountPurpose::Factory;
  account.org = "Acme";
  auto accounts = ask(R"({"type":"save_github_account","account":)" + rec::to_json(account) + "}", {"github_accounts"});
  ASSERT_NE(json::to_compact(accounts).find(kAccount), std::string::npos) << json::to_compact(accounts);
  auto token = ask(R"({"type":"set_github_token","account_id":")" + kAccount + R"(","token":")" + std::string(kForgeToken) +
                       R"(","source":"pasted"})",
                   {"github_token_saved"});
  ASSERT_FALSE(token.is_null());

  FactoryProject project;
  project.id = Uuid::v4();
  project.name = "Web";
  project.source.v = FactoryProjectSource::Forge{*Uuid::parse(kAccount), "Acme/Web"};
  project.runner.node_id = account.host_node_id;
  project.runner.run_as_user = std::string(kUser);
  project.wip_limit = 1;
  project.weight = 1;
  const std::string save = R"({"type":"save_factory_project","project":)" + rec::to_json(project) + R"(,"request_id":"p1"})";
  auto saved = ask(save, {"factory_action_result"});
  ASSERT_EQ(text(saved, "ok"), "true") << text(saved, "message") << slurp(stderr_of(0));

  const std::string clone = R"({"type":"clone_factory_project","project_id":")" + project.id.to_string() +
                            R"(","request_id":"0d3c1c7e-2b1f-4d7a-9c55-3a1e6f0b2c44"})";
  // Sent without ask() because a first clone may take longer than the 60 seconds ask() allows.
  c_->send_text(clone);
  auto answer = c_->next_of_type("project_cloned", 120s);
  ASSERT_TRUE(answer) << slurp(stderr_of(0));
  // Kept in a named variable because `made` points into it until the last check.
  const json::Value reply = *json::parse(*answer);
  // The home directory, then .wendro-factory, then the repository's owner and name; SetUp and
  // TearDown delete the Acme level of this path.
  const fs::path folder = fs::path(kUserHome) / ".wendro-factory" / "Acme" / "Web";
  const json::Value* made = reply.find("project");
  ASSERT_TRUE(made);
  EXPECT_EQ(text(*made, "working_dir"), folder.string());
  EXPECT_EQ(text(*made, "name"), "Web");
  // The link is expected in lower case although the project's source is written "Acme/Web"; find
  // is case-sensitive.
  EXPECT_NE(text(*made, "repo_link").find("acme/web"), std::string::npos) << text(*made, "repo_link");
  std::ifstream readme(folder / "README");
  std::string line;
  std::getline(readme, line);
  EXPECT_EQ(line, "hello");

  // The second request finds the folder and the project.
  c_->send_text(clone);
  auto again = c_->next_of_type("project_cloned", 60s);
  ASSERT_TRUE(again);
  // An equal id shows that the repeated request returned the existing project and did not register
  // a second one.
  EXPECT_EQ(text(*json::parse(*again)->find("project"), "id"), text(*made, "id"));
}

}  // namespace
}  // namespace wendro::daemon::process_test
