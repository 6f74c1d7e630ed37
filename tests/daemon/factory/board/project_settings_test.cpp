// The settings file's entry follows the stored settings text; a dry-run result is saved as a
// project change (a later stamp) and cleared again; a missing project is refused.

#include "daemon/db/factory/factory_board.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/projects/project_settings.hpp"
#include "protocol/rec/rec.hpp"
#include "tests/daemon/factory/board/engine_fixture.hpp"

namespace wendro::factory {
namespace {

using testing::EngineFixture;

// Checks the settings entry and the dry-run result against a fixture store, writing through the
// database layer or the setter and then reading back through the engine, so the results come from
// what was stored. An engine built without a store shows how that failure differs from settings
// that were never saved.
class ProjectSettings : public EngineFixture {};

TEST_F(ProjectSettings, SettingsEntryFollowsTheStoredText) {
  auto absent = factory_settings_entry(*engine_);
  ASSERT_TRUE(absent) << absent.error().to_string();
  // Settings never saved are a successful answer with exists false and zero bytes, not an error.
  EXPECT_EQ(*absent, (FactoryFileEntry{{FactoryFileRef::FactorySettings{}}, FactoryFileKind::Settings, false, 0,
                                       FactoryFileSave::Wendro}));

  FactoryDefaults defaults;
  defaults.id = factory_defaults_id();
  defaults.factory_toml = "check = \"make\"\n";
  defaults.created_at = defaults.updated_at = Timestamp::now();
  ASSERT_TRUE(db::save_factory_defaults(*db_, rec::to_value(defaults)));
  auto present = factory_settings_entry(*engine_);
  ASSERT_TRUE(present) << present.error().to_string();
  EXPECT_TRUE(present->exists);
  // The size is that of the stored text, line break included: 15 bytes here.
  EXPECT_EQ(present->bytes, defaults.factory_toml->size());

  FactoryEngine no_store(FactoryEngine::Options{{}, dir_.path() / "none", std::nullopt});
  EXPECT_EQ(factory_settings_entry(no_store).error().to_string(), "factory storage is unavailable");
}

TEST_F(ProjectSettings, DryRunIsSavedAsAProjectChange) {
  const FactoryProject project = saved(folder_project("dry"));
  const FactoryDryRun result{true, "ok", Timestamp::now()};
  ASSERT_TRUE(set_project_dry_run(*engine_, project.id, result));
  auto stored = factory_project(*engine_, project.id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->dry_run, result);
  // Strictly later: a save that kept the old stamp would fail here.
  EXPECT_GT(stored->updated_at, project.updated_at);

  // Clearing goes through the same setter, with no result given.
  ASSERT_TRUE(set_project_dry_run(*engine_, project.id, std::nullopt));
  EXPECT_EQ(factory_project(*engine_, project.id)->dry_run, std::nullopt);

  const Uuid missing = Uuid::v4();
  EXPECT_EQ(set_project_dry_run(*engine_, missing, result).error().to_string(),
            fmt::format("no factory project {}", missing.to_string()));
}

}  // namespace
}  // namespace wendro::factory
