// Where an agent's "!" command runs on this node: the agent's folder, as the account its own
// record names, else the account its project runs as here.

#include <gtest/gtest.h>

#include <memory>

#include "daemon/agent/services.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/startup/agents/shell.hpp"
#include "daemon/startup/server_state.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::daemon {
namespace {

TEST(AgentShellTarget, RunsAsTheAccountItsProjectGivesWhenTheRecordNamesNone) {
  db::testing::TempDir dir;
  auto opened = db::testing::open_fresh_store(dir.file("store.sqlite3"));
  ASSERT_TRUE(opened) << opened.error().to_string();
  const Uuid project = Uuid::v4();
  auto agents = std::make_shared<agent::AgentServices>();
  agents->db = *opened;
  agents->this_node = "node-a";
  agents->project = [project](const Uuid& id) -> std::optional<agent::ProjectFolder> {
    if (id != project) return std::nullopt;
    return agent::ProjectFolder{.name = "p", .working_dir = "/p", .run_as_users = {{"node-b", "bob"}, {"*", "ann"}}};
  };
  auto state = std::make_shared<ServerState>();
  state->db = *opened;
  state->agents = agents;
  auto services = agent_shell_services(state);

  struct Case {
    std::optional<std::string> project_id;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {project.to_string(), "ann"},         // the project's account for every node
      {std::nullopt, std::nullopt},         // no project: the daemon's own account
      {Uuid::v4().to_string(), std::nullopt},  // a project this node does not know
  };
  for (const auto& c : cases) {
    auto made = db::create_agent(**opened, db::NewAgent{.title = "a", .project_id = c.project_id, .provider = AgentProvider::Claude,
                                                        .workspace_dir = dir.file("w").string()});
    ASSERT_TRUE(made) << made.error().to_string();
    auto target = services->find_agent(*Uuid::parse(made->id));
    ASSERT_TRUE(target) << target.error().to_string();
    EXPECT_EQ(target->run_as_user, c.expected) << c.project_id.value_or("no project");
    EXPECT_EQ(target->workspace_dir, dir.file("w").string());
  }
  const Uuid unknown = Uuid::v4();
  EXPECT_EQ(services->find_agent(unknown).error().to_string(), "agent " + unknown.to_string() + " not found");
}

}  // namespace
}  // namespace wendro::daemon
