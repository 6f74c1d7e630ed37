// A new project from the create tool's arguments: the checks in their order, the defaults and
// the duplicate check.

#include <gtest/gtest.h>

#include "client/factory/project_args.hpp"
#include "tests/client/factory/board_fixture.hpp"
#include "util/json/parser.hpp"

namespace wendro::client::factory {
namespace {

using namespace testing;

// The text must be valid JSON, because the parse result is dereferenced unchecked.
json::Value args(std::string_view text) { return *json::parse(text); }

// Holds everything a new project is checked against. The members are open, so a test can change
// projects or accounts between builds, and the next build() sees the change.
struct Context {
  std::vector<FactoryProject> projects = board_fixture().projects;
  std::vector<GithubAccountConfig> accounts;
  ClusterInfo cluster;
  Context() {
    cluster.node_id = id("00000000-0000-4000-8000-0000000000aa");
    cluster.display_name = "builder";
    // This account has no factory purpose and no host node, so a build that names no account must
    // pass over it and take Work.
    GithubAccountConfig browse{.id = id("9a000000-0000-4000-8000-000000000000"), .name = "Reader"};
    GithubAccountConfig work{.id = id("9b000000-0000-4000-8000-000000000000"), .name = "Work",
                             .host_node_id = id("00000000-0000-4000-8000-0000000000bb"), .purpose = ForgeAccountPurpose::Factory};
    accounts = {browse, work};
  }
  Result<FactoryProject> build(std::string_view text) const {
    return build_factory_project(args(text), projects, accounts, cluster);
  }
};

TEST(FactoryProjectArgs, RefusalsInOrder) {
  Context ctx;
  // What counts as "given" differs by argument. An empty repo or folder is treated as absent, but
  // an empty node next to a repo is refused, and so is `"fork": false` next to a folder. The type
  // comes first: "no" for fork is reported as not a boolean before fork is found not to apply. The
  // duplicate row needs the same folder, subdir and node as the Demo project.
  const struct {
    std::string args, error;
  } cases[] = {
      {R"({"repo": "", "folder": ""})", "name repo (owner/name of a factory account's repository) or folder (a git checkout on a node)"},
      {R"({"repo": "a/b", "folder": "/x"})", "name either repo (a forge project) or folder (a folder project), not both"},
      {R"({"repo": "ab"})", "repo must be owner/name"},
      {R"({"repo": "a/b", "account": "nobody"})", "no GitHub account matches 'nobody' (see wendro github accounts)"},
      {R"({"repo": "a/b", "node": ""})", "node is for folder projects"},
      {R"({"folder": "/x", "fork": false})", "account and fork are for forge projects"},
      {R"({"folder": "/x", "fork": "no"})", "fork must be true or false"},
      {R"({"folder": "/x", "node": "elsewhere"})", "no node named elsewhere in this cluster"},
      {R"({"folder": "/srv/demo", "subdir": "app", "node": "d0000000-0000-4000-8000-000000000001"})",
       "/srv/demo (app) already has a project: Demo (d0000000-0000-4000-8000-000000000001)"},
      {R"({"folder": "/x", "wip_limit": 2.5})", "wip_limit must be a whole number"},
      {R"({"folder": "/x", "wip_limit": -1})", "wip_limit must be a whole number"},
      {R"({"folder": "/x", "plan_tier": "t-9"})", "plan_tier must be one of t0 or t1, not 't-9'"},
      {R"({"folder": "/x", "autonomy": "often"})", "autonomy must be one of manual, auto or full_auto, not 'often'"},
      {R"({"folder": 7})", "folder must be a string"},
  };
  for (const auto& c : cases) {
    auto built = ctx.build(c.args);
    ASSERT_FALSE(built) << c.args;
    EXPECT_EQ(built.error().to_string(), c.error) << c.args;
  }
  // A second factory account makes the choice ambiguous when none is named. The copy gets its own
  // id but keeps the name Work.
  ctx.accounts.push_back(ctx.accounts[1]);
  ctx.accounts.back().id = id("9c000000-0000-4000-8000-000000000000");
  EXPECT_EQ(ctx.build(R"({"repo": "a/b"})").error().to_string(), "several GitHub accounts work for the factory: name one with account");
  ctx.accounts.clear();
  EXPECT_EQ(ctx.build(R"({"repo": "a/b"})").error().to_string(),
            "no GitHub account is set up for the factory; add one in the app under Settings > GitHub");
}

TEST(FactoryProjectArgs, FolderAndForgeProjectsWithDefaults) {
  Context ctx;
  // The name comes from the last part of the path after the trailing slash is dropped, so
  // /srv/demo/ gives "demo". Autonomy ignores case and takes a hyphen for the underscore. Without
  // a subdir, and on another node, this is no duplicate of the Demo project.
  auto folder = ctx.build(R"({"folder": "/srv/demo/", "push_remote": "origin", "autonomy": "Full-Auto", "plan_tier": "T1"})");
  ASSERT_TRUE(folder) << folder.error().to_string();
  EXPECT_EQ(folder->name, "demo");
  EXPECT_EQ(std::get<FactoryProjectSource::Folder>(folder->source.v).node_id, ctx.cluster.node_id);
  EXPECT_EQ(folder->runner.node_id, ctx.cluster.node_id);
  // Only the remote was given; the target falls back to main.
  EXPECT_EQ(folder->delivery, (FactoryDelivery{FactoryDelivery::PushBranch{.remote = "origin", .target = "main"}}));
  EXPECT_EQ(folder->autonomy, FactoryAutonomy::FullAuto);
  // The limit, the weight and the merge tier were not given either, so these are defaults.
  EXPECT_EQ(folder->wip_limit, 1u);
  EXPECT_EQ(folder->weight, 1u);
  EXPECT_EQ(folder->auto_approve_plan_tier, FactoryTier::T1);
  EXPECT_EQ(folder->auto_merge_tier, FactoryTier::T0);
  // The removed project with this source no longer blocks it.
  ctx.projects[0].removed = true;
  EXPECT_TRUE(ctx.build(R"({"folder": "/srv/demo", "subdir": "app", "node": "d0000000-0000-4000-8000-000000000001"})"));
  // Node names are trimmed and matched without regard to case.
  EXPECT_EQ(ctx.build(R"({"folder": "/x", "node": " BUILDER "})").value().runner.node_id, ctx.cluster.node_id);

  auto forge = ctx.build(R"({"repo": "acme/api/", "fork": true, "run_as": "wendro-factory-tavik"})");
  ASSERT_TRUE(forge) << forge.error().to_string();
  EXPECT_EQ(forge->name, "api");
  EXPECT_EQ(forge->runner.node_id, ctx.accounts[1].host_node_id);  // the factory account, not the browse one
  EXPECT_EQ(forge->delivery, (FactoryDelivery{FactoryDelivery::ForkPullRequest{}}));
  EXPECT_EQ(forge->runner.run_as_user, "wendro-factory-tavik");
  EXPECT_EQ(ctx.build(R"({"repo": "acme/site"})").value().name, "site");  // another account's repo is no duplicate

  // The request is read against the project just built, because only a forge project can have its
  // repository created.
  EXPECT_EQ(read_create_repo_request(args(R"({"create_repo": true})"), *folder).error().to_string(),
            "create_repo needs repo: only a factory account creates repositories");
  EXPECT_EQ(read_create_repo_request(args(R"({"description": "d"})"), *forge).error().to_string(), "description is for create_repo");
  // The result wraps an optional: the outer layer reports a refusal, the inner one whether a
  // repository was asked for.
  EXPECT_TRUE(read_create_repo_request(args(R"({"create_repo": true, "description": "d"})"), *forge).value().has_value());
}

}  // namespace
}  // namespace wendro::client::factory

namespace wendro::client::factory {
namespace {

using namespace testing;

TEST(FactoryProjectPatch, DeliveryRunnerAndRefusals) {
  auto b = board_fixture();
  ClusterInfo cluster;
  cluster.node_id = id("00000000-0000-4000-8000-0000000000aa");
  cluster.display_name = "builder";
  FactoryProject folder = b.projects[0];
  // Neither value is what a changed field would fall back to by accident: with the target at dev,
  // the checks below show which half of the delivery a partial patch keeps.
  folder.delivery.v = FactoryDelivery::PushBranch{.remote = "origin", .target = "dev"};
  FactoryProject forge = b.projects[1];
  std::vector<Project> workspaces{{.id = id("77000000-0000-4000-8000-000000000000"), .name = "Web"}};
  auto patch = [&](const FactoryProject& p, std::string_view text) {
    return build_factory_project_patch(*json::parse(text), p, cluster, workspaces);
  };
  // An argument for the wrong kind of project is refused even when it is empty or false. An empty
  // name does not count as a setting, so that patch has nothing to change. The runner "builder" is
  // a known node, but the folder lies on the node with the Demo id, so the project cannot move
  // there.
  const struct {
    const FactoryProject* project;
    std::string args, error;
  } refusals[] = {
      {&forge, R"({"push_remote": ""})", "target and push_remote are for folder projects"},
      {&folder, R"({"fork": false})", "fork is for forge projects"},
      {&folder, R"({"runner": "nowhere"})", "no node named nowhere in this cluster"},
      {&folder, R"({"runner": "builder"})", "a folder project runs on its folder's node"},
      {&folder, R"({"name": ""})", "name at least one setting to change"},
      {&folder, R"({"workspace": "Mobile"})", "no workspace named `Mobile`"},
  };
  for (const auto& r : refusals) EXPECT_EQ(patch(*r.project, r.args).error().to_string(), r.error) << r.args;

  // An empty remote stops the pushing and turns the delivery into a local branch, which keeps the
  // target dev.
  EXPECT_EQ(patch(folder, R"({"push_remote": ""})")->delivery,
            (FactoryDelivery{FactoryDelivery::LocalBranch{.target = "dev"}}));
  // The new target leaves the remote as it was.
  EXPECT_EQ(patch(folder, R"({"target": "main"})")->delivery,
            (FactoryDelivery{FactoryDelivery::PushBranch{.remote = "origin", .target = "main"}}));
  // Unlike a folder project, a forge project may move to another node.
  EXPECT_EQ(patch(forge, R"({"fork": false, "runner": "BUILDER"})")->runner_node_id, cluster.node_id);
  // The empty user must stay in the patch as an empty string, since leaving it out would read as
  // no change.
  EXPECT_EQ(patch(folder, R"({"run_as": ""})")->run_as_user, "");
  // The patch tells three things apart: no workspace argument, an empty one that clears the link,
  // and a name that sets it. The name is matched without regard to case, so "web" finds Web.
  EXPECT_EQ(patch(folder, R"({"workspace": ""})")->wendro_project_id, rec::Patch<Uuid>::clear());
  EXPECT_EQ(patch(folder, R"({"workspace": "web"})")->wendro_project_id, rec::Patch<Uuid>::of(workspaces[0].id));
}

}  // namespace
}  // namespace wendro::client::factory
