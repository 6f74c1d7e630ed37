// The former unit rewritten for the current layout, and the rollback's check of a unit file it
// is about to put back.

#include <fstream>

#include <gtest/gtest.h>

#include "daemon/migration/service/unit_rewrite.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::migration {
namespace {

namespace fs = std::filesystem;

// Pins how a systemd unit of the former program becomes one for the current paths, and when a
// rollback may put its own unit back over a file found on disk. The helper sets the two target
// paths that the rewrite cases vary and leaves the rest of the map at its defaults. The rewrite is
// compared as whole texts, so quoting, line ends and untouched lines count to the byte. The
// rollback check runs on a real file in a temporary directory, because its forced form moves that
// file away.
MigrationPaths paths(std::string daemon, std::string config) {
  MigrationPaths p;
  p.current.daemon_path = daemon;
  p.current.config_path = config;
  return p;
}

TEST(UnitRewrite, ExecStartAndDescriptionFollowTheCurrentLayout) {
  struct Case {
    const char* what;
    std::string unit;
    MigrationPaths map;
    std::string expected;
  };
  const auto plain = paths("/opt/wendro/bin/wendrod", "/etc/wendro/config.toml");
  // Line ends are normalised along the way: the quoted case has no final newline and gains one,
  // and \r\n comes out as \n. A path with a space or a backslash is quoted, with its backslashes
  // doubled. The name swap in a description heeds case, so ZAPH stays, and an indented Description
  // line is left as it was.
  const std::vector<Case> cases = {
      {"program and config", "[Service]\nExecStart=/usr/bin/zaphd --config \"/etc/zaph/my config.toml\" --verbose\n", plain,
       "[Service]\nExecStart=/opt/wendro/bin/wendrod --config /etc/wendro/config.toml --verbose\n"},
      {"paths that need quotes", "ExecStart=/usr/bin/zaphd --config /etc/zaph/config.toml",
       paths("/opt/my apps/wendrod", "C:\\cfg\\config.toml"),
       "ExecStart=\"/opt/my apps/wendrod\" --config \"C:\\\\cfg\\\\config.toml\"\n"},
      {"no config", "ExecStart=/usr/bin/zaphd serve\n", plain, "ExecStart=/opt/wendro/bin/wendrod serve\n"},
      {"equals form untouched", "ExecStart=/usr/bin/zaphd --config=/etc/zaph/c.toml\n", plain,
       "ExecStart=/opt/wendro/bin/wendrod --config=/etc/zaph/c.toml\n"},
      {"blank", "ExecStart=   \n", plain, "ExecStart=\n"},
      {"description", "Description=Zaph daemon (zaphd, ZAPH)\r\n  Description=Zaph kept\r\n", plain,
       "Description=Wendro daemon (wendrod, ZAPH)\n  Description=Zaph kept\n"},
  };
  for (const auto& c : cases) {
    auto out = rewrite_systemd_unit(c.unit, c.map);
    ASSERT_TRUE(out) << c.what << ": " << out.error().to_string();
    EXPECT_EQ(*out, c.expected) << c.what;
  }
  auto no_value = rewrite_systemd_unit("ExecStart=/usr/bin/zaphd --config\n", plain);
  ASSERT_FALSE(no_value);
  EXPECT_EQ(no_value.error().to_string(), "ExecStart --config has no value");
  // The byte 0xff occurs nowhere in valid UTF-8, so this input reaches the encoding error whatever
  // the line says.
  EXPECT_EQ(rewrite_systemd_unit("Description=\xff\n", plain).error().to_string(), "systemd unit is not UTF-8");
}

TEST(UnitRewrite, ARollbackRefusesOrQuarantinesAForeignUnitFile) {
  platform::testing::TempDir temp;
  const fs::path unit = temp.path() / "zaphd.service";
  // The unnamed stream closes at the end of this statement, so the text is on disk before the
  // check reads it.
  std::ofstream(unit) << "ours";
  // A unit that does not exist cannot collide, so the check passes whatever text was expected.
  EXPECT_TRUE(check_rollback_service_definition("id", temp.path() / "journal", temp.path() / "missing.service", "x", false));
  EXPECT_TRUE(check_rollback_service_definition("id", temp.path() / "journal", unit, "ours", false));
  std::ofstream(unit, std::ios::trunc) << "changed by someone";
  auto refused = check_rollback_service_definition("id", temp.path() / "journal", unit, "ours", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "rollback service-definition collision at " + unit.string() + "; pass --force-recovery to quarantine it");
  EXPECT_TRUE(fs::exists(unit));
  // This call has to come last: with force the file leaves its place for the journal's quarantine,
  // while the refusal above must leave it where it was.
  ASSERT_TRUE(check_rollback_service_definition("id", temp.path() / "journal", unit, "ours", true));
  EXPECT_FALSE(fs::exists(unit));
  EXPECT_TRUE(fs::exists(temp.path() / "journal/recovery-conflicts/id/old-service-definition/zaphd.service"));
}

}  // namespace
}  // namespace wendro::migration
