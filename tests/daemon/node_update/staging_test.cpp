// Staging slots and the client store against files on disk: what a slot accepts, what it
// cleans, what it lists and serves, and that nothing unsigned or changed gets through.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "daemon/node_update/client_store.hpp"
#include "daemon/node_update/release_staging.hpp"
#include "tests/fixtures/release_server/release_signing.hpp"
#include "tests/util/platform/temp_dir.hpp"
#include "util/log/capture.hpp"

namespace wendro::daemon::node_update {
namespace {

using testing::signed_artifact;
using testing::verified;
using update::ArtifactKind;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class Staging : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("WENDRO_CLIENTS_DIR", (temp_.path() / "clients").c_str(), 1);
    ::unsetenv("ZAPHD_CLIENTS_DIR");
  }
  void TearDown() override { ::unsetenv("WENDRO_CLIENTS_DIR"); }
  fs::path slot() const { return temp_.path() / "clients" / "cli" / "linux-x64"; }
  platform::testing::TempDir temp_;
};

TEST_F(Staging, RefusedBytesAndNamesLeaveNothingInTheSlot) {
  const std::string bytes(1000, 'a');
  struct Case {
    std::string name;
    std::function<void(update::RemoteArtifact&)> change;
    std::string error;
  };
  std::vector<Case> cases = {
      {"one byte short", [](auto& a) { a.size = 1001; }, "wendro-1.15.71 is 1000 bytes, not its signed size of 1001 bytes"},
      {"upper-case digest", [](auto& a) { for (auto& c : a.sha256) c = static_cast<char>(std::toupper(c)); }, "sha256 mismatch for wendro-1.15.71"},
      {"sidecar name", [](auto& a) { a.filename = "tool.PARTIAL"; }, "tool.PARTIAL ends like a staging sidecar"},
      {"release json name", [](auto& a) { a.filename = "x.Release.Json"; }, "ends like a staging sidecar"},
      {"path", [](auto& a) { a.filename = "a/b"; }, "a/b is not a plain file name"},
      {"dot dot", [](auto& a) { a.filename = ".."; }, "is not a plain file name"},
      {"drive", [](auto& a) { a.filename = "c:x"; }, "c:x is not a plain file name"},
  };
  for (const auto& c : cases) {
    auto a = signed_artifact(ArtifactKind::cli, "linux-x64", "wendro-1.15.71", bytes, "1.15.71");
    c.change(a);
    auto staged = stage_verified_release_artifact(slot(), verified(a), bytes);
    ASSERT_FALSE(staged) << c.name;
    EXPECT_NE(staged.error().to_string().find(c.error), std::string::npos) << c.name << ": " << staged.error().to_string();
    EXPECT_FALSE(fs::exists(slot()) && !fs::is_empty(slot())) << c.name;
  }
}

TEST_F(Staging, StagingCleansTheSlotAndWritesBothCompanions) {
  fs::create_directories(slot() / "keep-me");
  testing::write_file(slot() / "old.exe", "old");
  testing::write_file(slot() / "old.exe.release.json", "{}");
  testing::write_file(slot() / "wendro-1.15.71.partial", "leftover");
  const std::string bytes = "new build";
  auto a = signed_artifact(ArtifactKind::cli, "linux-x64", "wendro-1.15.71", bytes, "1.15.71");
  log::Capture capture;
  auto staged = stage_verified_release_artifact(slot(), verified(a), bytes);
  ASSERT_TRUE(staged) << staged.error().to_string();
  EXPECT_EQ(names(slot()), (std::vector<std::string>{"keep-me", "wendro-1.15.71", "wendro-1.15.71.builddate",
                                                      "wendro-1.15.71.release.json"}));
  EXPECT_EQ(read(slot() / "wendro-1.15.71"), bytes);
  EXPECT_EQ(read(slot() / "wendro-1.15.71.builddate"), "2026-01-01T00:00:00Z");
  const std::string logged = capture.text();
  EXPECT_NE(logged.find("staged verified release artifact"), std::string::npos) << logged;
  EXPECT_NE(logged.find("cleaned=2"), std::string::npos) << logged;

  // The same file again without a build date drops the old date file.
  a.build_date.clear();
  ASSERT_TRUE(stage_verified_release_artifact(slot(), verified(a), bytes));
  EXPECT_FALSE(fs::exists(slot() / "wendro-1.15.71.builddate"));
}

TEST_F(Staging, BackfillWritesSidecarsOnlyForAMatchingFile) {
  const std::string bytes = "installed by hand";
  auto a = signed_artifact(ArtifactKind::cli, "linux-x64", "wendro", bytes, "1.15.71");
  EXPECT_EQ(backfill_release_sidecar(slot(), verified(a)), false);  // no file
  testing::write_file(slot() / "wendro", "something else entirely");
  EXPECT_EQ(backfill_release_sidecar(slot(), verified(a)), false);
  EXPECT_FALSE(fs::exists(slot() / "wendro.release.json"));
  testing::write_file(slot() / "wendro", bytes);
  EXPECT_EQ(backfill_release_sidecar(slot(), verified(a)), true);
  EXPECT_TRUE(fs::exists(slot() / "wendro.release.json"));
  EXPECT_TRUE(fs::exists(slot() / "wendro.builddate"));
  EXPECT_EQ(backfill_release_sidecar(slot(), verified(a)), false);  // already usable
}

TEST_F(Staging, OnlyAVerifiedBuildIsListedOrServed) {
  const std::string bytes(1000, 'x');
  auto a = signed_artifact(ArtifactKind::cli, "linux-x64", "wendro-1.15.71", bytes, "1.15.71");
  ASSERT_TRUE(stage_verified_release_artifact(slot(), verified(a), bytes));
  auto listed = list_client_artifacts("1.15.71");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].sha256, a.sha256);
  EXPECT_EQ(count_staged_client_artifacts("1.15.71"), 1u);
  auto opened = open_verified_client_artifact(slot(), ClientArtifactKind::Cli, "linux-x64", "1.15.71");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->size(), 1000u);

  // One byte changed in place: same size, other digest.
  {
    std::fstream f(slot() / "wendro-1.15.71", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(500);
    f.put('y');
  }
  EXPECT_FALSE(open_verified_client_artifact(slot(), ClientArtifactKind::Cli, "linux-x64", "1.15.71"));
  EXPECT_TRUE(list_client_artifacts("1.15.71").empty());
  // Grown by a byte: the sidecar's size check refuses it before any hashing.
  std::ofstream(slot() / "wendro-1.15.71", std::ios::app | std::ios::binary) << 'z';
  EXPECT_FALSE(open_verified_client_artifact(slot(), ClientArtifactKind::Cli, "linux-x64", "1.15.71"));

  // A sidecar signed by no trusted key.
  auto unsigned_entry = signed_artifact(ArtifactKind::cli, "linux-x64", "wendro-1.15.71", bytes, "1.15.71");
  testing::write_file(slot() / "wendro-1.15.71", bytes);
  testing::write_file(slot() / "wendro-1.15.71.release.json", update::write_artifact_json(unsigned_entry, true));
  EXPECT_FALSE(open_verified_client_artifact(slot(), ClientArtifactKind::Cli, "linux-x64", "1.15.71"));
  // A sidecar for another platform.
  auto other = verified(signed_artifact(ArtifactKind::cli, "linux-arm64", "wendro-1.15.71", bytes, "1.15.71"));
  testing::write_file(slot() / "wendro-1.15.71.release.json", update::write_artifact_json(other.artifact, true));
  EXPECT_FALSE(open_verified_client_artifact(slot(), ClientArtifactKind::Cli, "linux-x64", "1.15.71"));
  EXPECT_EQ(count_staged_client_artifacts("1.15.71"), 1u);  // counting looks at the files only
}

TEST(StagingNames, SideFilesAndPlainNames) {
  const std::pair<const char*, bool> side[] = {
      {"APP.PARTIAL", true}, {"x.Release.JSON", true}, {"a.builddate", true}, {"partial", false}, {"", false}, {"app.exe", false}};
  for (auto [name, want] : side) EXPECT_EQ(is_staging_side_file(name), want) << name;
  const std::pair<const char*, const char*> refused[] = {
      {"C:app.exe", "is not a plain file name"}, {"a/b", "is not a plain file name"}, {"..", "is not a plain file name"},
      {"", "is not a plain file name"}, {"app.exe.release.json", "ends like a staging sidecar"}};
  for (auto [name, error] : refused) {
    auto checked = check_artifact_file_name(name);
    ASSERT_FALSE(checked) << name;
    EXPECT_NE(checked.error().to_string().find(error), std::string::npos) << name << ": " << checked.error().to_string();
  }
  EXPECT_TRUE(check_artifact_file_name("app.exe"));
}

TEST_F(Staging, AnArtifactFileIsCheckedAgainstItsReleaseEntry) {
  const std::string bytes(100, 'x');
  auto a = signed_artifact(ArtifactKind::cli, "linux-x64", "wendro", bytes, "1.15.71");
  ASSERT_TRUE(stage_verified_release_artifact(slot(), verified(a), bytes));
  const fs::path file = slot() / "wendro";
  ASSERT_TRUE(verify_artifact_file(file, ArtifactKind::cli, "linux-x64"));
  auto error_of = [&](std::string_view platform) {
    auto checked = verify_artifact_file(file, ArtifactKind::cli, platform);
    return checked ? std::string("verified") : checked.error().to_string();
  };
  // Same size, other bytes: only the hash tells.
  testing::write_file(file, std::string(100, 'y'));
  EXPECT_TRUE(read_release_entry(file, ArtifactKind::cli, "linux-x64"));
  EXPECT_NE(error_of("linux-x64").find("sha256 mismatch for " + file.string() + " (signed " + a.sha256), std::string::npos);
  // The entry names another platform: refused before its size or hash is looked at.
  testing::write_file(file, "short");
  EXPECT_NE(error_of("linux-arm64").find("describes cli/linux-x64 wendro, not cli/linux-arm64 wendro"), std::string::npos)
      << error_of("linux-arm64");
  EXPECT_NE(error_of("linux-x64").find("is 5 bytes, not its signed size of 100 bytes"), std::string::npos);
  // A partial write lands whole or not at all.
  ASSERT_TRUE(write_file_via_partial(slot() / "note", "whole"));
  EXPECT_EQ(read(slot() / "note"), "whole");
  EXPECT_FALSE(fs::exists(slot() / "note.partial"));
  EXPECT_FALSE(write_file_via_partial(slot() / "missing-folder" / "note", "x"));
}

TEST_F(Staging, TheCurrentBuildOfASlot) {
  EXPECT_FALSE(select_staged_artifact(slot(), "1.15.71"));
  testing::write_file(slot() / "a.release.json", "{}");
  testing::write_file(slot() / "b.partial", "x");
  EXPECT_FALSE(select_staged_artifact(slot(), "1.15.71"));
  testing::write_file(slot() / "wendro-1.15.71-a", "x");
  testing::write_file(slot() / "wendro-1.15.71-b", "x");
  testing::write_file(slot() / "wendro-1.16.0", "x");
  testing::write_file(slot() / "wendro-1.16.0.builddate", "2099-01-01");
  EXPECT_EQ(select_staged_artifact(slot(), "1.15.71")->filename(), "wendro-1.15.71-b");
  EXPECT_EQ(select_staged_artifact(slot(), "1.15.72")->filename(), "wendro-1.16.0");
  testing::write_file(slot() / "wendro-1.16.0.builddate", "  \n");  // blank: the modification time
  EXPECT_EQ(artifact_build_key(slot() / "wendro-1.16.0").size(), 20u);

  struct Carry {
    std::string name;
    bool carries;
  };
  for (const auto& c : std::vector<Carry>{{"wendro-1.15.71.exe", true}, {"x1.15.71", true}, {"wendro-1.15.71.", true},
                                          {"wendro-11.15.71.exe", false}, {"wendro-1.15.710.exe", false},
                                          {"wendro-1.15.71.2.exe", false}})
    EXPECT_EQ(name_carries_version(c.name, "1.15.71"), c.carries) << c.name;
}

TEST_F(Staging, SlotsAndFolders) {
  EXPECT_FALSE(client_artifact_slot(ClientArtifactKind::Cli, "android-arm64"));
  EXPECT_EQ(*client_artifact_slot(ClientArtifactKind::AndroidApk, "android-arm64"), temp_.path() / "clients" / "android");
  EXPECT_EQ(client_slot_table().size(), 13u);
  EXPECT_EQ(client_slot_rel_dir(ClientArtifactKind::AppInstaller, "linux-x64-deb"), "app/linux-x64-deb");
  EXPECT_FALSE(client_slot_rel_dir(ClientArtifactKind::Cli, "Linux-x64"));  // names are exact
  ::setenv("ZAPHD_DAEMONS_DIR", "/srv/d", 1);
  ::unsetenv("WENDRO_DAEMONS_DIR");
  EXPECT_EQ(*daemon_slot_dir("linux-arm64"), fs::path("/srv/d/linux-arm64"));
  EXPECT_FALSE(daemon_slot_dir("macos-arm64"));
  ::unsetenv("ZAPHD_DAEMONS_DIR");
}

}  // namespace
}  // namespace wendro::daemon::node_update
