// Messages an engineer's reply leaves for colleagues reach only members of the run's project
// team: a name the roster lacks (case counts), an employee of other projects, a team removed or
// missing, or an organisation's company this node does not hold, drop the message.

#include "daemon/db/factory/company.hpp"
#include "daemon/db/general/record_tables.hpp"
#include "daemon/factory/company/engineer_mail.hpp"
#include "daemon/factory/company/folder_team.hpp"
#include "daemon/factory/company/state.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "protocol/cluster/local_team.hpp"
#include "protocol/company/company.hpp"
#include "protocol/rec/rec.hpp"
#include "tests/daemon/factory/board/engine_fixture.hpp"

namespace wendro::factory {
namespace {

class EngineerMail : public testing::EngineFixture {
 protected:
  void team(bool removed = false) {
    LocalTeam t;
    t.id = folder_team_id();
    t.roster = "[[employee]]\nid = \"lead\"\nrole = \"roles/lead.md\"\n"
               "[[employee]]\nid = \"qa\"\nname = \"Quinn\"\nrole = \"roles/qa.md\"\n"
               "[[employee]]\nid = \"ops\"\nrole = \"roles/ops.md\"\nrepos = [\"elsewhere\"]\n";
    t.removed = removed;
    t.created_at = Timestamp::now();
    t.updated_at = removed ? Timestamp(t.created_at.seconds() + 1, 0) : t.created_at;
    ASSERT_TRUE(db::save_local_team(*db_, rec::to_value(t)));
  }
  FactoryEngine::LedgerMail to(std::string name, const Uuid& project_id) {
    return {std::move(name), "the cache is per node", run_, std::nullopt, {}, project_id};
  }
  std::vector<CompanyMessage> board(const Uuid& project_id) {
    std::vector<CompanyMessage> out;
    auto rows = db::load_company_messages(*db_, project_id.to_string());
    EXPECT_TRUE(rows);
    for (const auto& row : rows.value_or(std::vector<json::Value>{})) out.push_back(rec::read<CompanyMessageRecord>(row).value().message);
    return out;
  }
  const Uuid run_ = Uuid::v4();
};

TEST_F(EngineerMail, OnlyAMemberOfTheProjectsTeamGetsTheMessage) {
  const Uuid project = saved(folder_project("search")).id;
  team();
  FactoryEngine::LedgerMail organisation{"lead", "hi", run_, Uuid::v4(), "acme", std::nullopt};
  engine_->add_ledger_mail({to("lead", project), to("Lead", project), to("mallory", project), to("Quinn", project),
                            to("qa", project), to("ops", project), to("lead", Uuid::v4()), organisation});
  deliver_engineer_messages(*engine_);
  const auto delivered = board(project);
  ASSERT_EQ(delivered.size(), 2u) << "the names of the project's members, byte for byte";
  std::vector<std::string> names = {delivered[0].to, delivered[1].to};
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Quinn", "lead"}));
  EXPECT_EQ(delivered[0].from, "item:" + run_.to_string());
  EXPECT_EQ(delivered[0].text, "the cache is per node");
  EXPECT_TRUE(engine_->take_ledger_mail().empty()) << "a delivery takes the whole queue";
  // Each waits in its recipient's inbox for the recipient's next turn.
  auto state = company_state(*engine_, project);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->state.employees["lead"].inbox.size(), 1u);
  EXPECT_EQ(state->state.employees["qa"].inbox.size(), 1u);
  EXPECT_TRUE(state->state.employees["ops"].inbox.empty());

  // A forge project named like one the folder team works in has no team on this node.
  FactoryProject forge;
  forge.id = Uuid::v4();
  forge.name = "search";
  forge.source.v = FactoryProjectSource::Forge{Uuid::v4(), "acme/search"};
  ASSERT_TRUE(store_project(*engine_, forge));
  engine_->add_ledger_mail({to("lead", forge.id)});
  deliver_engineer_messages(*engine_);
  EXPECT_TRUE(board(forge.id).empty());
  EXPECT_TRUE(project_team_members(*engine_, forge).empty());

  team(true);  // a removed team takes nothing
  engine_->add_ledger_mail({to("lead", project)});
  deliver_engineer_messages(*engine_);
  EXPECT_EQ(board(project).size(), 2u);
}

}  // namespace
}  // namespace wendro::factory
