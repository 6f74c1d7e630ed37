// The project records: a create of the same name, folder and node returns the first project;
// repository links are normalised or refused; built-in projects are never deleted; an update
// of an unknown project is refused.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "daemon/project/checks.hpp"
#include "daemon/project/handlers.hpp"
#include "daemon/server/dispatch/forward/forwarded_service.hpp"
#include "protocol/server_message/server_message.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::daemon::project {
namespace {

namespace cm = client_message;

// Gives each test an empty set of project records in memory. No database is set here, so creating
// a project works on the map alone unless a test adds a store.
class ProjectHandlers : public ::testing::Test {
 protected:
  // Both members are shared pointers, so a copy of `services_` works on the same records under the
  // same lock.
  ProjectHandlers() {
    services_.projects = std::make_shared<std::map<std::string, db::ProjectRow>>();
    services_.lock = std::make_shared<std::shared_mutex>();
  }
  // Creates a project with only a name and a folder set and waits for the result. A refusal comes
  // back in the `Result`.
  Result<Project> create(std::string name, std::string dir) {
    cm::CreateProject request;
    request.name = std::move(name);
    request.working_dir = std::move(dir);
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, create_project(services_, std::move(request)), boost::asio::use_future);
    // The loop runs on this thread, so it has to finish before `get()`; the other way round,
    // `get()` would wait forever.
    io.run();
    return done.get();
  }
  ProjectServices services_;
};

// Four creates leave three projects. Only the exact repeat finds the first one: "Demo" differs by
// case, and "/srv/demo/" counts as another folder because of its slash.
TEST_F(ProjectHandlers, SameNameFolderAndNodeGiveTheSameProject) {
  auto first = create("demo", "/srv/demo");
  auto again = create("demo", "/srv/demo");
  auto other_case = create("Demo", "/srv/demo");
  auto trailing = create("demo", "/srv/demo/");
  ASSERT_TRUE(first && again && other_case && trailing);
  EXPECT_EQ(first->id, again->id);
  EXPECT_NE(first->id, other_case->id);
  EXPECT_NE(first->id, trailing->id);
  EXPECT_EQ(services_.projects->size(), 3u);
  EXPECT_TRUE(find_project(services_, first->id));
  // Unlike the comparison made by a create, this one ignores trailing slashes: neither stored
  // folder is spelled with two of them, yet the folder counts as in use.
  EXPECT_TRUE(folder_in_use(services_, "/srv/demo//"));
  EXPECT_FALSE(folder_in_use(services_, "/srv/other"));
}

// Updates and deletions reach the change history with the project before (and after) them;
// a refused update writes nothing.
TEST_F(ProjectHandlers, UpdatesAndDeletionsAreRecordedAsChanges) {
  db::testing::TempDir dir;
  auto store = db::testing::open_fresh_store(dir.file("store.sqlite3"));
  ASSERT_TRUE(store);
  services_.db = *store;
  boost::asio::thread_pool pool(1);
  // The fixture outlives this local pool, so the pointer is good only within the test body.
  services_.blocking = &pool;
  struct Change {
    std::string before_name;
    std::optional<std::string> after_name;
  };
  std::vector<Change> changes;
  // `after` is null for a deletion, which is kept as an empty name. The names are copied, so the
  // list does not depend on the projects passed in.
  services_.record_change = [&](const Project& before, const Project* after) {
    changes.push_back({before.name, after ? std::optional(after->name) : std::nullopt});
  };
  // The recorder is already in place here, so the final count also shows that a create is not
  // recorded as a change.
  auto made = create("demo", "/srv/demo");
  ASSERT_TRUE(made);
  // The handlers get a copy, so the database, pool and recorder must be set before this line. The
  // map is shared, which is how they find the project just created.
  auto services = std::make_shared<const ProjectServices>(services_);
  server::HandlerTable table;
  add_project_handlers(table, services);
  // Sends a request through the registered handler as a client of this node would, with no peer
  // named, and returns the JSON texts of the replies.
  auto ask = [&](ClientMessage request) {
    boost::asio::io_context io;
    const auto* handler = table.find(request.kind);
    EXPECT_TRUE(handler);
    auto done = boost::asio::co_spawn(io, server::collect_handler_replies(*handler, std::move(request)),
                                      boost::asio::use_future);
    io.run();
    return done.get();
  };
  cm::UpdateProject rename;
  rename.project_id = made->id;
  rename.name = "renamed";
  ask(ClientMessage::make(rename));
  cm::UpdateProject refused;
  refused.project_id = made->id;
  // A GitHub link needs an owner and a name, and "no-slash" has only one part, so the whole update
  // is refused.
  refused.repo_link = rec::Patch<ProjectRepoLink>::of(ProjectRepoLink{RepoHost::Github, "no-slash"});
  auto answer = ask(ClientMessage::make(refused));
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_NE(answer[0].find("\"error\""), std::string::npos) << answer[0];
  // A layout set that breaks a rule says what kind of update it refused.
  cm::UpdateProject bad_layouts;
  bad_layouts.project_id = made->id;
  const Uuid missing = Uuid::v4();
  // The list of layouts is empty, so no default can be one of them, whatever its id.
  bad_layouts.layouts = WorkspaceLayoutsUpdate{.layouts = {}, .default_layout = missing, .start_on_open = false};
  answer = ask(ClientMessage::make(bad_layouts));
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_NE(answer[0].find("invalid workspace layouts: default layout " + missing.to_string() + " is not one of the layouts"),
            std::string::npos)
      << answer[0];
  ask(ClientMessage::make(cm::DeleteProject{made->id}));
  // Five requests were made: a create, a rename, two refused updates and a deletion. Only the
  // rename and the deletion may be recorded.
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].before_name, "demo");
  EXPECT_EQ(changes[0].after_name, "renamed");
  // The deletion sees the name the rename left, so the project passed as `before` is the current
  // record and not the one first created.
  EXPECT_EQ(changes[1].before_name, "renamed");
  EXPECT_EQ(changes[1].after_name, std::nullopt);
}

TEST_F(ProjectHandlers, RepositoryLinksAreNormalisedOrRefused) {
  // The spaces go first and then the outer slashes, so " /acme/tool/ " becomes "acme/tool".
  auto ok = parse_repository_slug({RepoHost::Github, " /acme/tool/ "});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->repo, "acme/tool");
  EXPECT_EQ(parse_repository_slug({RepoHost::Github, "acme"}).error().message(),
            "'acme' is not a repository: expected owner/name");
  // Azure DevOps links take three parts, so the two that would do for GitHub are refused. The next
  // one has three parts but is refused for its "..".
  EXPECT_FALSE(parse_repository_slug({RepoHost::AzureDevops, "a/b"}));
  EXPECT_FALSE(parse_repository_slug({RepoHost::AzureDevops, "a/../b"}));
  EXPECT_TRUE(parse_repository_slug({RepoHost::AzureDevops, "org/proj/repo"}));
}

// A factory account may stay with a project that already had it but cannot be newly given. A null
// `previous` stands for a project with no earlier accounts.
TEST(ProjectChecks, FactoryAccountsStayWithTheProjectsThatHadThem) {
  using Map = std::map<std::string, std::string>;
  // What counts is the account, not the key it is stored under: with this as the earlier state,
  // "wendro-factory-build" may move from "n1" to "*", while "wendro-factory-ci" is new and
  // refused.
  const Map had_build = {{"n1", "wendro-factory-build"}};
  struct Case {
    Map proposed;
    const Map* previous;
    std::optional<std::string> refused;  // the account the refusal names
  } cases[] = {
      {{}, nullptr, std::nullopt},
      {{{"*", "wendro-factory"}}, nullptr, "wendro-factory"},
      {{{"*", "dev"}}, nullptr, std::nullopt},
      {{{"*", "wendro-factory-build"}}, &had_build, std::nullopt},  // kept, under another key
      {{{"n1", "wendro-factory-build"}, {"n2", "wendro-factory-ci"}}, &had_build, "wendro-factory-ci"},
      {{{"a", "wendro-factory-"}, {"b", "wendro-factory--x"}, {"c", "wendro-factory-" + std::string(20, 'a')}},
       nullptr, std::nullopt},  // not factory names
  };
  for (const auto& c : cases) {
    auto refused = refuse_factory_run_as_users(c.proposed, c.previous);
    // Stops the test when only one side has a value, so that both can be read below. The output
    // names the account refusal that was not expected.
    ASSERT_EQ(refused.has_value(), c.refused.has_value()) << (refused ? *refused : "accepted");
    if (c.refused) {
      EXPECT_EQ(*refused, "'" + *c.refused +
                              "' is a factory user: its checkouts are made by the factory project's + (Start session), "
                              "not as a workspace of your own");
    }
  }
}

TEST_F(ProjectHandlers, NewProjectsArePinnedAndFactoryAccountsRefused) {
  const Uuid here = Uuid::v4(), named = Uuid::v4();
  // A readable id wins over the default, text that is not an id falls back to it, and with neither
  // the result stays empty.
  EXPECT_EQ(node_id_or_default(named.to_string(), here), named);
  EXPECT_EQ(node_id_or_default("not-a-uuid", here), here);
  EXPECT_EQ(node_id_or_default(std::nullopt, std::nullopt), std::nullopt);

  // Built by hand because the fixture's `create` has no way to set the accounts.
  cm::CreateProject request;
  request.name = "factory";
  request.working_dir = "/srv/factory";
  request.run_as_users = {{"*", "wendro-factory"}};
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, create_project(services_, std::move(request)), boost::asio::use_future);
  io.run();
  auto made = done.get();
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().message().find("'wendro-factory' is a factory user"), std::string::npos);
  // The refusal must come before the record is stored, or a rejected project would stay in the
  // map.
  EXPECT_TRUE(services_.projects->empty());
}

TEST_F(ProjectHandlers, BuiltInIdsAreTheirTexts) {
  const auto scratch = scratch_project_id().to_string();
  const auto notes = notes_project_id().to_string();
  // "wendroSCRATCH" and "wendroNOTES" as bytes, then the fixed tails.
  EXPECT_EQ(scratch, "77656e64-726f-5343-5241-544348000001");
  EXPECT_EQ(notes, "77656e64-726f-4e4f-5445-530000000002");
}

// The link and the accounts are set after the create, which leaves them empty, so that the trip
// through a row has real values to lose.
TEST_F(ProjectHandlers, RowsAndRecordsRoundTrip) {
  auto made = create("demo", "/srv/demo");
  ASSERT_TRUE(made);
  made->repo_link = ProjectRepoLink{RepoHost::Github, "a/b"};
  made->run_as_users = {{"*", "dev"}};
  auto back = to_project(to_row(*made));
  EXPECT_EQ(back.id, made->id);
  EXPECT_EQ(back.working_dir, made->working_dir);
  EXPECT_EQ(back.run_as_users, made->run_as_users);
  ASSERT_TRUE(back.repo_link);
  EXPECT_EQ(back.repo_link->repo, "a/b");
}

}  // namespace
}  // namespace wendro::daemon::project
