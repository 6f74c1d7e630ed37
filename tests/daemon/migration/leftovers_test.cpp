#include "daemon/migration/leftovers.hpp"

#include <fstream>

#include "layout_home.hpp"

namespace wendro::migration::test {
namespace {

std::string completed_journal(const std::string& old_config, const std::string& new_config) {
  return fmt::format(R"({{
  "migration_id": "0b0c1e57-3f2a-4d9e-9a61-6f1c2b3d4e5f",
  "created_by_version": "1.15.71",
  "phase": "completed",
  "paths": {{
    "platform": "linux",
    "explicit_config": false,
    "old": {{"config_path": "{}", "data_dir": "/h/.local/share/zaph", "attachments_dir": "/h/.local/share/zaph/attachments",
            "daemon_path": "/usr/bin/zaphd", "cli_path": "/usr/bin/zaph", "service_name": "zaphd", "service_definition": null}},
    "new": {{"config_path": "{}", "data_dir": "/h/.local/share/wendro", "attachments_dir": "/h/.local/share/wendro/attachments",
            "daemon_path": "/usr/bin/wendrod", "cli_path": "/usr/bin/wendro", "service_name": "wendrod", "service_definition": null}},
    "journal_dir": "/j", "backup_dir": "/j/pre-wendro-backup", "completed_marker": "/j/completed.json"
  }},
  "artifacts": [], "moves": [], "actions": []
}})",
                     old_config, new_config);
}

using Leftovers = LayoutHome;

TEST_F(Leftovers, NothingWithoutACompletedJournal) {
  fs::path data = root_ / "data";
  EXPECT_FALSE(read_completed_migration(data));
  EXPECT_TRUE(tidy_former_config_leftovers(data));
  EXPECT_FALSE(fs::exists(data)) << "the check created folders";

  const char* broken[] = {"not json", "[]", R"({"phase": "completed"})"};
  for (const char* text : broken) {
    write(data / "migration/completed-journal.json", text);
    EXPECT_FALSE(read_completed_migration(data)) << text;
    EXPECT_TRUE(tidy_former_config_leftovers(data));
  }
}

TEST_F(Leftovers, FoldersOfACompletedMigration) {
  fs::path data = root_ / "data";
  write(data / "migration/completed-journal.json",
        completed_journal("/h/.config/zaph/config.toml", "/h/.config/wendro/config.toml"));
  auto dirs = read_completed_migration(data);
  ASSERT_TRUE(dirs);
  EXPECT_EQ(dirs->old_config_dir, "/h/.config/zaph");
  EXPECT_EQ(dirs->new_config_dir, "/h/.config/wendro");
  EXPECT_EQ(dirs->old_data_dir, "/h/.local/share/zaph");
  EXPECT_EQ(dirs->new_data_dir, "/h/.local/share/wendro");
  EXPECT_EQ(dirs->old_program_dir, fs::path("/usr/bin"));
}

std::string text_of(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every leftover lands in the current folder or under zaph-leftovers, never over anything;
// the emptied "zaph" folders go.
TEST_F(Leftovers, LeftoversMoveWithoutReplacingAndTheEmptyFormerFoldersGo) {
  const fs::path old_config = home() / ".config/zaph/Zaph/config";
  const fs::path new_config = home() / ".config/wendro";
  const fs::path old_data = home() / ".local/share/zaph";
  write(old_config / "profiles.json", "former profiles");
  write(old_config / "notes.txt", "n");
  write(old_config / "config.toml", "former config");
  write(new_config / "config.toml", "current config");
  fs::create_directories(old_data);
  const CompletedMigrationDirs dirs{old_config, new_config, old_data, home() / ".local/share/wendro", std::nullopt};
  auto moved = move_former_config_leftovers(dirs);
  ASSERT_TRUE(moved) << moved.error().to_string();
  EXPECT_EQ(text_of(new_config / "zaph-leftovers/profiles.json"), "former profiles");
  EXPECT_FALSE(fs::exists(new_config / "profiles.json"));
  EXPECT_EQ(text_of(new_config / "notes.txt"), "n");
  EXPECT_EQ(text_of(new_config / "config.toml"), "current config");
  EXPECT_EQ(text_of(new_config / "zaph-leftovers/config.toml"), "former config");
  EXPECT_FALSE(fs::exists(home() / ".config/zaph")) << "the emptied former folders and their zaph parent stay";
  EXPECT_TRUE(fs::exists(home() / ".config"));
  EXPECT_FALSE(fs::exists(old_data));

  // Taken in both places: the entry stays, and so does its folder.
  write(old_config / "notes.txt", "again");
  write(new_config / "zaph-leftovers/notes.txt", "earlier");
  ASSERT_TRUE(move_former_config_leftovers(dirs));
  EXPECT_EQ(text_of(old_config / "notes.txt"), "again");
  EXPECT_EQ(text_of(new_config / "notes.txt"), "n");
  EXPECT_EQ(text_of(new_config / "zaph-leftovers/notes.txt"), "earlier");
}

TEST(LeftoverFolders, FoldersThatCannotBeTheFormerProductsAreLeftAlone) {
  const CompletedMigrationDirs base{"/h/.config/zaph", "/h/.config/wendro", "/h/.local/share/zaph",
                                    "/h/.local/share/wendro", fs::path("/usr/bin")};
  auto with = [&](auto change) {
    CompletedMigrationDirs d = base;
    change(d);
    return d;
  };
  const CompletedMigrationDirs untouched[] = {
      with([](auto& d) { d.new_config_dir = "/h/.config/zaph/"; }),
      with([](auto& d) { d.old_config_dir = "/etc/app"; }),
      with([](auto& d) { d.old_program_dir = "/h/.config/zaph/bin"; }),
      with([](auto& d) { d.new_config_dir = "/h/.config/zaph/wendro"; }),
      with([](auto& d) { d.new_data_dir = "/h/.config/zaph/data"; }),
  };
  for (const auto& d : untouched) EXPECT_TRUE(move_former_config_leftovers(d)) << d.old_config_dir;
}

}  // namespace
}  // namespace wendro::migration::test
