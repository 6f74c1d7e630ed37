// The set-up of the node's other agent accounts in the reconcile pass: an account that cannot
// be looked up is one "account@user" row, one without a coding tool is left alone, and one with
// a tool gets its own rows, its access file, and keeps its credential beside the agent
// account's (several accounts never take each other's).

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <thread>

#include "daemon/agent_config_files/local_daemon_access.hpp"
#include "daemon/knowledge/backup/run_state.hpp"
#include "daemon/knowledge/requests/account_setup.hpp"
#include "daemon/knowledge/requests/reconcile.hpp"
#include "daemon/knowledge/requests/setup_status.hpp"
#include "tests/daemon/knowledge/backup/knowledge_fixture.hpp"

namespace wendro::knowledge {
namespace {

int shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

const AiSetupCheck* find_check(const std::vector<AiSetupCheck>& checks, std::string_view key) {
  auto it = std::ranges::find_if(checks, [&](const AiSetupCheck& c) { return c.key == key; });
  return it == checks.end() ? nullptr : &*it;
}

class OtherAgentAccounts : public testing::KnowledgeFixture {
 protected:
  void SetUp() override {
    KnowledgeFixture::SetUp();
    services_.tool_access = [this](const std::string& account) -> std::optional<daemon::agent_config_files::LocalDaemonAccess> {
      issued_.push_back(account);
      return daemon::agent_config_files::LocalDaemonAccess{.host = "127.0.0.1", .port = 7000, .token = "wsc1.for-" + account,
                                                           .tls = false, .identity = std::string(64, 'a')};
    };
    services_.keep_tool_access = [this](const std::set<std::string>& accounts) { kept_ = accounts; };
    auto own = current_config(services_);
    config::DaemonConfig next = *own;
    next.knowledge.enabled = true;
    set_config(std::move(next));
  }
  void TearDown() override {
    if (!made_.empty()) shell("userdel " + made_);
    KnowledgeFixture::TearDown();
  }
  std::string own_name() const { return own_agent_context(*current_config(services_))->name; }

  std::vector<std::string> issued_;
  std::optional<std::set<std::string>> kept_;
  std::string made_;
};

TEST_F(OtherAgentAccounts, AnAccountThatCannotBeLookedUpIsItsOwnErrorRowAndIsNotKept) {
  const std::string missing = "wendro-no-such-account-q7";
  services_.agent_accounts = [&] { return std::vector<std::string>{own_name(), missing}; };
  run(knowledge_reconcile_pass(services_));
  const auto checks = setup_check_registry().checks();
  const AiSetupCheck* row = find_check(checks, "account@" + missing);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->label, "Agent account (" + missing + ")");
  EXPECT_EQ(row->state, AiSetupCheckState::Error);
  EXPECT_TRUE(row->detail && !row->detail->empty());
  ASSERT_TRUE(kept_);
  EXPECT_EQ(*kept_, std::set<std::string>{own_name()});
  EXPECT_TRUE(std::ranges::none_of(issued_, [&](const std::string& a) { return a == missing; }));
}

// Needs root: it makes an account whose home lies in the test's folder.
TEST_F(OtherAgentAccounts, AnAccountWithACodingToolIsSetUpUnderItsNameAndKeepsItsCredential) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the test creates an account with useradd";
  const std::string user = "wendro-setup-x";
  const std::string bare = "wendro-setup-y", agent = "wendro-setup-z";
  const auto home = dir_.file("x-home"), bare_home = dir_.file("y-home"), agent_home = dir_.file("z-home");
  std::filesystem::create_directories(home / ".claude");
  std::filesystem::create_directories(bare_home);
  std::filesystem::create_directories(agent_home);
  for (const auto& [name, where] : {std::pair{user, home}, std::pair{bare, bare_home}, std::pair{agent, agent_home}}) {
    shell("userdel " + name);
    ASSERT_EQ(shell("useradd -M -N -s /bin/sh -d " + where.string() + " " + name), 0) << name;
  }
  made_ = user;
  // The others are removed by the test itself.
  struct Remove {
    std::string name;
    ~Remove() { shell("userdel " + name); }
  } remove_bare{bare}, remove_agent{agent};
  for (std::filesystem::path dir = dir_.path(); !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
    struct stat folder {};
    if (::stat(dir.c_str(), &folder) == 0 && !(folder.st_mode & S_IXOTH)) ::chmod(dir.c_str(), folder.st_mode | S_IXOTH);
  }
  // The agent account named apart from the daemon's own: the daemon's own home is left alone.
  config::DaemonConfig as_user = *current_config(services_);
  as_user.default_session_user = agent;
  set_config(std::move(as_user));
  services_.agent_accounts = [&] { return std::vector<std::string>{agent, "root", bare, user}; };
  run(knowledge_reconcile_pass(services_));
  const auto checks = setup_check_registry().checks();

  const AiSetupCheck* access = find_check(checks, "access@" + user);
  ASSERT_TRUE(access);
  EXPECT_EQ(access->label, "Local daemon access (" + user + ")");
  EXPECT_EQ(access->state, AiSetupCheckState::Ok) << access->detail.value_or("");
  const auto file = home / ".config" / "wendro" / "local-daemon.toml";
  struct stat written {};
  ASSERT_EQ(::stat(file.c_str(), &written), 0);
  EXPECT_EQ(written.st_uid, platform::lookup_account(user)->uid) << "the file is the account's";
  EXPECT_NE(find_check(checks, "mcp:claude@" + user), nullptr);
  // The account without a tool gets nothing written and no rows; the daemon's own is left alone.
  EXPECT_FALSE(std::filesystem::exists(bare_home / ".config"));
  for (const std::string& left : {bare, std::string("root")})
    EXPECT_TRUE(std::ranges::none_of(checks, [&](const AiSetupCheck& c) { return c.key.ends_with("@" + left); })) << left;
  // Both accounts' credentials stay accepted: the agent account's and the other one's.
  ASSERT_TRUE(kept_);
  EXPECT_EQ(*kept_, (std::set<std::string>{agent, user}));
  EXPECT_NE(std::ranges::find(issued_, user), issued_.end());
}

}  // namespace
}  // namespace wendro::knowledge
