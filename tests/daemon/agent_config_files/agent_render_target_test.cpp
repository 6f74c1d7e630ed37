// Whom agent configuration is written for on a node: the accounts offered, the one a request
// names (any letter case), a project's account and folder, and the variables templates see.

#include <gtest/gtest.h>

#include "daemon/agent_config_files/render_target.hpp"

namespace wendro::daemon::agent_config_files {
namespace {

namespace fs = std::filesystem;

class Accounts : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("agent-accounts-" + Uuid::v4().to_string());
    for (auto name : {"daemon", "bob", "carol"}) fs::create_directories(root_ / name);
    users_.self = platform::Account{.name = "daemon", .uid = 1000, .gid = 1000, .home = root_ / "daemon", .shell = {}};
    users_.accounts = {*users_.self, {.name = "carol", .uid = 1002, .gid = 1002, .home = root_ / "carol", .shell = {}},
                       {.name = "bob", .uid = 1001, .gid = 1001, .home = root_ / "bob", .shell = {}},
                       {.name = "nohome", .uid = 1003, .gid = 1003, .home = root_ / "missing", .shell = {}}};
    ctx_.node_name = "box";
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
  platform::OsUsers users_;
  AgentConfigContext ctx_;
};

TEST_F(Accounts, ListedAndChosen) {
  const auto listed = list_agent_accounts(ctx_, users_);
  std::vector<std::string> names;
  for (const auto& a : listed) names.push_back(a.user + (a.is_default ? "*" : ""));
  EXPECT_EQ(names, (std::vector<std::string>{"daemon*", "bob", "carol"}));

  auto chosen = resolve_agent_render_target(ctx_, users_, {AgentDocScope::User{}}, std::nullopt);
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(chosen->context.user, "daemon");
  chosen = resolve_agent_render_target(ctx_, users_, {AgentDocScope::User{}}, "BOB");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->context.user, "bob");
  EXPECT_EQ(chosen->home, root_ / "bob");
  EXPECT_EQ(resolve_agent_render_target(ctx_, users_, {AgentDocScope::User{}}, "nohome").error(),
            "'nohome' is not an account Wendro can write agent configuration for on this node");

  // A project's account that is no OS account: the project's folder stands in as its home.
  db::ProjectRow project;
  project.id = Uuid::v4().to_string();
  project.working_dir = (root_ / "proj").string();
  project.run_as_users = {{"*", "ghost"}};
  ctx_.projects = {project};
  auto in_project = resolve_agent_render_target(ctx_, users_, {AgentDocScope::Project{*Uuid::parse(project.id)}}, std::nullopt);
  ASSERT_TRUE(in_project) << in_project.error();
  EXPECT_EQ(in_project->context.user, "ghost");
  EXPECT_EQ(in_project->home, root_ / "proj");
  EXPECT_EQ(in_project->project_root, root_ / "proj");
  EXPECT_EQ(resolve_agent_render_target(ctx_, users_, {AgentDocScope::Project{Uuid::v4()}}, std::nullopt).error(), "project not found on this node");
}

TEST(AgentVarsEffective, NodeOverridesOnlyForThatNode) {
  const auto node = Uuid::v4();
  AgentVarsRecord vars{.defaults = {{"repo", "/r"}, {"team", "a"}}, .nodes = {{node, {{"repo", "/here"}}}}, .title_instructions = {},
                       .project_title_instructions = {}, .updated_at = {}};
  EXPECT_EQ(effective_agent_vars(vars, node), (std::map<std::string, std::string>{{"repo", "/here"}, {"team", "a"}}));
  EXPECT_EQ(effective_agent_vars(vars, std::nullopt), (std::map<std::string, std::string>{{"repo", "/r"}, {"team", "a"}}));
}

}  // namespace
}  // namespace wendro::daemon::agent_config_files
