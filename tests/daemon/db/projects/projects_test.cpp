// Projects: in-place saves, the lenient load, and the cascade delete with its sessions.

#include "daemon/db/projects/projects.hpp"
#include "daemon/db/sessions/sessions.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::db {
namespace {

using testing::LogCapture;
using testing::RawDb;
using testing::TempDir;

constexpr const char* kProject = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";

struct ProjectsTest : testing::StoreTest {
  static ProjectRow project() {
    ProjectRow p;
    p.id = kProject;
    p.name = "site";
    p.description = "";
    p.working_dir = "/src/site";
    p.created_at = Timestamp(1700000000, 0);
    p.updated_at = Timestamp(1700000500, 0);
    p.run_as_users = {{"node", "deploy"}};
    p.workspace_json = R"({"layouts":[{"name":"main"}]})";
    return p;
  }
  void add_session(const char* id) {
    SessionRow s;
    s.id = id;
    s.working_dir = "/src/site";
    s.project_id = kProject;
    ASSERT_TRUE(save_session(*db, s, {}));
  }
};

TEST_F(ProjectsTest, SaveTwiceUpdatesInPlaceAndLoadsBack) {
  ASSERT_TRUE(save_project(*db, project()));
  ProjectRow second = project();
  second.name = "renamed";
  second.workspace_json.reset();
  ASSERT_TRUE(save_project(*db, second));
  auto loaded = load_projects(*db);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ(loaded->front(), second);
  EXPECT_EQ(raw().one("SELECT IFNULL(workspace, 'NULL'), run_as_users FROM projects"), "NULL|{\"node\":\"deploy\"}");
}

TEST_F(ProjectsTest, LenientLoad) {
  ASSERT_TRUE(save_project(*db, project()));
  raw().exec("PRAGMA foreign_keys = OFF; CREATE TABLE template AS SELECT * FROM projects; DROP TABLE projects;"
             "CREATE TABLE projects AS SELECT * FROM template WHERE 0;");
  struct Case {
    const char* set;
    const char* warning;
    std::function<void(const std::vector<ProjectRow>&)> check;
  };
  const Case cases[] = {
      {"default_shell = ''", "", [](auto& v) { EXPECT_FALSE(v.at(0).default_shell); }},
      {"updated_at = NULL", "", [](auto& v) { EXPECT_EQ(v.at(0).updated_at, v.at(0).created_at); }},
      {"created_at = 'x', updated_at = NULL", "",
       [](auto& v) {
         EXPECT_GT(v.at(0).created_at.seconds(), 1700000000);
         EXPECT_EQ(v.at(0).updated_at, v.at(0).created_at);
       }},
      {"run_as_users = NULL", "", [](auto& v) { EXPECT_TRUE(v.at(0).run_as_users.empty()); }},
      {"run_as_users = '[1]'", "", [](auto& v) { EXPECT_TRUE(v.at(0).run_as_users.empty()); }},
      {"repo_link = '{'", "dropping an unreadable project repository link",
       [](auto& v) { EXPECT_FALSE(v.at(0).repo_link_json); }},
      {"workspace = '{'", "unreadable project workspace settings, using the defaults",
       [](auto& v) { EXPECT_FALSE(v.at(0).workspace_json); }},
      {"name = NULL", "skipping malformed project row", [](auto& v) { EXPECT_TRUE(v.empty()); }},
      {"id = 'x'", "", [](auto& v) { EXPECT_TRUE(v.empty()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    raw().exec(std::string("DELETE FROM projects; INSERT INTO projects SELECT * FROM template; UPDATE projects SET ") +
               c.set);
    LogCapture logs({kProjectsTarget});
    auto loaded = load_projects(*db);
    ASSERT_TRUE(loaded);
    c.check(*loaded);
    if (*c.warning) EXPECT_TRUE(logs.sink().contains(c.warning));
    else EXPECT_FALSE(logs.sink().contains("warning"));
  }
}

TEST_F(ProjectsTest, CascadeDeleteIsAllOrNothing) {
  ASSERT_TRUE(save_project(*db, project()));
  add_session("00000000-0000-4000-8000-000000000001");
  add_session("00000000-0000-4000-8000-000000000002");
  EXPECT_EQ(session_ids_for_project(*db, kProject)->size(), 2u);
  // A row without an id is left out of the list, not an error.
  raw().exec(std::string("INSERT INTO sessions (id, mode, working_dir, created_at, last_active, project_id)"
                         " VALUES (NULL, 'terminal', '/w', 'c', 'a', '") + kProject + "')");
  EXPECT_EQ(session_ids_for_project(*db, kProject)->size(), 2u);
  raw().exec("DELETE FROM sessions WHERE id IS NULL");

  raw().exec("CREATE TRIGGER refuse BEFORE DELETE ON projects BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  auto failed = delete_project_cascade(*db, kProject);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "failed to delete project: refused");
  EXPECT_EQ(raw().one("SELECT count(*) FROM sessions"), "2");

  raw().exec("DROP TRIGGER refuse");
  ASSERT_TRUE(delete_project_cascade(*db, kProject));
  EXPECT_EQ(raw().one("SELECT (SELECT count(*) FROM sessions) + (SELECT count(*) FROM projects)"), "0");
  EXPECT_TRUE(session_ids_for_project(*db, kProject)->empty());
  EXPECT_TRUE(delete_project_cascade(*db, kProject));
}

TEST_F(ProjectsTest, LastActiveAloneKeepsAChangeStoredInBetween) {
  ASSERT_TRUE(save_project(*db, project()));
  ProjectRow renamed = project();
  renamed.name = "renamed";
  ASSERT_TRUE(save_project(*db, renamed));
  ASSERT_TRUE(save_project_last_active(*db, kProject, Timestamp(1700000900, 0)));
  auto loaded = load_projects(*db);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ((*loaded)[0].name, "renamed");
  EXPECT_EQ((*loaded)[0].last_active, Timestamp(1700000900, 0));
}

}  // namespace
}  // namespace wendro::db
