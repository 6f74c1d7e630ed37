// Knowledge rows (last writer wins at microsecond resolution) and the entry rules.

#include "daemon/db/engine/json_text.hpp"
#include "daemon/db/knowledge/knowledge.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::db {
namespace {

json::Value entry(const char* updated, const char* name) {
  return *json::parse(fmt::format(R"({{"id":"12341234-0000-4000-8000-000000000001","name":"{}","updated_at":"{}"}})",
                                 name, updated));
}

TEST(Knowledge, LastWriterWinsAtMicroseconds) {
  testing::TempDir dir;
  auto db = testing::open_fresh_store(dir.file("data.sqlite3"));
  ASSERT_TRUE(db);
  EXPECT_TRUE(*upsert_knowledge(**db, entry("2025-03-04T05:06:07.000002Z", "a")));
  EXPECT_FALSE(*upsert_knowledge(**db, entry("2025-03-04T05:06:07.000001Z", "older")));
  EXPECT_TRUE(*upsert_knowledge(**db, entry("2025-03-04T05:06:07.000002900Z", "same microsecond")));
  auto got = get_knowledge_entry(**db, "12341234-0000-4000-8000-000000000001");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->find("name")->as_string(), "same microsecond");
  EXPECT_EQ(list_knowledge_entries(**db)->size(), 1u);

  ASSERT_TRUE(upsert_knowledge_file(**db, "/m/a.md", "12341234-0000-4000-8000-000000000001", "h"));
  EXPECT_EQ((*get_knowledge_file(**db, "/m/a.md"))->second, "h");
  ASSERT_TRUE(upsert_knowledge_file(**db, "/m/b.md", "nope", "h"));
  EXPECT_EQ(get_knowledge_file(**db, "/m/b.md").error().chain().front(), "invalid entry id");
  ASSERT_TRUE(delete_knowledge_file(**db, "/m/a.md"));
  EXPECT_FALSE(*get_knowledge_file(**db, "/m/a.md"));
}

TEST(Knowledge, EntryRulesInOrder) {
  struct Case {
    KnowledgeEntryCheck entry;
    const char* error;  // "" when accepted
  };
  const Case cases[] = {
      {{"   ", "b"}, "a lesson or memory needs a name"},
      {{std::string(201, 'n'), "b"}, "name exceeds 200 characters"},
      {{"n", std::string(65536, 'b')}, ""},
      {{"n", std::string(65537, 'b')}, "body exceeds 65536 bytes"},
      {{"../x", "b", true, std::nullopt}, "a memory entry belongs to a repository"},
      {{"MEMORY.md", "b", true, "repo"}, "a memory name is a plain .md file name"},
      {{"notes.md", "b", true, "repo"}, ""},
      {{"n", "key: AKIAABCDEFGHIJKLMNOP"}, "this looks like it contains a secret; Wendro will not replicate it"},
      {{"n", "-----BEGIN PRIVATE KEY-----", false, std::nullopt, true}, ""},
  };
  for (const Case& c : cases) {
    auto why = validate_knowledge_entry(c.entry);
    if (*c.error) EXPECT_EQ(why, std::optional<std::string>(c.error)) << c.entry.name.substr(0, 10);
    else EXPECT_FALSE(why) << *why;
  }
}

}  // namespace
}  // namespace wendro::db
