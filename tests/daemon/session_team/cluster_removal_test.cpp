// In a cluster a team's deletion keeps its removal mark in the store beside the rows it deletes,
// and a change that the mark refused (the team was deleted meanwhile) writes no row again.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "daemon/db/teams/teams.hpp"
#include "daemon/session_team/requests/requests.hpp"
#include "daemon/session_team/services.hpp"
#include "tests/daemon/sdk_session/sdk_harness.hpp"
#include "tests/support/eventually.hpp"

namespace wendro::daemon::session_team {
namespace {

namespace asio = boost::asio;

// The replicated teams as a plain table, with the removal marks the state keeps.
struct FakeState {
  std::map<Uuid, Team> teams;
  std::set<Uuid> removed;
};

asio::awaitable<void> upsert_into(FakeState* state, Team team) {
  if (!state->removed.contains(team.id)) state->teams.insert_or_assign(team.id, std::move(team));
  co_return;
}

asio::awaitable<void> remove_from(FakeState* state, Uuid id) {
  state->teams.erase(id);
  state->removed.insert(id);
  co_return;
}

class TeamRemovalInACluster : public session::testing::SdkTest {
 protected:
  std::shared_ptr<SessionTeamServices> services() {
    auto s = std::make_shared<SessionTeamServices>();
    s->db = db_;
    s->sessions = std::shared_ptr<SessionManager>(manager_.get(), [](SessionManager*) {});
    s->blocking = &blocking_;
    s->loop = io_.get_executor();
    s->teams = std::make_shared<TeamStore>(io_.get_executor());
    auto cluster = std::make_shared<ClusterTeams>();
    FakeState* state = &state_;
    cluster->get = [state](const Uuid& id) -> std::optional<Team> {
      const auto it = state->teams.find(id);
      return it == state->teams.end() ? std::nullopt : std::optional<Team>(it->second);
    };
    cluster->all = [state] { return state->teams; };
    cluster->removed = [state](const Uuid& id) { return state->removed.contains(id); };
    cluster->upsert = [state](Team team) { return upsert_into(state, std::move(team)); };
    cluster->remove = [state](Uuid id, Timestamp) { return remove_from(state, id); };
    s->cluster = std::move(cluster);
    return s;
  }
  std::size_t stored_teams() {
    auto rows = db::load_teams(*db_);
    return rows ? rows->size() : 99;
  }
  FakeState state_;
};

TEST_F(TeamRemovalInACluster, TheDeletionKeepsItsMarkAndALateChangeWritesNoRow) {
  auto s = services();
  Team team;
  team.id = Uuid::v4();
  team.name = "Crew";
  team.headless = true;
  run([&]() -> asio::awaitable<bool> {
    co_await store_team(*s, team);
    co_return true;
  }());
  ASSERT_EQ(stored_teams(), 1u);

  auto deleted = run(handle_delete_team(*s, team.id));
  ASSERT_EQ(deleted.size(), 1u);
  ASSERT_TRUE(deleted[0].payload.get<server_message::TeamDeleted>());
  ASSERT_TRUE(test_support::eventually([&] {
    auto marks = db::load_team_removal_marks(*db_);
    return marks && marks->contains(team.id.to_string());
  }, std::chrono::seconds(10), "the removal mark is stored"));
  EXPECT_EQ(stored_teams(), 0u);

  // An edit that read the team before the removal arrived stores after it.
  team.name = "Crew 2";
  run([&]() -> asio::awaitable<bool> {
    co_await store_team(*s, team);
    co_return true;
  }());
  EXPECT_EQ(stored_teams(), 0u);
  EXPECT_TRUE(state_.teams.empty());
}

}  // namespace
}  // namespace wendro::daemon::session_team
