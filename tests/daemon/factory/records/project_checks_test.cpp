// A project's checks before it is stored, its patches, new project records and who its agents
// run as.

#include <string>

#include <gtest/gtest.h>

#include "daemon/factory/projects/project_checks.hpp"

namespace wendro::factory {
namespace {

// Runs the project checks against an account lookup that knows only alice, so the results do not
// depend on the accounts of the machine. Table cases start from a valid folder project, change it
// and compare the refusal text, with an empty text meaning accepted. check_project may also
// rewrite the project it accepts, so some tests read the project back afterwards. The checks that
// take a stored record compare against it: a project's source must stay the same, while an account
// unchanged on the same node is not looked up again. The later tests cover patches, projects made
// from proposals, owner-step accounts and fork targets.
const AccountExists kOnlyAlice = [](std::string_view name) { return name == "alice"; };

FactoryProject folder_project() {
  FactoryProject p;
  p.id = Uuid::v4();
  // The blanks around the name are deliberate: the first table test expects them to be trimmed.
  p.name = " widget ";
  p.source = FactoryProjectSource{FactoryProjectSource::Folder{Uuid::v4(), "/home/alice/widget", std::nullopt}};
  p.delivery = FactoryDelivery{FactoryDelivery::LocalBranch{"main"}};
  p.autonomy = FactoryAutonomy::Manual;
  p.wip_limit = 1;
  p.weight = 1;
  return p;
}

// Takes the project by value, so what check_project changes stays in this copy and the caller's
// project is left as it was.
std::string refusal(FactoryProject p, const FactoryProject* stored = nullptr) {
  auto r = check_project(p, stored, kOnlyAlice);
  return r ? "" : r.error().to_string();
}

TEST(ProjectChecks, Table) {
  FactoryProject ok = folder_project();
  // Called directly instead of through refusal(), because the next lines read what the check wrote
  // into `ok`: the trimmed name and the runner's node, which is taken from the folder source.
  ASSERT_TRUE(check_project(ok, nullptr, kOnlyAlice));
  EXPECT_EQ(ok.name, "widget");
  EXPECT_EQ(ok.runner.node_id, std::get<FactoryProjectSource::Folder>(ok.source.v).node_id);

  struct Case {
    // A plain function pointer is enough because the lambdas below capture nothing; one with a
    // capture would not convert.
    void (*change)(FactoryProject&);
    const char* refusal;
  };
  // The expected texts pin both the limit and its wording. 65537 blanks are one byte over 64 KiB
  // and are refused for size, although a short blank text is accepted. Rules text also goes
  // through the repository rules, whose message is added after the prefix. `Root` shows that the
  // root test ignores letter case. Auto on a folder project needs either a factory account to run
  // as or the owner's acknowledgement, as the last three cases show.
  const Case cases[] = {
      {[](FactoryProject& p) { p.name = "   "; }, "a project needs a name of 1-120 characters"},
      {[](FactoryProject& p) { p.wip_limit = 0; }, "the WIP limit must be 1-16"},
      {[](FactoryProject& p) { p.wip_limit = 17; }, "the WIP limit must be 1-16"},
      {[](FactoryProject& p) { p.wip_limit = 16; }, ""},
      {[](FactoryProject& p) { p.weight = 101; }, "the weight must be 1-100"},
      {[](FactoryProject& p) { p.factory_toml = std::string(65537, ' '); }, "the project's rules are larger than 64 KiB"},
      {[](FactoryProject& p) { p.factory_toml = "   "; }, ""},
      {[](FactoryProject& p) { p.factory_toml = "max_usd = 0"; },
       "the project's rules: .wendro/factory/factory.toml: `max_usd` must be a positive amount"},
      {[](FactoryProject& p) { p.runner.ops_user = "Root"; },
       "owner-step scripts never run as root; pick a regular account such as a deploy user"},
      {[](FactoryProject& p) { p.runner.ops_user = "-x"; }, "'-x' is not an OS user name; use letters, digits, '_', '.' and '-'"},
      {[](FactoryProject& p) { p.delivery = FactoryDelivery{FactoryDelivery::PullRequest{}}; },
       "a folder project delivers to a local branch"},
      {[](FactoryProject& p) { std::get<FactoryProjectSource::Folder>(p.source.v).path = "widget"; },
       "a folder project needs an absolute path"},
      {[](FactoryProject& p) { std::get<FactoryProjectSource::Folder>(p.source.v).subdir = "a/../b"; },
       "the subfolder must be a relative path inside the folder"},
      {[](FactoryProject& p) { std::get<FactoryProjectSource::Folder>(p.source.v).subdir = "web/app"; }, ""},
      {[](FactoryProject& p) { p.delivery = FactoryDelivery{FactoryDelivery::LocalBranch{"-main"}}; },
       "the target branch and remote must be plain git names"},
      {[](FactoryProject& p) { p.delivery = FactoryDelivery{FactoryDelivery::PushBranch{"origin", "a..b"}}; },
       "the target branch and remote must be plain git names"},
      {[](FactoryProject& p) { p.lite = true, p.autonomy = FactoryAutonomy::Auto; },
       "a Lite project is a plain board: the factory never runs its cards, so it stays Manual"},
      {[](FactoryProject& p) { p.autonomy = FactoryAutonomy::Auto; },
       "agents of this project run as your own account, with your files and credentials: confirm that before choosing "
       "Auto or Full auto"},
      {[](FactoryProject& p) { p.autonomy = FactoryAutonomy::Auto, p.runner.run_as_user = "wendro-factory-ci"; }, ""},
      {[](FactoryProject& p) { p.autonomy = FactoryAutonomy::Auto, p.own_user_ack = true; }, ""},
  };
  for (const Case& c : cases) {
    // A fresh project for each case keeps one case's change from reaching the next.
    FactoryProject p = folder_project();
    c.change(p);
    EXPECT_EQ(refusal(p), c.refusal) << c.refusal;
  }
}

TEST(ProjectChecks, ForgeProjectsAndStoredRecords) {
  const Timestamp now(1'800'000'000, 0);
  FactoryProject forge = new_forge_project(Uuid::v4(), "acme/widget", Uuid::v4(), now);
  // The name is the part of the repository after the slash.
  EXPECT_EQ(forge.name, "widget");
  EXPECT_EQ(forge.auto_approve_plan_tier, FactoryTier::T1);
  forge.runner.run_as_user = "wendro-factory";
  ASSERT_TRUE(check_project(forge, nullptr, kOnlyAlice));
  // Accepting the standard factory account clears the field, so naming wendro-factory and naming
  // nothing end up stored alike.
  EXPECT_EQ(forge.runner.run_as_user, std::nullopt);
  forge.runner.run_as_user = "alice";
  // alice exists according to the lookup, so this refusal comes from the kind of project, not from
  // a missing account.
  EXPECT_EQ(refusal(forge),
            "forge projects run as a factory user ('wendro-factory' or 'wendro-factory-<name>'), which holds no forge "
            "credentials, not as 'alice'");

  FactoryProject stored = new_forge_project(Uuid::v4(), "acme/widget", Uuid::v4(), now);
  FactoryProject moved = stored;
  std::get<FactoryProjectSource::Forge>(moved.source.v).repo = "acme/other";
  // Only the repository differs from the stored record, and that alone counts as a changed source.
  EXPECT_EQ(refusal(moved, &stored), "a project's source cannot change; add a new project instead");
  moved.removed = true;
  // The same change passes once the project is marked removed, so a removed record is not held to
  // the source rule.
  EXPECT_EQ(refusal(moved, &stored), "");

  FactoryProject runner = forge;
  runner.runner.run_as_user = "wendro-factory-ci";
  // Neither account here is known to the lookup. The name with the factory prefix gets the command
  // that creates it, with its suffix `ci` filled in; `deploy` below gets only the plain statement.
  EXPECT_EQ(check_runner_account(runner, nullptr, kOnlyAlice).error().to_string(),
            "wendro-factory-ci does not exist on the project's runner node: create it there first (wendro factory users "
            "add ci --node <node>) and sign it in");
  runner.runner.run_as_user = "deploy";
  EXPECT_EQ(check_runner_account(runner, nullptr, kOnlyAlice).error().to_string(),
            "deploy does not exist on the project's runner node");
  EXPECT_TRUE(check_runner_account(runner, &runner, kOnlyAlice));  // unchanged since it was stored

  FactoryProjectPatch patch;
  patch.weight = 5;
  patch.wendro_project_id = rec::Patch<Uuid>::clear();
  // The time passed in becomes updated_at. It is one second after the time the stored project was
  // made with, so a patch that kept the old time would fail the check below.
  FactoryProject patched = patch_project(stored, patch, Timestamp(now.seconds() + 1, 0));
  EXPECT_EQ(patched.weight, 5u);
  EXPECT_EQ(patched.updated_at, Timestamp(now.seconds() + 1, 0));

  // The name and repository come from the arguments: gadget, not the widget of the project the
  // proposal starts from.
  FactoryProject proposed = project_from_proposal(stored, "acme/gadget", Uuid::v4(), now);
  EXPECT_EQ(proposed.name, "gadget");
  EXPECT_EQ(std::get<FactoryProjectSource::Forge>(proposed.source.v).repo, "acme/gadget");

  FactoryProject own = folder_project();
  // A folder project that names no account counts as running under a regular one, the owner's.
  EXPECT_TRUE(runs_as_regular_account(own, kOnlyAlice));
  own.runner.run_as_user = "wendro-factory";
  EXPECT_FALSE(runs_as_regular_account(own, kOnlyAlice));
  own.runner.run_as_user = "alice";
  EXPECT_TRUE(runs_as_regular_account(own, kOnlyAlice));
  // `forge` still names alice, since refusal() worked on a copy. The same account gave true for
  // the folder project just above, so the kind of project makes the difference.
  EXPECT_FALSE(runs_as_regular_account(forge, kOnlyAlice));
}

}  // namespace
}  // namespace wendro::factory

namespace wendro::factory {
namespace {

TEST(ProjectChecks, OpsUserOnTheRunnerNode) {
  // Stands in for the node's own knowledge of which accounts have root rights; toor shows that the
  // root test does not rest on the name `root` alone.
  const AccountExists superuser = [](std::string_view name) { return name == "toor"; };
  auto refused = [&](FactoryProject p, const FactoryProject* stored) {
    auto r = check_ops_user_on_node(p, stored, superuser, kOnlyAlice);
    return r ? std::string() : r.error().to_string();
  };
  FactoryProject p = folder_project();
  // No ops user is set in the base project, so there is nothing to look up.
  EXPECT_EQ(refused(p, nullptr), "");
  p.runner.ops_user = "toor";
  // toor is also unknown to the account lookup, yet the message is the one about root: that test
  // comes before the one for existence.
  EXPECT_EQ(refused(p, nullptr), "owner-step scripts never run as root ('toor'); pick a regular account");
  p.runner.ops_user = "deploy";
  EXPECT_EQ(refused(p, nullptr), "the ops user 'deploy' does not exist on the project's runner node");
  FactoryProject stored = p;
  EXPECT_EQ(refused(p, &stored), "");  // unchanged since it was stored
  // The unchanged account was accepted a line above; with another runner node in the stored record
  // the same name is looked up again and refused.
  stored.runner.node_id = Uuid::v4();
  EXPECT_EQ(refused(p, &stored), "the ops user 'deploy' does not exist on the project's runner node");
  p.runner.ops_user = "alice";
  EXPECT_EQ(refused(p, &stored), "");
  p.runner.ops_user = "toor";
  p.removed = true;
  // A removed project passes even with an account that was refused for its root rights above.
  EXPECT_EQ(refused(p, nullptr), "");
}

TEST(ProjectChecks, ForkTarget) {
  GithubAccountConfig account;
  account.org = "acme";
  struct Case {
    const GithubAccountConfig* github;
    std::string_view repo;
    std::string want;  // "" when accepted
  };
  // Left without an organization on purpose. It is declared ahead of the table because the cases
  // hold pointers to the accounts.
  GithubAccountConfig without_owner;
  // A repository needs exactly one slash: none and two are both refused. The owner is compared
  // without regard to letter case, so Acme counts as inside acme. The null entry stands for a
  // factory account that is not a GitHub one.
  const Case cases[] = {
      {&account, "other/app", ""},
      {&account, "Acme/app", "'Acme/app' is inside acme; use a pull request project instead of a fork"},
      {&account, "app", "'app' is not an owner/name repository"},
      {&account, "a/b/c", "'a/b/c' is not an owner/name repository"},
      {&without_owner, "other/app",
       "this factory account has no organization or user to fork into: set one in Settings > GitHub"},
      {nullptr, "other/app", "fork pull requests work with GitHub factory accounts only"},
  };
  for (const Case& c : cases) {
    auto r = resolve_fork_target(c.github, c.repo);
    EXPECT_EQ(r ? "" : r.error().to_string(), c.want) << c.repo;
  }
}

}  // namespace
}  // namespace wendro::factory
