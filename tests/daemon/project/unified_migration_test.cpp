// The built-in projects and the unified-workspace migration plan: the fixed ids, the Notes
// repair, the cluster version check, and the planner's choices of projects to create or adopt
// and of agents to move, over small fixtures.

#include <gtest/gtest.h>

#include "daemon/project/handlers.hpp"
#include "daemon/project/unified_migration.hpp"

namespace wendro::daemon::project {
namespace {

// Feeds small hand-made records to the migration planner and compares the plan it returns. The
// builders below number everything: id(n) is all zero but for its last byte, so ids sort like
// their numbers and a failing comparison is easy to read. Folders, records and the current time
// reach the planner in a MigrationInput, and the resulting lists are compared whole, so their
// order is checked as well as their content. Tests that plan twice change the input in between,
// not the plan.
Uuid id(std::uint8_t n) {
  std::array<std::uint8_t, 16> b{};
  b[15] = n;
  return Uuid(b);
}
// The fixtures use small times that differ by origin, so 50 on an updated project shows that it
// came from the input's now.
Timestamp at(std::int64_t s) { return Timestamp(s, 0); }

AgentWorkspaceRecord workspace(std::uint8_t n, std::string name, std::string dir, Uuid node) {
  return {.id = id(n), .name = std::move(name), .node_id = node, .dir = std::move(dir), .created_at = at(10), .updated_at = at(20)};
}
// The name carries the number, which shows that an adopted project keeps its own name: the plan
// says p30, not adopt.
Project project(std::uint8_t n, std::string dir, std::optional<Uuid> node) {
  Project p;
  p.id = id(n);
  p.name = "p" + std::to_string(n);
  p.working_dir = std::move(dir);
  p.node_id = node;
  p.updated_at = at(5);
  return p;
}
// A higher number means an older agent: agent 8 is made at 92 and agent 1 at 99. Sorting by
// creation therefore reverses the ids and cannot be mistaken for input order.
MigrationAgent agent(std::uint8_t n, AgentWorkspaceKind kind, std::string dir = "", std::optional<Uuid> project = std::nullopt) {
  return {.id = id(n), .title = "a" + std::to_string(n), .created_at = at(100 - n), .project_id = project,
          .workspace_kind = kind, .workspace_dir = std::move(dir)};
}

TEST(UnifiedMigration, TheBuiltInProjects) {
  EXPECT_EQ(scratch_project_id().to_string(), "77656e64-726f-5343-5241-544348000001");
  EXPECT_EQ(notes_project_id().to_string(), "77656e64-726f-4e4f-5445-530000000002");
  const Project notes = builtin_project(BuiltinProject::notes, "/n", at(7));
  EXPECT_EQ(notes.name, "Notes");
  EXPECT_EQ(notes.workspace.builtin, WorkspaceBuiltin::Notes);
  EXPECT_EQ(notes.workspace.default_view, AgentView::Chat);
  EXPECT_FALSE(notes.workspace.sync);
  EXPECT_EQ(notes.node_id, std::nullopt);
  EXPECT_EQ(notes.created_at, at(7));

  const Project scratch = builtin_project(BuiltinProject::scratch, "/s", at(7));
  EXPECT_TRUE(missing_notes_project({}, "/n", at(7)).empty()) << "no Scratch: no repair";
  // The repair returns just the project to add, not the whole list, and with both present it
  // returns nothing.
  auto repaired = missing_notes_project({scratch}, "/n", at(7));
  ASSERT_EQ(repaired.size(), 1u);
  EXPECT_EQ(repaired[0].id, notes_project_id());
  EXPECT_TRUE(missing_notes_project({scratch, notes}, "/n", at(7)).empty());
}

TEST(UnifiedMigration, ClusterVersionsMustAgree) {
  ClusterInfo status{.node_id = id(1)};
  status.version = "2.0";
  status.peers = {NodeInfo{.id = id(1)}, NodeInfo{.id = id(2)}, NodeInfo{.id = id(3)}, NodeInfo{.id = id(4)}};
  status.peers[0].version = "1.0";  // this node itself
  status.peers[1].version = "2.0";
  status.peers[2].version = "1.9";
  status.peers[2].connected = false;
  status.peers[3].version = "2.0";
  // Two entries are not on 2.0 and neither counts: the first is this node, the third is not
  // connected.
  EXPECT_TRUE(check_cluster_versions_for_migration(status));
  status.peers[3].display_name = "laptop";
  status.peers[3].version = "1.9";
  status.peers[2].connected = true;
  status.peers[2].version = std::nullopt;
  // The third node is now connected with no known version, which counts as a different one. Both
  // offenders are named in the order of peers, by display name where there is one and otherwise by
  // id.
  auto refused = check_cluster_versions_for_migration(status);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "update every node to 2.0 before migrating; on another version: " + id(3).to_string() +
                                             " (unknown version), laptop (1.9)");
}

TEST(UnifiedMigration, WorkspacesBecomeProjectsOnce) {
  const Uuid node = id(9);
  MigrationInput in{.scratch_dir = "/s", .notes_dir = "/n", .now = at(50)};
  // Project 30 matches workspace 4 despite its trailing separator. Project 3 has the id of
  // workspace 3 but another folder, and the id decides. The workspaces are listed out of order, so
  // the plan has to sort them.
  in.projects = {project(30, "/w/adopt/", node), project(31, "/w/nonode", std::nullopt), project(32, "/w/synced", node), project(3, "/w/three", node)};
  in.projects[2].workspace.sync = true;
  in.workspaces = {workspace(5, "new", "/w/new", node), workspace(3, "three", "/w/elsewhere", node),
                   workspace(4, "adopt", "/w/adopt", node), workspace(6, "nonode", "/w/nonode", node),
                   workspace(7, "synced", "/w/synced", node), workspace(8, "gone", "/w/gone", node)};
  in.workspaces[5].removed = true;
  auto plan = plan_unified_migration(in);

  // By workspace id: 3 is a project already, 4 adopts project 30, 5 and 6 are created (a
  // project without a node is never adopted), 7 maps to an already synced project; then
  // Scratch and Notes.
  EXPECT_EQ(plan.project_notes, (std::vector<ProjectNote>{
                                    {"p30", id(30), {ProjectOriginKind::adopted_for_workspace, id(4)}},
                                    {"new", id(5), {ProjectOriginKind::created_from_workspace, id(5)}},
                                    {"nonode", id(6), {ProjectOriginKind::created_from_workspace, id(6)}},
                                    {"Scratch", scratch_project_id(), {ProjectOriginKind::builtin_scratch, std::nullopt}},
                                    {"Notes", notes_project_id(), {ProjectOriginKind::builtin_notes, std::nullopt}},
                                }));
  // Workspaces 5 and 6, then the two built-in projects; workspace 8 is removed and yields nothing.
  ASSERT_EQ(plan.projects_to_create.size(), 4u);
  EXPECT_EQ(plan.projects_to_create[2].id, scratch_project_id());
  EXPECT_EQ(plan.projects_to_create[3].id, notes_project_id());
  EXPECT_TRUE(plan.projects_to_create[0].workspace.sync);
  // Adoption turns sync on and stamps the project with now. Project 32 is synced already and needs
  // no update.
  ASSERT_EQ(plan.projects_to_update.size(), 1u);
  EXPECT_TRUE(plan.projects_to_update[0].workspace.sync);
  EXPECT_EQ(plan.projects_to_update[0].updated_at, at(50));
  EXPECT_EQ(plan.scratch_created_at, std::nullopt);

  // With both built-in projects there, neither is created.
  in.projects.push_back(builtin_project(BuiltinProject::scratch, "/s", at(1)));
  in.projects.push_back(builtin_project(BuiltinProject::notes, "/n", at(2)));
  auto again = plan_unified_migration(in);
  // The first plan was not applied to the input, so workspaces 5 and 6 are still to be created.
  // The time reported next is that of the existing Scratch, not of Notes.
  EXPECT_EQ(again.projects_to_create.size(), 2u);
  EXPECT_EQ(again.scratch_created_at, at(1));
}

TEST(UnifiedMigration, AgentsMoveByTheirWorkspaceKind) {
  const Uuid node = id(9);
  MigrationInput in{.scratch_dir = "/s", .notes_dir = "/n", .now = at(50)};
  in.projects = {project(40, "/p/forty", node)};
  in.workspaces = {workspace(5, "alpha", "/w/alpha", node), workspace(6, "beta", "/w/beta", node)};
  using K = AgentWorkspaceKind;
  // A dedicated agent is matched by its folder, or else by the last part of that folder against a
  // workspace name. With neither it falls back to Scratch, as agents 3 and 4 do.
  in.agents = {
      agent(1, K::Dedicated, "/w/alpha/"),                        // folder match, trailing separator
      agent(2, K::Dedicated, "/elsewhere/beta"),                  // name match
      agent(3, K::Dedicated, "/elsewhere/" + id(6).to_string()),  // a generated name never matches
      agent(4, K::Dedicated, "/elsewhere/beta-1a2b3c4d"),         // nor a word with eight hex digits
      agent(5, K::Common, "", id(40)),                            // an existing project keeps it
      agent(6, K::Common),
      agent(7, K::Notes, "", id(77)),                             // a project that is gone
      agent(8, K::Dedicated, "/w/alpha", id(40)),                 // a workspace match moves it anyway
      agent(10, K::Assistant),
      agent(11, K::Project),
  };
  auto plan = plan_unified_migration(in);
  using R = AgentMoveReason;
  // In order of creation: the agents were made newest id first.
  EXPECT_EQ(plan.agent_moves, (std::vector<AgentMove>{
                                  {"a8", id(8), id(5), R::workspace},
                                  {"a7", id(7), notes_project_id(), R::notes},
                                  {"a6", id(6), scratch_project_id(), R::common},
                                  {"a4", id(4), scratch_project_id(), R::fallback},
                                  {"a3", id(3), scratch_project_id(), R::fallback},
                                  {"a2", id(2), id(6), R::workspace},
                                  {"a1", id(1), id(5), R::workspace},
                              }));
  // The assignments run parallel to the moves, as pairs of agent id and project id. Agent 8 goes
  // to id(5) because a project made from a workspace takes over its id.
  EXPECT_EQ(plan.agent_assignments.size(), plan.agent_moves.size());
  EXPECT_EQ(plan.agent_assignments[0], std::make_pair(id(8), id(5)));
  // Agents 5 and 11 stay as they are. With seven moves and one assistant skipped, all ten agents
  // are accounted for.
  EXPECT_EQ(plan.agents_unchanged, 2u);
  EXPECT_EQ(plan.assistants_skipped, 1u);
}

}  // namespace
}  // namespace wendro::daemon::project
