/*
 * Runs the service commands against a model kept in a folder instead of a live systemd, and the
 * file and alias installers against real files under root_. In the model a unit exists once its
 * file is in units(), and the commands that were run are read back from state(). The common rule
 * is that a repeated step succeeds without doing its work twice, while content that belongs to
 * something else is refused.
 */
#include "daemon/migration/service/commands.hpp"

#include <sys/stat.h>

#include "layout_home.hpp"

namespace wendro::migration::test {
namespace {

class ServiceCommands : public LayoutHome {
 protected:
  fs::path state() const { return root_ / "model"; }
  fs::path units() const { return state() / "units"; }
  ServiceLayer layer() const { return reporting_service_layer(state(), units()); }
};

TEST_F(ServiceCommands, ServicesThroughTheReportingModel) {
  auto l = layer();
  // Missing units: only "wendrod" may be absent when stopping or disabling.
  EXPECT_TRUE(stop_service(l, "wendrod"));
  EXPECT_TRUE(disable_service(l, "wendrod"));
  EXPECT_EQ(stop_service(l, "zaphd").error().to_string(), "required service zaphd does not exist");
  EXPECT_EQ(start_service(l, "wendrod").error().to_string(), "required service wendrod does not exist");
  // Status queries are reported too, so an empty list means that a missing unit is noticed before
  // any command is run.
  EXPECT_EQ(reported_commands(state()).size(), 0u);

  write(units() / "zaphd.service", "[Service]\n");
  ASSERT_TRUE(start_service(l, "zaphd"));
  ASSERT_TRUE(start_service(l, "zaphd"));  // running already: nothing run
  ASSERT_TRUE(enable_service(l, "zaphd"));
  ASSERT_TRUE(stop_service(l, "zaphd"));
  ASSERT_TRUE(stop_service(l, "zaphd"));  // stopped already: nothing run
  std::vector<std::string> changes;
  // Queries such as "systemctl is-active" are filtered out, leaving the commands that change
  // something: five calls above, three changes.
  for (const auto& line : reported_commands(state()))
    if (!line.starts_with("systemctl is-")) changes.push_back(line);
  EXPECT_EQ(changes, (std::vector<std::string>{"systemctl start zaphd.service", "systemctl enable zaphd.service",
                                                "systemctl stop zaphd.service"}));
  // Stopping does not disable: the unit is inactive now but still enabled.
  EXPECT_TRUE(l.query.succeeds("is-enabled", "zaphd.service"));
  EXPECT_FALSE(l.query.succeeds("is-active", "zaphd.service"));
  EXPECT_EQ(l.query.show_value("zaphd.service", "FragmentPath").value(), (units() / "zaphd.service").string());
}

TEST_F(ServiceCommands, HostFilesNeverReplaceSomebodyElses) {
  const fs::path unit = root_ / "etc" / "x.service";
  ASSERT_TRUE(install_host_file(unit, "mine\n"));
  struct stat first{};
  ::stat(unit.c_str(), &first);
  ASSERT_TRUE(install_host_file(unit, "mine\n"));  // the same bytes: nothing written
  struct stat second{};
  ::stat(unit.c_str(), &second);
  // Writing a new file and renaming it over the old one would change the inode, so equal numbers
  // show that the file was left alone.
  EXPECT_EQ(first.st_ino, second.st_ino);
  EXPECT_EQ(install_host_file(unit, "theirs\n").error().to_string(),
            "refusing to overwrite unrelated host file " + unit.string());
  EXPECT_EQ(fs::directory_iterator(unit.parent_path())->path(), unit);  // no temporary file left
}

TEST_F(ServiceCommands, AliasesReplaceOnlyTheSameBytes) {
  const fs::path target = root_ / "bin" / "wendrod", alias = root_ / "bin" / "zaphd";
  // These start as two separate files with equal bytes. Installing turns the alias into a link to
  // the target, which the shared inode shows.
  write(target, "new build");
  write(alias, "new build");
  ASSERT_TRUE(install_alias(alias, target));
  struct stat a{}, t{};
  ::stat(alias.c_str(), &a);
  ::stat(target.c_str(), &t);
  EXPECT_EQ(a.st_ino, t.st_ino);
  ASSERT_TRUE(install_alias(alias, target));  // already the link

  const fs::path other = root_ / "bin" / "zaph";
  write(other, "old client");
  EXPECT_EQ(install_alias(other, target).error().to_string(), "refusing to replace unrelated executable " + other.string());
  // Installing over these bytes is an error, but removing succeeds and leaves the file, so a
  // caller cannot take success to mean that the path is free.
  ASSERT_TRUE(remove_alias(other, target));  // other bytes stay
  EXPECT_TRUE(fs::exists(other));
  ASSERT_TRUE(remove_alias(alias, target));
  EXPECT_FALSE(fs::exists(alias));
  EXPECT_TRUE(fs::exists(target));

  // The link dangles, and fs::exists would report nothing there. Both calls must therefore look at
  // the link itself to refuse it.
  fs::create_symlink(root_ / "elsewhere", alias);
  EXPECT_EQ(install_alias(alias, target).error().to_string(), "refusing to replace unrelated alias " + alias.string());
  EXPECT_EQ(remove_alias(alias, target).error().to_string(), "refusing to remove unrelated alias " + alias.string());
}

}  // namespace
}  // namespace wendro::migration::test
