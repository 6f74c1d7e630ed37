// A user's edit and deletion of a team are kept in the node's change history, with the team as
// it was before and, for an edit, after.

#include <gtest/gtest.h>

#include "daemon/db/projects/history_rows.hpp"
#include "daemon/session_team/requests/requests.hpp"
#include "daemon/session_team/services.hpp"
#include "protocol/rec/rec.hpp"
#include "tests/daemon/sdk_session/sdk_harness.hpp"

namespace wendro::daemon::session_team {
namespace {

// Runs the team update and delete handlers against the fixture's database, then reads back the
// change rows they leave there. The services struct joins the fixture's database, session manager
// and executor to a fresh in-memory team store, so a team has to be put into the store before a
// handler can find it. The changes are listed first and each is then loaded by its id for the full
// entry.
class TeamHistory : public session::testing::SdkTest {
 protected:
  std::shared_ptr<SessionTeamServices> services() {
    auto s = std::make_shared<SessionTeamServices>();
    s->db = db_;
    // The fixture keeps ownership of the manager, so the deleter does nothing; a normal one would
    // destroy the manager a second time.
    s->sessions = std::shared_ptr<SessionManager>(manager_.get(), [](SessionManager*) {});
    s->blocking = &blocking_;
    s->loop = io_.get_executor();
    s->teams = std::make_shared<TeamStore>(io_.get_executor());
    return s;
  }

  // Falls back to an empty row when the lookup fails, so the test reports the failure and goes on
  // without dereferencing nothing.
  db::ChangeEntryRow entry(const std::string& id) {
    auto row = db::get_change(*db_, id);
    EXPECT_TRUE(row && *row);
    return row && *row ? **row : db::ChangeEntryRow{};
  }
};

TEST_F(TeamHistory, AnEditAndADeletionAreKeptWithTheTeamBeforeAndAfter) {
  auto s = services();
  Team team;
  team.id = Uuid::v4();
  team.name = "Crew";
  team.headless = true;
  s->teams->put(team);

  // No team has this random id, yet the request is still answered with one message.
  auto missing = run(handle_update_team(*s, client_message::UpdateTeam{.team_id = Uuid::v4(), .name = "x"}));
  ASSERT_EQ(missing.size(), 1u);
  auto updated = run(handle_update_team(*s, client_message::UpdateTeam{.team_id = team.id, .name = "Crew 2"}));
  ASSERT_EQ(updated.size(), 1u);
  ASSERT_TRUE(updated[0].payload.get<server_message::TeamUpdated>());
  auto deleted = run(handle_delete_team(*s, team.id));
  ASSERT_EQ(deleted.size(), 1u);
  ASSERT_TRUE(deleted[0].payload.get<server_message::TeamDeleted>());

  auto listed = db::list_changes(*db_, ChangeKind::Team, 10);
  ASSERT_TRUE(listed) << listed.error().to_string();
  ASSERT_EQ(listed->size(), 2u) << "an unknown team leaves no entry";
  // Newest first: the deletion, then the edit.
  const auto gone = entry((*listed)[0].id), edit = entry((*listed)[1].id);
  EXPECT_EQ(edit.action, ChangeAction::Updated);
  EXPECT_EQ(edit.summary, "edited");
  EXPECT_EQ(edit.actor, "user");
  EXPECT_EQ(edit.target_id, team.id.to_string());
  // The entry carries the name after the edit, while the old name survives only in the stored
  // before state.
  EXPECT_EQ(edit.target_name, "Crew 2");
  ASSERT_TRUE(edit.before && edit.after);
  EXPECT_EQ(rec::read_text<Team>(*edit.before)->name, "Crew");
  EXPECT_EQ(rec::read_text<Team>(*edit.after)->name, "Crew 2");

  EXPECT_EQ(gone.action, ChangeAction::Deleted);
  EXPECT_EQ(gone.summary, "deleted");
  EXPECT_EQ(gone.target_name, "Crew 2");
  ASSERT_TRUE(gone.before);
  EXPECT_EQ(rec::read_text<Team>(*gone.before)->name, "Crew 2");
  // A deletion has no state afterwards, so after stays empty.
  EXPECT_FALSE(gone.after);
}

}  // namespace
}  // namespace wendro::daemon::session_team
