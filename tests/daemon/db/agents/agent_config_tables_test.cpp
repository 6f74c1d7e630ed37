// Agent documents, variables, applied files and assets.

#include "daemon/db/agents/config_tables.hpp"
#include "daemon/db/engine/json_text.hpp"
#include "protocol/rec/rec.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::db {
namespace {

constexpr const char* kProject = "12121212-0000-4000-8000-000000000001";

struct AgentConfigTest : testing::StoreTest {
};

TEST_F(AgentConfigTest, DocumentsKeepScopeAndLegacyColumns) {
  AgentDocRow doc{"34343434-0000-4000-8000-000000000001", kProject, "body", R"([{"key":"claude"}])",
                  Timestamp(1, 0), Timestamp(2, 0)};
  ASSERT_TRUE(upsert_agent_doc(*db, doc));
  raw().exec("UPDATE agent_docs SET content = 'old'");
  doc.project_id.reset();
  doc.shared = "new";
  ASSERT_TRUE(upsert_agent_doc(*db, doc));
  EXPECT_EQ(raw().one("SELECT scope_kind, IFNULL(project_id, 'NULL'), content, shared FROM agent_docs"),
            "user|NULL|old|new");
  auto loaded = load_agent_doc(*db, doc.id);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->updated_at, Timestamp(2, 0));
  EXPECT_FALSE(*load_agent_doc(*db, "34343434-0000-4000-8000-000000000009"));
  raw().exec("UPDATE agent_docs SET scope_kind = 'project'");
  EXPECT_EQ(load_agent_docs(*db).error().to_string(), "project-scope agent doc missing project_id");
}

TEST_F(AgentConfigTest, VariablesAreTheDefaultRecordUntilSavedAndReadAsTheirRecord) {
  auto empty = load_agent_vars(*db);
  ASSERT_TRUE(empty) << empty.error().to_string();
  EXPECT_EQ(rec::to_json(*empty), R"({"defaults":{},"nodes":{},"title_instructions":"","project_title_instructions":{},)"
                                  R"("updated_at":"1970-01-01T00:00:00Z"})");
  AgentVarsRecord vars;
  ASSERT_TRUE(save_agent_vars(*db, vars));
  vars.defaults["a"] = "1";
  vars.updated_at = Timestamp(5, 0);
  ASSERT_TRUE(save_agent_vars(*db, vars));
  EXPECT_EQ(rec::to_json(*load_agent_vars(*db)), rec::to_json(vars));
  EXPECT_EQ(raw().one("SELECT count(*), id FROM agent_vars"), std::string("1|") + AGENT_VARS_ID);

  // A stored text that is JSON but not the record (here without its time) is refused on reading.
  raw().exec(R"(UPDATE agent_vars SET record = '{"defaults":{"a":"1"}}')");
  EXPECT_EQ(load_agent_vars(*db).error().to_string(),
            "invalid agent vars JSON: missing field `updated_at` at line 1 column 22");
}

TEST_F(AgentConfigTest, AppliedFiles) {

  for (const char* path : {"C:/b", "C:/a", "C:/B"}) ASSERT_TRUE(record_applied_agent_file(*db, "user", "ann", path, "h1"));
  ASSERT_TRUE(record_applied_agent_file(*db, "user", "ann", "C:/a", "h2"));
  auto files = list_applied_files(*db, "user", "ann");
  ASSERT_TRUE(files);
  EXPECT_EQ(*files, (std::vector<std::pair<std::string, std::string>>{{"C:/B", "h1"}, {"C:/a", "h2"}, {"C:/b", "h1"}}));
  EXPECT_FALSE(*load_applied_hash(*db, "user", "bob", "C:/a"));
  ASSERT_TRUE(forget_applied_file(*db, "user", "ann", "C:/a"));
  ASSERT_TRUE(forget_applied_file(*db, "user", "ann", "C:/a"));
  EXPECT_EQ(list_applied_files(*db, "user", "ann")->size(), 2u);
}

TEST_F(AgentConfigTest, AssetListsOrderByKindAndNameAndHideTombstones) {
  auto asset = [](int n, const char* kind, const char* name, std::optional<std::string> project, bool deleted) {
    std::string id = fmt::format("56565656-0000-4000-8000-{:012}", n);
    return AgentAssetRow{id, std::move(project), kind, name,
                         fmt::format(R"({{"id":"{}","scope":{{"kind":"user"}},"kind":"{}","name":"{}","files":[],)"
                                     R"("providers":[],"created_at":"1970-01-01T00:00:01Z",)"
                                     R"("updated_at":"1970-01-01T00:00:01Z","deleted":{}}})",
                                     id, kind, name, deleted ? "true" : "false"),
                         Timestamp(1, 0)};
  };
  ASSERT_TRUE(upsert_agent_asset(*db, asset(1, "skill", "alpha", std::nullopt, false)));
  ASSERT_TRUE(upsert_agent_asset(*db, asset(2, "skill", "Zeta", std::nullopt, false)));
  ASSERT_TRUE(upsert_agent_asset(*db, asset(3, "command", "c", std::nullopt, true)));
  ASSERT_TRUE(upsert_agent_asset(*db, asset(4, "agent", "p", kProject, false)));
  auto names = [](const std::vector<json::Value>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.find("name")->as_string());
    return out;
  };
  EXPECT_EQ(names(*load_all_agent_assets(*db)), (std::vector<std::string>{"p", "c", "Zeta", "alpha"}));
  EXPECT_EQ(names(*load_agent_assets(*db)), (std::vector<std::string>{"p", "Zeta", "alpha"}));
  EXPECT_EQ(names(*query_scope_agent_assets(*db, std::nullopt)), (std::vector<std::string>{"c", "Zeta", "alpha"}));
  EXPECT_EQ(names(*load_scope_agent_assets(*db, std::string(kProject))), std::vector<std::string>{"p"});
  EXPECT_TRUE(*load_agent_asset(*db, asset(3, "", "", {}, true).id));
  ASSERT_TRUE(upsert_agent_asset(*db, asset(4, "agent", "p", std::nullopt, false)));
  EXPECT_EQ(raw().one("SELECT scope_kind, IFNULL(project_id, 'NULL') FROM agent_assets WHERE name = 'p'"), "user|NULL");
}

TEST_F(AgentConfigTest, AssetsAreWrittenAndReadOnlyAsTheirRecord) {
  const std::string id = "56565656-0000-4000-8000-000000000001";
  AgentAssetRow row{id, std::nullopt, "skill", "s",
                    fmt::format(R"({{"id":"{}","scope":{{"kind":"user"}},"kind":"skill","name":5,"files":[],)"
                                R"("providers":[],"created_at":"1970-01-01T00:00:01Z","updated_at":"1970-01-01T00:00:01Z"}})",
                                id),
                    Timestamp(1, 0)};
  EXPECT_EQ(upsert_agent_asset(*db, row).error().to_string(),
            "failed to serialize agent asset: invalid type: integer `5`, expected a string at line 1 column 92");
  EXPECT_EQ(raw().one("SELECT count(*) FROM agent_assets"), "0");

  // A row that some other writer left behind fails every read that meets it.
  raw().exec(fmt::format(R"(INSERT INTO agent_assets (id, scope_kind, project_id, kind, name, record, updated_at))"
                         R"( VALUES ('{}', 'user', NULL, 'skill', 's', '{{"id":"{}"}}', '1970-01-01T00:00:01+00:00'))",
                         id, id));
  for (auto error : {load_agent_asset(*db, id).error(), load_all_agent_assets(*db).error(),
                     load_agent_assets(*db).error(), query_scope_agent_assets(*db, std::nullopt).error()})
    EXPECT_EQ(error.to_string(), "invalid agent asset record JSON: missing field `scope`");
}

}  // namespace
}  // namespace wendro::db
