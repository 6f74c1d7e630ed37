/*
 * Checks how traces of a former install are read: whether an old and a new path would collide,
 * which configuration a unit's ExecStart names, which layout counts as active, and whether systemd
 * can be used. The answers come from files in the test's home, from unit text and from folders
 * passed as arguments, so no running service is needed. Several tests build their state step by
 * step, and each expectation depends on what was created before it.
 */
#include "daemon/migration/service/former_service.hpp"
#include "daemon/migration/service/systemd.hpp"

#include "layout_home.hpp"

namespace wendro::migration::test {
namespace {

using Collisions = LayoutHome;

TEST_F(Collisions, PresenceAndFolderChildren) {
  fs::path r = root_;
  write(r / "f1", "x");
  write(r / "f2", "y");
  write(r / "empty", "");
  write(r / "da/one", "1");
  write(r / "db/two", "2");
  write(r / "dc/one", "other");
  write(r / "dd/one", "");  // an empty counterpart does not block a merge
  fs::create_directories(r / "de/one");
  fs::create_directories(r / "empty_dir");
  struct Case {
    const char* old_path;
    const char* new_path;
    bool collision;
  };
  // Two files with content collide, but an empty or missing target does not. Folders collide
  // through a child name they share: da and dc both hold a non-empty "one", while da and db have
  // no name in common. In de the shared name is an empty folder, which does not block. A file
  // against a filled folder collides.
  const Case cases[] = {
      {"f1", "f2", true},       {"f1", "empty", false},     {"f1", "missing", false}, {"f1", "f1", false},
      {"da", "db", false},      {"da", "dc", true},         {"da", "dd", false},      {"da", "de", false},
      {"da", "empty_dir", false}, {"f1", "da", true},
  };
  for (const auto& c : cases) {
    auto got = check_collision("label", r / c.old_path, r / c.new_path);
    EXPECT_EQ(got.collision, c.collision) << c.old_path << " vs " << c.new_path;
    EXPECT_EQ(got.label, "label");
    EXPECT_EQ(got.old_kind, path_kind(r / c.old_path));
    EXPECT_EQ(got.new_kind, path_kind(r / c.new_path));
  }
  // The same place spelled twice is one place.
  EXPECT_FALSE(check_collision("x", r / "da", r / "da/").collision);
}

TEST(FormerServiceConfig, FromTheUnitsExecStart) {
  // A quoted value keeps its space, and the first --config wins over a later one. The form with an
  // equals sign is not recognised, and a --config at the end of the line has no value to give.
  const std::pair<const char*, std::optional<fs::path>> cases[] = {
      {"[Service]\nExecStart=/usr/bin/zaphd --config \"/srv/zaph cfg/config.toml\"\n", "/srv/zaph cfg/config.toml"},
      {"[Service]\n  ExecStart=/usr/bin/zaphd --config /a.toml --config /b.toml\n", "/a.toml"},
      {"[Service]\nExecStart=/usr/bin/zaphd --config=/a.toml\n", std::nullopt},
      {"[Service]\nExecStart=/usr/bin/zaphd --config\n", std::nullopt},
      {"[Service]\nExecStart=/usr/bin/zaphd\n", std::nullopt},
      {"[Unit]\nDescription=no service\n", std::nullopt},
  };
  for (const auto& [unit, config] : cases) EXPECT_EQ(config_from_unit_text(unit), config) << unit;
}

TEST_F(LayoutHome, NoServiceManagerMeansNoFormerRegistration) {
  // Having no registration is a success without a value, not an error.
  auto config = former_service_config();
  ASSERT_TRUE(config) << config.error().to_string();
  EXPECT_FALSE(config->has_value());
  auto paths = resolve_layout_for(std::nullopt);
  ASSERT_TRUE(paths);
  EXPECT_FALSE(paths->explicit_config);
  // The file is not created here; naming a path is enough to make the configuration explicit.
  EXPECT_TRUE(resolve_layout_for(fs::path("/etc/app.toml"))->explicit_config);

  // Not running as the daemon and not registered: current exactly when the marker exists.
  EXPECT_FALSE(current_layout_active());
  write(paths->completed_marker, "{}");
  EXPECT_TRUE(current_layout_active());
}

}  // namespace
}  // namespace wendro::migration::test

namespace wendro::migration::test {
namespace {

TEST_F(LayoutHome, SystemdNeedsItsRunFolderAndBothPrograms) {
  fs::path run = root_ / "run-systemd", bin = root_ / "fake-bin";
  fs::create_directories(bin);
  auto add_program = [&](const char* name) {
    write(bin / name, "#!/bin/sh\n");
    // Gives the script its execute permission, which writing the file does not.
    fs::permissions(bin / name, fs::perms::owner_all);
  };
  // The first folder does not exist, so the search has to go on past it to find the programs.
  const std::string path_list = "/nonexistent:" + bin.string();
  add_program("systemctl");
  EXPECT_FALSE(systemd_available(run, path_list));
  add_program("systemd-run");
  EXPECT_FALSE(systemd_available(run, path_list)) << "no run folder";
  fs::create_directories(run);
  EXPECT_TRUE(systemd_available(run, path_list));
  // The run folder exists by now, so this fails for want of the programs alone.
  EXPECT_FALSE(systemd_available(run, "/nonexistent"));
}

}  // namespace
}  // namespace wendro::migration::test
