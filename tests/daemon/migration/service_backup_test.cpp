// The former service's snapshot: what a capture records of a systemd unit (through fake
// systemd answers), that a machine without systemd or without the unit counts as standalone,
// and that the JSON form reads back as written and refuses what it must.

#include <fstream>

#include <gtest/gtest.h>

#include "daemon/migration/service/backup.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::migration {
namespace {

namespace fs = std::filesystem;

// Puts a unit and a drop-in on disk and answers systemd queries from members. The lambdas hold
// this and read the members when called, so a test can change fragment_, drop_ins_ or available_
// between two captures without rebuilding q_.
class FormerServiceCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The unit lies outside system_unit_dir, so the first capture can find it only through the
    // FragmentPath answer.
    unit_ = temp_.path() / "lib" / "zaphd.service";
    fs::create_directories(unit_.parent_path());
    std::ofstream(unit_) << "[Service]\nExecStart=/usr/bin/zaphd --config /etc/zaph/config.toml\n";
    drop_in_ = temp_.path() / "zaphd.service.d" / "override.conf";
    fs::create_directories(drop_in_.parent_path());
    std::ofstream(drop_in_) << "[Service]\nNice=5\n";
    q_.available = [this] { return available_; };
    // This folder is not created here; a test that wants a unit found there must create it first.
    q_.system_unit_dir = temp_.path() / "etc";
    // The unit name is ignored, and a property other than FragmentPath gets the drop-in answer.
    q_.show_value = [this](std::string_view, std::string_view property) -> Result<std::string> {
      if (property == "FragmentPath") return fragment_;
      return drop_ins_;
    };
    // Only is-enabled succeeds, so a snapshot must come out enabled but not active, and a mix-up
    // of the two flags would show.
    q_.succeeds = [](std::string_view verb, std::string_view) { return verb == "is-enabled"; };
  }
  // Passes the captured text through the reader, so the tests see what the stored snapshot really
  // holds, not some state inside the capture. A capture error is handed on unchanged.
  Result<ServiceBackup> capture() {
    auto text = capture_former_service(LayoutPlatform::linux, q_);
    if (!text) return std::unexpected(text.error());
    return read_service_backup(*text);
  }
  platform::testing::TempDir temp_;
  fs::path unit_, drop_in_;
  SystemdQueries q_;
  bool available_ = true;
  std::string fragment_, drop_ins_;
};

TEST_F(FormerServiceCapture, TheUnitItsDropInsAndItsStateAreRecorded) {
  // The answer ends in a newline, as a command's output does; the capture must strip it, or
  // fragment_path would not equal unit_.
  fragment_ = unit_.string() + "\n";
  drop_ins_ = drop_in_.string();
  auto backup = capture();
  ASSERT_TRUE(backup) << backup.error().to_string();
  const auto& l = std::get<LinuxServiceBackup>(*backup);
  EXPECT_EQ(l.fragment_path, unit_);
  EXPECT_NE(l.fragment.find("ExecStart=/usr/bin/zaphd"), std::string::npos);
  ASSERT_EQ(l.drop_ins.size(), 1u);
  EXPECT_EQ(l.drop_ins[0].contents, "[Service]\nNice=5\n");
  EXPECT_TRUE(l.was_enabled);
  EXPECT_FALSE(l.was_active);
  // A unit installed by hand where systemd reports none.
  fragment_.clear();
  drop_ins_.clear();
  fs::create_directories(q_.system_unit_dir);
  fs::copy_file(unit_, q_.system_unit_dir / "zaphd.service");
  // With an empty FragmentPath the capture falls back to zaphd.service in system_unit_dir and
  // records that path.
  backup = capture();
  ASSERT_TRUE(backup);
  EXPECT_EQ(std::get<LinuxServiceBackup>(*backup).fragment_path, q_.system_unit_dir / "zaphd.service");
  // The path holds a literal backslash followed by x2d. It is refused by name and not decoded; no
  // such file exists, so an attempt to open it would have given a different error.
  drop_ins_ = "/x/\\x2dweird.conf";
  auto escaped = capture_former_service(LayoutPlatform::linux, q_);
  ASSERT_FALSE(escaped);
  EXPECT_EQ(escaped.error().to_string(), "\\x-escaped systemd drop-in path is unsupported: /x/\\x2dweird.conf");
}

TEST_F(FormerServiceCapture, NoSystemdOrNoUnitIsStandalone) {
  // The answer names a unit that does exist, so the standalone result can come only from
  // available_ being false.
  fragment_ = unit_.string();
  available_ = false;  // a CI container: the unit is not asked about at all
  auto backup = capture();
  ASSERT_TRUE(backup);
  EXPECT_TRUE(std::holds_alternative<StandaloneService>(*backup));
  available_ = true;
  // Now systemd answers but reports no unit, and system_unit_dir does not exist either. That is a
  // normal standalone result, not an error.
  fragment_.clear();
  backup = capture();
  ASSERT_TRUE(backup);
  EXPECT_TRUE(std::holds_alternative<StandaloneService>(*backup));
}

TEST(ServiceBackupJson, ReadsBackAndRefusesWhatItMust) {
  // Two drop-ins are used so that the comparison covers their order as well as their contents.
  LinuxServiceBackup l{"/etc/systemd/system/zaphd.service", "[Unit]\n", {{"/d/a.conf", "x"}, {"/d/b.conf", "y"}}, true, true};
  auto text = write_service_backup(l);
  ASSERT_TRUE(text);
  // The platform key comes first and selects which variant the remaining fields belong to.
  EXPECT_TRUE(text->starts_with("{\n  \"platform\": \"linux\",\n  \"fragment_path\"")) << *text;
  auto back = read_service_backup(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<LinuxServiceBackup>(*back), l);
  struct Case {
    const char* what;
    std::string json;
    std::string error;  // empty: reads as standalone
  };
  for (const auto& c : std::vector<Case>{
           {"standalone with extra keys", R"({"platform":"standalone","extra":1})", ""},
           {"unknown variant", R"({"platform":"bsd"})", "unknown variant `bsd`, expected one of `linux`, `windows`, `standalone`"},
           {"missing field", R"({"platform":"linux","fragment_path":"/u","fragment":"","drop_ins":[],"was_enabled":true})",
            "missing field `was_active`"},
           {"duplicate", R"({"platform":"standalone","platform":"linux"})", "duplicate field `platform`"},
       }) {
    auto r = read_service_backup(c.json);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.what << ": " << r.error().to_string();
      EXPECT_TRUE(std::holds_alternative<StandaloneService>(*r)) << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().to_string(), c.error) << c.what;
    }
  }
}

// Only a whole key names a field; anything else is skipped, so extra keys still read.
TEST(ServiceBackupJson, KeysNameFieldsExactly) {
  // A known key maps to its position among the five fields, 0 to 4. The near misses are a letter
  // short, a letter long, capitalised or led by a space, which rules out matching by prefix, by
  // case folding or after trimming. "platform" is not one of these fields, although it selects the
  // variant.
  const std::vector<std::pair<std::string, std::size_t>> keys = {
      {"fragment_path", 0}, {"fragment", 1}, {"drop_ins", 2}, {"was_enabled", 3}, {"was_active", 4},
      {"fragment_pat", kIgnoredBackupField}, {"fragment_paths", kIgnoredBackupField}, {"Fragment", kIgnoredBackupField},
      {" fragment", kIgnoredBackupField}, {"", kIgnoredBackupField}, {"platform", kIgnoredBackupField},
      {"was_running", kIgnoredBackupField}};
  for (const auto& [key, at] : keys) EXPECT_EQ(identify_linux_service_backup_field(key), at) << key;
  // The unknown "note" sits between two known keys, so its value has to be skipped without
  // disturbing what follows. The two flags differ here, so swapping them would be noticed.
  auto r = read_service_backup(
      R"({"platform":"linux","fragment_path":"/u","note":"x","fragment":"F","drop_ins":[],"was_enabled":false,"was_active":true})");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(std::get<LinuxServiceBackup>(*r), (LinuxServiceBackup{"/u", "F", {}, false, true}));
}

}  // namespace
}  // namespace wendro::migration
