// Opening a vault folder: missing levels are made below the nearest existing folder, and a vault
// in its user's home never leads out of it through a link, before or after creation.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "daemon/notes/vault/vault_dir.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::notes {
namespace {

namespace fs = std::filesystem;

TEST(VaultDir, MissingLevelsAreMadeAndLinksOutOfTheHomeAreRefused) {
  platform::testing::TempDir tmp;
  const fs::path home = tmp.path() / "home";
  const fs::path outside = tmp.path() / "outside";
  fs::create_directories(home);
  fs::create_directories(outside);

  // Three missing levels under an existing home.
  auto made = open_vault_dir(home / "a" / "b" / "notes", home);
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_TRUE(fs::is_directory(home / "a" / "b" / "notes"));
  EXPECT_EQ(made->root, fs::canonical(home / "a" / "b" / "notes"));

  // The vault folder itself a link out of the home: refused with a home, opened without one.
  fs::create_directory_symlink(outside, home / "linked");
  auto refused = open_vault_dir(home / "linked", home);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "notes vault " + (home / "linked").string() + " leads outside " + home.string() +
                                             " through a symbolic link; set [notes].local_dir to the real directory");
  auto followed = open_vault_dir(home / "linked", std::nullopt);
  ASSERT_TRUE(followed) << followed.error().to_string();
  EXPECT_EQ(followed->root, fs::canonical(outside));

  // A missing vault below such a link: nothing is created outside the home.
  auto below = open_vault_dir(home / "linked" / "deep" / "notes", home);
  ASSERT_FALSE(below);
  EXPECT_NE(below.error().to_string().find("leads outside"), std::string::npos) << below.error().to_string();
  EXPECT_FALSE(fs::exists(outside / "deep"));

  // A vault that is not in the home at all is opened as it is.
  auto elsewhere = open_vault_dir(tmp.path() / "shared" / "notes", home);
  ASSERT_TRUE(elsewhere) << elsewhere.error().to_string();

  // A home whose name is a prefix of another's is not that other's home.
  fs::create_directories(tmp.path() / "home2");
  fs::create_directory_symlink(outside, tmp.path() / "home2" / "v");
  EXPECT_TRUE(open_vault_dir(tmp.path() / "home2" / "v", home));
}

TEST(VaultDir, AFileInTheWayIsNoVault) {
  platform::testing::TempDir tmp;
  std::ofstream(tmp.path() / "plain") << "x";
  auto refused = open_vault_dir(tmp.path() / "plain" / "notes", std::nullopt);
  EXPECT_FALSE(refused);
}

}  // namespace
}  // namespace wendro::notes
