// Folders seen by several sources gather in one entry per folder, whatever their spelling;
// relative paths are ignored and the latest use is kept.

#include <gtest/gtest.h>

#include "daemon/factory/projects/discovered_folders.hpp"

namespace wendro::factory {
namespace {

TEST(DiscoveredFolders, OneEntryPerFolderWhateverItsSpelling) {
  const std::pair<const char*, const char*> forms[] = {
      {"C:\\Work\\App\\", "c:/work/app"}, {"/home/Ann/src//", "/home/ann/src"}, {"C:\\", "c:/"},
      {"D:/", "d:/"},                     {"relative\\dir\\", "relative/dir"},
  };
  for (auto [path, normal] : forms) EXPECT_EQ(normalized_path_text(path), normal) << path;

  DiscoveredFolders folders;
  const Timestamp early = Timestamp(1'700'000'000, 0), late = Timestamp(1'700'000'100, 0);
  note_project_folder(folders, "C:\\Work\\App\\", "claude", late);
  note_project_folder(folders, "c:/WORK/app", "codex", early);
  note_project_folder(folders, "src/app", "claude", late);
  note_project_folder(folders, "C:relative", "claude", late);
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders.at("c:/work/app"), (DiscoveredFolder{{"claude", "codex"}, late}));

  note_project_folder(folders, "/srv/x", "sessions", std::nullopt);
  EXPECT_EQ(folders.at("/srv/x"), (DiscoveredFolder{{"sessions"}, std::nullopt}));
}

}  // namespace
}  // namespace wendro::factory
