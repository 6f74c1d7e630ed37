// A fresh store is made from one script rather than by every step: the script must make
// exactly what the steps make.
#include <fstream>

#include "daemon/db/schema/fresh_schema.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::db {
namespace {

using testing::TempDir;

// The schema script of a store made by `steps` from nothing.
std::string made_by(const std::filesystem::path& file, std::span<const MigrationStep> steps) {
  auto conn = Connection::open(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(conn);
  EXPECT_TRUE(conn->exec("PRAGMA foreign_keys = ON; CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL);"));
  auto r = run_migrations(*conn, 0, steps);
  EXPECT_TRUE(r) << r.error().to_string();
  auto script = schema_script(*conn);
  EXPECT_TRUE(script) << script.error().to_string();
  return script.value_or("");
}

TEST(FreshSchema, ScriptMakesWhatTheStepsMake) {
  TempDir dir;
  // A copy of the steps is replayed one by one; the build's own list takes the script.
  const std::vector<MigrationStep> each(schema_steps().begin(), schema_steps().end());
  const std::string by_steps = made_by(dir.file("steps.sqlite3"), each);
  ASSERT_EQ(kFreshSchemaVersion, SCHEMA_VERSION) << "the fresh schema script is of another version";
  if (by_steps != fresh_schema_script()) {
    const auto out = std::filesystem::path(WENDRO_TEST_BINARY_DIR) / "fresh_schema_script.txt";
    std::ofstream(out) << by_steps;
    FAIL() << "the steps make another schema than daemon/db/schema/fresh_schema_script.cpp holds; its new text is in "
           << out;
  }
  EXPECT_EQ(made_by(dir.file("script.sqlite3"), schema_steps()), by_steps);
}

}  // namespace
}  // namespace wendro::db
