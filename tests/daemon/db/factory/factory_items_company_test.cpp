// Factory items and holdouts, and the company tables with their caps.

#include "daemon/db/factory/company.hpp"
#include "daemon/db/factory/factory_items.hpp"
#include "daemon/db/engine/json_text.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::db {
namespace {

constexpr const char* kProject = "a1a1a1a1-0000-4000-8000-000000000001";
constexpr const char* kCompany = "b1b1b1b1-0000-4000-8000-000000000001";
constexpr const char* kAgent = "c1c1c1c1-0000-4000-8000-000000000001";

struct FactoryItemsTest : testing::StoreTest {
  // `extra` is pasted in just before the closing brace, so it must be empty or begin with a comma.
  // `created` fills both timestamps.
  static json::Value item(int n, const char* created, const char* extra = "") {
    return *json::parse(fmt::format(
        R"({{"id":"d1d1d1d1-0000-4000-8000-{:012}","project_id":"{}","card_id":"e1e1e1e1-0000-4000-8000-000000000001",)"
        R"("repo":"o/r","source":{{"kind":"red_ci"}},"title":"t","state":"queued","check_attempts":0,)"
        R"("ci_fix_attempts":0,"review_rounds":0,"cost_micros":0,"created_at":"{}","updated_at":"{}"{}}})",
        n, kProject, created, created, extra));
  }
};

TEST_F(FactoryItemsTest, ItemsByProjectAccountAndAgent) {
  ASSERT_TRUE(save_factory_item(*db, item(1, "2025-01-01T00:00:00Z", R"(,"agent_id":"c1c1c1c1-0000-4000-8000-000000000001")"), "{}"));
  // The agent is named in the second text here, not in the item record as for item 1.
  ASSERT_TRUE(save_factory_item(*db, item(2, "2025-01-02T00:00:00Z"), R"({"review_agent_id":"c1c1c1c1-0000-4000-8000-000000000001"})"));
  ASSERT_TRUE(save_factory_item(*db, item(3, "2025-01-03T00:00:00Z"), "{}"));
  // Saving item 3 again updates its row instead of adding one: the project still has three items,
  // and the second text is replaced.
  ASSERT_TRUE(save_factory_item(*db, item(3, "2030-01-03T00:00:00Z"), "{\"step\":2}"));
  auto project = load_project_factory_items(*db, kProject);
  ASSERT_TRUE(project);
  ASSERT_EQ(project->size(), 3u);
  EXPECT_EQ((*project)[0].second, "{\"step\":2}");  // newest first, first creation time kept
  // Item 1 matches by `agent_id` in its record and item 2 by `review_agent_id` in its second text;
  // item 3 names no agent.
  EXPECT_EQ(load_agent_factory_items(*db, kAgent)->size(), 2u);
  // The agent's id is passed as an account id, and no item has it as its account.
  EXPECT_TRUE(load_account_factory_items(*db, kAgent)->empty());
  EXPECT_TRUE(*load_factory_item(*db, "d1d1d1d1-0000-4000-8000-000000000001"));
}

TEST_F(FactoryItemsTest, ItemsAreCheckedAgainstTheirRecordOnWriteAndRead) {
  // The text now holds two `state` members, `queued` and then `done`. The save refuses it, and the
  // check below finds no row.
  auto saved = save_factory_item(*db, item(1, "2025-01-01T00:00:00Z", R"(,"state":"done")"), "{}");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().chain().front(), "failed to serialize factory item");
  EXPECT_TRUE(load_all_factory_items(*db)->empty());

  ASSERT_TRUE(save_factory_item(*db, item(1, "2025-01-01T00:00:00Z"), "{}"));
  // The row stays valid JSON but its title becomes a number, so the failure comes from checking
  // the record's shape and not from parsing.
  testing::RawDb(dir.file("data.sqlite3")).exec("UPDATE factory_items SET record = json_set(record, '$.title', 5)");
  auto one = load_factory_item(*db, "d1d1d1d1-0000-4000-8000-000000000001");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().chain(),
            (std::vector<std::string>{"invalid factory item JSON", "invalid type: integer `5`, expected a string"}));
  EXPECT_EQ(load_project_factory_items(*db, kProject).error().chain().front(), "invalid factory item JSON");
}

TEST_F(FactoryItemsTest, HoldoutsSortByNameAndStayInTheirProject) {
  auto holdout = [](int n, const char* name, const char* project = kProject) {
    return *json::parse(fmt::format(R"({{"id":"f1f1f1f1-0000-4000-8000-{:012}","project_id":"{}","name":"{}",)"
                                   R"("updated_at":"2025-01-01T00:00:00Z"}})",
                                   n, project, name));
  };
  // Saved with beta first, so the sorted result cannot be mere insertion order.
  for (auto [n, name] : {std::pair{1, "beta"}, {2, "Alpha"}, {3, "alpha"}}) ASSERT_TRUE(save_factory_holdout(*db, holdout(n, name)));
  // Holdout 1 is saved again under another project. The call succeeds, yet the row neither moves
  // nor takes the new name: the first project still lists beta.
  ASSERT_TRUE(save_factory_holdout(*db, holdout(1, "moved", "a1a1a1a1-0000-4000-8000-000000000002")));
  std::vector<std::string> names;
  auto holdouts = load_factory_holdouts(*db, kProject);
  ASSERT_TRUE(holdouts);
  for (const auto& h : *holdouts) names.push_back(h.find("name")->as_string());
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta"}));
  // The delete names the other project, so it succeeds without removing holdout 1, and the count
  // below stays at 3.
  ASSERT_TRUE(delete_factory_holdout(*db, "a1a1a1a1-0000-4000-8000-000000000002", "f1f1f1f1-0000-4000-8000-000000000001"));
  EXPECT_EQ(load_factory_holdouts(*db, kProject)->size(), 3u);
}

TEST_F(FactoryItemsTest, CompanyCapsAndState) {
  // A company with no saved state is a successful load with an empty value, hence the two
  // dereferences further down.
  EXPECT_FALSE(*load_company_state(*db, kCompany));
  // The state is kept as plain text: something that is not JSON is accepted, and the next save
  // replaces it.
  ASSERT_TRUE(save_company_state(*db, kCompany, "{not parsed}"));
  ASSERT_TRUE(save_company_state(*db, kCompany, "second"));
  EXPECT_EQ(**load_company_state(*db, kCompany), "second");

  // `n` is padded to eight digits at the start of the id and also sets the second of `created_at`.
  auto note = [](int n, const char* company, const char* updated) {
    return *json::parse(fmt::format(
        R"({{"id":"{:08}-0000-4000-8000-000000000000","company_id":"{}","employee_id":"e","text":"n{}",)"
        R"("created_at":"2025-01-01T00:00:{:02}Z","updated_at":"{}"}})",
        n, company, n, n % 60, updated));
  };
  // 41 notes are one more than the cap, so the load gives 40.
  for (int n = 1; n <= 41; ++n) ASSERT_TRUE(save_company_memory_note(*db, note(n, kCompany, "2025-02-01T00:00:00Z")));
  // Uses the same note id as the first company's note 1. The cap is per company: this note loads
  // under its own company, while the first still has its 40.
  ASSERT_TRUE(save_company_memory_note(*db, note(1, "b1b1b1b1-0000-4000-8000-000000000002", "2025-02-01T00:00:00Z")));
  auto memory = load_company_memory(*db, kCompany);
  ASSERT_TRUE(memory);
  EXPECT_EQ(memory->size(), 40u);
  EXPECT_EQ(load_company_memory(*db, "b1b1b1b1-0000-4000-8000-000000000002")->size(), 1u);
  ASSERT_TRUE(save_company_memory_note(*db, note(41, kCompany, "2024-01-01T00:00:00Z")));  // older copy is ignored
  auto kept = load_company_memory(*db, kCompany);
  EXPECT_EQ(kept->back().find("updated_at")->as_string(), "2025-02-01T00:00:00Z");

  // `n` becomes minutes and seconds, so each message has its own time: 501 gives 00:08:21.
  auto message = [](int n) {
    return *json::parse(fmt::format(R"({{"company_id":"{}","message":{{"id":"{:08}-0000-4000-8000-000000000000",)"
                                   R"("created_at":"2025-01-01T00:{:02}:{:02}Z"}},"hops":0}})",
                                   kCompany, n, n / 60, n % 60));
  };
  // One message over the cap of 500. The load across companies also gives 500, matching the load
  // for this company.
  for (int n = 1; n <= 501; ++n) ASSERT_TRUE(save_company_message(*db, message(n)));
  EXPECT_EQ(load_company_messages(*db, kCompany)->size(), 500u);
  EXPECT_EQ(load_all_company_messages(*db)->size(), 500u);
}

}  // namespace
}  // namespace wendro::db
