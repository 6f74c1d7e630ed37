// The move into the unified workspace: which projects a node's named workspaces become, which
// agents go where, the copy of the store made first, the checks that defer the move, and the
// short path of a node already moved.

#include <gtest/gtest.h>

#include "daemon/agent/workspace/unified.hpp"
#include "daemon/db/agents/updates.hpp"
#include "daemon/db/general/record_tables.hpp"
#include "protocol/layout/workspace_layout.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::daemon::agent {
namespace {

namespace fs = std::filesystem;

// The planner and the version check are called as plain functions on rows built by hand. The whole
// migration runs in a fixture instead, against a real database file in a temporary folder, with
// projects held in a map and callbacks that append to a list of events. Persisted projects go back
// into the map the services read from, so a second run sees what the first one made. Workspace
// rows and the project to be adopted share this node id, which together with the folder is what
// makes them match.
const Uuid kNode = *Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");

AgentWorkspaceRecord workspace(const std::string& id, const std::string& name, const std::string& dir, bool removed = false) {
  return {.id = *Uuid::parse(id), .name = name, .node_id = kNode, .dir = dir, .project_id = std::nullopt,
          .created_at = Timestamp::from_unix_ms(1), .updated_at = Timestamp::from_unix_ms(1), .removed = removed};
}

// The title repeats the id. The creation time matters most here, because the plan lists its
// assignments by it and not in the order the rows are given.
db::AgentInfoRow agent(const std::string& id, AgentWorkspaceKind kind, const std::string& dir, std::int64_t created_ms,
                       std::optional<std::string> project = std::nullopt) {
  db::AgentInfoRow row;
  row.id = id;
  row.title = id;
  row.workspace_kind = kind;
  row.workspace_dir = dir;
  row.created_at = Timestamp::from_unix_ms(created_ms);
  row.project_id = std::move(project);
  return row;
}

TEST(UnifiedWorkspace, BuiltinIdsSpellTheirNames) {
  // Compared as literal text because projects are stored under these ids: with a changed constant,
  // a node already moved would seem to lack its builtins.
  EXPECT_EQ(kScratchProjectId.to_string(), "77656e64-726f-5343-5241-544348000001");
  EXPECT_EQ(kNotesProjectId.to_string(), "77656e64-726f-4e4f-5445-530000000002");
  const auto scratch = builtin_project(BuiltinKind::scratch, "/s", Timestamp::from_unix_ms(5));
  auto ws = rec::read_text<ProjectWorkspace>(*scratch.workspace_json);
  ASSERT_TRUE(ws);
  EXPECT_EQ(ws->builtin, WorkspaceBuiltin::Scratch);
  EXPECT_EQ(ws->default_view, AgentView::Chat);
  // A builtin is not marked for sync and names no node, unlike the adopted folder project in the
  // plan test, whose sync flag is set.
  EXPECT_FALSE(ws->sync);
  EXPECT_FALSE(scratch.node_id);
}

TEST(UnifiedWorkspace, PlanMapsWorkspacesAndAgents) {
  const auto now = Timestamp::from_unix_ms(1000);
  // An existing project on the same node and folder (not synced yet) is adopted.
  db::ProjectRow existing;
  existing.id = "aaaaaaaa-0000-4000-8000-000000000001";
  existing.name = "existing";
  // The trailing slash is deliberate: the workspace row says "/work/shared", and the two must
  // still count as one folder.
  existing.working_dir = "/work/shared/";
  existing.node_id = kNode.to_string();
  existing.updated_at = Timestamp::from_unix_ms(10);
  // The ids are out of order on purpose, and the removed row must yield no project at all.
  const std::vector<AgentWorkspaceRecord> workspaces = {
      workspace("bbbbbbbb-0000-4000-8000-000000000002", "research", "/work/research"),
      workspace("bbbbbbbb-0000-4000-8000-000000000001", "shared", "/work/shared"),
      workspace("bbbbbbbb-0000-4000-8000-000000000003", "gone", "/work/gone", true),
  };
  // Rows are not in creation order: a-late (30) stands before a-early (10), so the expected list
  // below also proves the sorting.
  const std::vector<db::AgentInfoRow> agents = {
      agent("a-late", AgentWorkspaceKind::Dedicated, "/work/research/", 30),
      agent("a-early", AgentWorkspaceKind::Dedicated, "/elsewhere/shared", 10),  // by the folder's name
      agent("a-scratch", AgentWorkspaceKind::Dedicated, "/tmp/chat-1a2b3c4d", 20),
      agent("a-common", AgentWorkspaceKind::Common, "/c", 40),
      agent("a-notes", AgentWorkspaceKind::Notes, "/n", 50),
      agent("a-assistant", AgentWorkspaceKind::Assistant, "/x", 60),
      agent("a-kept", AgentWorkspaceKind::Dedicated, "/nowhere", 70, existing.id),  // in a known project, no match
      agent("a-already", AgentWorkspaceKind::Common, "/c", 80, kScratchProjectId.to_string()),
  };
  const auto plan = plan_unified_workspace("/scratch", "/notes", {existing}, workspaces, agents, now);
  // Three new projects are research, Scratch and Notes. The shared workspace adds none because the
  // existing project takes its place, and the removed one is dropped.
  ASSERT_EQ(plan.new_projects.size(), 3u);
  // A project made from a workspace keeps the workspace's id.
  EXPECT_EQ(plan.new_projects[0].id, "bbbbbbbb-0000-4000-8000-000000000002");
  EXPECT_EQ(plan.new_projects[0].name, "research");
  EXPECT_EQ(plan.new_projects[1].id, kScratchProjectId.to_string());
  EXPECT_EQ(plan.new_projects[1].working_dir, "/scratch");
  EXPECT_EQ(plan.new_projects[2].id, kNotesProjectId.to_string());
  ASSERT_EQ(plan.adopted_projects.size(), 1u);
  EXPECT_EQ(plan.adopted_projects[0].id, existing.id);
  // Adoption changes the row, so its time moves from 10 to the 1000 passed in as now.
  EXPECT_EQ(plan.adopted_projects[0].updated_at, now);
  EXPECT_TRUE(rec::read_text<ProjectWorkspace>(*plan.adopted_projects[0].workspace_json)->sync);
  // Order is by creation time: 10, 20, 30, 40, 50. The chat folder matches no workspace and falls
  // to Scratch. The assistant, the agent in a known project and the one already in Scratch get no
  // entry, so they stay where they are.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"a-early", existing.id},
      {"a-scratch", kScratchProjectId.to_string()},
      {"a-late", "bbbbbbbb-0000-4000-8000-000000000002"},
      {"a-common", kScratchProjectId.to_string()},
      {"a-notes", kNotesProjectId.to_string()},
  };
  EXPECT_EQ(plan.assignments, want);
  // Three new projects plus one adopted.
  EXPECT_EQ(plan.project_count(), 4u);
}

TEST(UnifiedWorkspace, VersionsOfConnectedPeersMustMatch) {
  // Passes although p2 is on 1.1, because its last field marks it as not connected. The entry for
  // "me" has no version but is this node itself, so it is left out of the comparison.
  EXPECT_TRUE(check_cluster_versions("me", "1.2", {{"p1", "one", "1.2", true}, {"p2", "two", "1.1", false}, {"me", {}, {}, true}}));
  // A connected peer that reports no version counts as a mismatch, and one without a name is
  // listed by its id.
  auto r = check_cluster_versions("me", "1.2", {{"p1", "one", "1.1", true}, {"p2", std::nullopt, std::nullopt, true}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "update every node to 1.2 before migrating; on another version: one (1.1), p2 (unknown version)");
}

class UnifiedMigrationRun : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("unified-" + Uuid::v4().to_string());
    fs::create_directories(dir_);
    // The database sits directly in dir_, where the backup is written too, so backups() can find
    // it by listing that folder.
    auto opened = db::open_database(dir_ / "data.sqlite3");
    ASSERT_TRUE(opened) << opened.error().to_string();
    services_.db = *opened;
    services_.projects = [this] {
      std::vector<db::ProjectRow> out;
      for (const auto& [id, row] : projects_) out.push_back(row);
      return out;
    };
    // Storing the row by id lets the projects callback return it on the next run, which is how a
    // repeated migration finds its builtins.
    services_.persist_migrated_project = [this](const db::ProjectRow& row, bool is_new) {
      projects_[row.id] = row;
      events_.push_back((is_new ? "created " : "updated ") + row.name);
    };
    services_.agent_moved = [this](const db::AgentInfoRow& row) { events_.push_back("moved " + row.title); };
    services_.audit = [this](std::string_view detail) { audits_.emplace_back(detail); };
    services_.scratch_folder = []() -> Result<std::string> { return std::string("/scratch"); };
  }
  void TearDown() override {
    // The fixture's hold on the database is dropped before its folder is deleted.
    services_.db.reset();
    fs::remove_all(dir_);
  }
  std::size_t backups() const {
    std::size_t n = 0;
    // Adds one for each path that contains the marker. The folder's own name has "unified-"
    // without the "pre-", so it does not count by itself.
    for (const auto& e : fs::directory_iterator(dir_)) n += e.path().string().find("pre-unified") != std::string::npos;
    return n;
  }
  fs::path dir_;
  UnifiedMigrationServices services_;
  std::map<std::string, db::ProjectRow> projects_;
  std::vector<std::string> events_, audits_;
};

TEST_F(UnifiedMigrationRun, MovesOnceWithABackupAndThenOnlyAddsMissingBuiltins) {
  auto created = db::create_agent(*services_.db, {.title = "chat", .workspace_kind = AgentWorkspaceKind::Common, .workspace_dir = "/c"});
  ASSERT_TRUE(created);
  ASSERT_TRUE(run_unified_migration_once(services_));
  EXPECT_EQ(backups(), 1u);
  // One list for both kinds of event shows the order: projects are written before an agent is
  // moved into one of them.
  EXPECT_EQ(events_, (std::vector<std::string>{"created Scratch", "created Notes", "moved chat"}));
  ASSERT_EQ(audits_.size(), 1u);
  EXPECT_TRUE(audits_[0].starts_with("2 projects, 1 agents, backup ")) << audits_[0];
  auto moved = db::load_agent(*services_.db, created->id);
  ASSERT_TRUE(moved && *moved);
  EXPECT_EQ((*moved)->project_id, kScratchProjectId.to_string());

  // Migrated: a second attempt writes nothing; a lost Notes project comes back alone.
  events_.clear();
  ASSERT_TRUE(run_unified_migration_once(services_));
  EXPECT_TRUE(events_.empty());
  // With only Notes gone, the run restores that project without moving an agent or making a second
  // backup.
  projects_.erase(kNotesProjectId.to_string());
  ASSERT_TRUE(run_unified_migration_once(services_));
  EXPECT_EQ(events_, (std::vector<std::string>{"created Notes"}));
  EXPECT_EQ(backups(), 1u);
}

TEST_F(UnifiedMigrationRun, AnAgentInATurnOrAPeerOnAnotherVersionDefersIt) {
  auto created = db::create_agent(*services_.db, {.title = "busy", .workspace_kind = AgentWorkspaceKind::Common, .workspace_dir = "/c"});
  ASSERT_TRUE(created);
  // A user message with nothing after it leaves the agent in the middle of a turn.
  ASSERT_TRUE(db::append_agent_transcript_line(*services_.db, created->id,
                                               R"({"at":1,"files":[],"linked_notes":[],"text":"hi","type":"wendro_user"})"));
  auto r = run_unified_migration_once(services_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "wait for these agents to finish their turn: busy");
  // Zero backups shows that the checks come before the copy, so a deferred move leaves nothing
  // behind.
  EXPECT_EQ(backups(), 0u);
  EXPECT_TRUE(events_.empty());

  services_.cluster = [] {
    return std::optional(std::pair{std::pair<std::string, std::string>{"me", "2.0"}, std::vector<PeerVersion>{{"p", "peer", "1.9", true}}});
  };
  r = run_unified_migration_once(services_);
  ASSERT_FALSE(r);
  // The agent is still busy, yet the error names the peer: versions are checked before turns.
  EXPECT_EQ(r.error().to_string(), "update every node to 2.0 before migrating; on another version: peer (1.9)");
  EXPECT_EQ(backups(), 0u);
}

}  // namespace
}  // namespace wendro::daemon::agent
