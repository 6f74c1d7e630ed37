/*
 * Checks how the places of the former and the current product are worked out, and how the files
 * found there decide which product's layout applies. resolve_layout builds both layouts from an
 * optional configuration path and the executable's path; to_json, active_layout and
 * layout_disposition then work on that result. The last two also depend on the file tree, which
 * the tests build up step by step under the fixture's temporary home. The remaining tests cover
 * the helpers for path kinds, command lines, executable names and data folders.
 */
#include "daemon/core/layout.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "tests/daemon/migration/layout_home.hpp"
#include "util/json/writer.hpp"

namespace wendro::migration::test {
namespace {

// The daemon and command-line paths of both products are expected in this executable's folder.
const fs::path kExe = "/opt/w/bin/wendrod";

// Root gets the system-wide unit folder and other users their own, so the expected path depends on
// who runs the tests.
fs::path unit_dir(const fs::path& config_home) {
  return ::geteuid() == 0 ? fs::path("/etc/systemd/system") : config_home / "systemd" / "user";
}

using ResolveLayout = LayoutHome;

TEST_F(ResolveLayout, DefaultFoldersOfBothProducts) {
  auto p = resolve_layout(std::nullopt, kExe);
  ASSERT_TRUE(p) << p.error().to_string();
  EXPECT_EQ(p->platform, LayoutPlatform::linux);
  EXPECT_FALSE(p->explicit_config);
  // Filled by position: configuration, data, attachments, daemon, command-line program, service
  // name, unit file. A member inserted into BrandLayout would shift the values after it.
  const BrandLayout expected_old{config_home() / "zaph/config.toml", data_home() / "zaph",
                                 data_home() / "zaph/attachments",   "/opt/w/bin/zaphd",
                                 "/opt/w/bin/zaph",                  "zaphd",
                                 unit_dir(config_home()) / "zaphd.service"};
  const BrandLayout expected_new{config_home() / "wendro/config.toml", data_home() / "wendro",
                                 data_home() / "wendro/attachments",   "/opt/w/bin/wendrod",
                                 "/opt/w/bin/wendro",                  "wendrod",
                                 unit_dir(config_home()) / "wendrod.service"};
  EXPECT_EQ(p->old, expected_old);
  EXPECT_EQ(p->current, expected_new);
  EXPECT_EQ(p->journal_dir, data_home() / "wendro/Wendro/migration");
  EXPECT_EQ(p->backup_dir, data_home() / "wendro/Wendro/migration/pre-wendro-backup");
  EXPECT_EQ(p->completed_marker, data_home() / "wendro/Wendro/migration/completed.json");
}

TEST_F(ResolveLayout, ExplicitConfigurationMapsToTheCurrentProduct) {
  struct Case {
    std::string given;  // "~" stands for the home folder
    std::string new_config;
    std::string old_data;
    std::string new_data;
  };
  const Case cases[] = {
      // Inside the former configuration folder: the same place in the current one.
      {"~/.config/zaph/custom/my.toml", "~/.config/wendro/custom/my.toml", "~/.config/zaph/custom/data",
       "~/.config/wendro/custom/data"},
      // A folder named "config" in any case is left for its parent.
      {"/x/Config/config.toml", "/x/Config/config.toml", "/x/data", "/x/data"},
      // No former-product part: both products share the file and the data folder.
      {"/etc/app.toml", "/etc/app.toml", "/etc/data", "/etc/data"},
      // The organisation and application run, first occurrence only.
      {"/keep/zaph/Zaph/cfg/zaph/Zaph/config.toml", "/keep/morlo/Wendro/cfg/zaph/Zaph/config.toml",
       "/keep/zaph/Zaph/cfg/zaph/Zaph/data", "/keep/morlo/Wendro/cfg/zaph/Zaph/data"},
      // Otherwise every "zaph" component, in any case.
      {"/Apps/ZAPH/zaph/cfg.toml", "/Apps/wendro/wendro/cfg.toml", "/Apps/ZAPH/zaph/data", "/Apps/wendro/wendro/data"},
      {"rel/zaph/my.toml", "rel/wendro/my.toml", "rel/zaph/data", "rel/wendro/data"},
  };
  // substr(2) drops the slash along with the tilde, because joining a path that starts with a
  // slash would replace home() instead of extending it.
  auto expand = [&](const std::string& s) { return s.starts_with("~/") ? home() / s.substr(2) : fs::path(s); };
  for (const auto& c : cases) {
    auto p = resolve_layout(expand(c.given), kExe);
    ASSERT_TRUE(p) << c.given << ": " << p.error().to_string();
    EXPECT_TRUE(p->explicit_config);
    EXPECT_EQ(p->platform, LayoutPlatform::linux);
    // The former product keeps the path as given and only the current one is rewritten, so the two
    // coincide when the path has no former-product part.
    EXPECT_EQ(p->old.config_path, expand(c.given));
    EXPECT_EQ(p->current.config_path, expand(c.new_config)) << c.given;
    EXPECT_EQ(p->old.data_dir, expand(c.old_data)) << c.given;
    EXPECT_EQ(p->current.data_dir, expand(c.new_data)) << c.given;
    EXPECT_EQ(p->current.attachments_dir, expand(c.new_data) / "attachments");
    EXPECT_EQ(p->journal_dir, expand(c.new_data) / "Wendro/migration") << c.given;
    // An explicit configuration moves the configuration and data, not the programs, which still
    // follow kExe.
    EXPECT_EQ(p->current.daemon_path, "/opt/w/bin/wendrod");
  }
}

TEST_F(ResolveLayout, Refusals) {
  // A bare file name has an empty parent path, so there is no folder to derive the data folder
  // from.
  auto no_parent = resolve_layout(fs::path("my.toml"), kExe);
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().to_string(), "--config path has no parent directory");

  ::unsetenv("HOME");
  auto no_home = resolve_layout(std::nullopt, kExe);
  ASSERT_FALSE(no_home);
  EXPECT_EQ(no_home.error().to_string(), "could not determine the Zaph layout");
}

TEST_F(ResolveLayout, EnvironmentAndUnknownExecutable) {
  ::setenv("XDG_CONFIG_HOME", (root_ / "cfg").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root_ / "dat").c_str(), 1);
  ::setenv("PROGRAMDATA", (root_ / "pd").c_str(), 1);
  auto p = resolve_layout(std::nullopt, std::nullopt);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->old.config_path, root_ / "cfg/zaph/config.toml");
  EXPECT_EQ(p->current.data_dir, root_ / "dat/wendro");
  // With PROGRAMDATA set, the journal leaves the data folder, where the default test expects it.
  EXPECT_EQ(p->journal_dir, root_ / "pd/Wendro/migration");
  // Without a known executable the program paths fall back to the working directory.
  EXPECT_EQ(p->current.daemon_path, "./wendrod");
  EXPECT_EQ(p->old.cli_path, "./zaph");
}

TEST_F(ResolveLayout, JsonFormKeepsDeclarationOrder) {
  auto p = resolve_layout(std::nullopt, kExe);
  ASSERT_TRUE(p);
  // An unset definition has to appear as null in the text, not be left out.
  p->old.service_definition.reset();
  auto v = to_json(*p);
  ASSERT_TRUE(v);
  std::string text = json::to_compact(*v);
  EXPECT_TRUE(text.starts_with(R"({"platform":"linux","explicit_config":false,"old":{"config_path":)")) << text;
  EXPECT_NE(text.find(R"("service_name":"zaphd","service_definition":null},"new":)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(,"journal_dir":)"), std::string::npos);

  // The byte 0xff cannot occur in UTF-8, so this path has no exact JSON form, and the conversion
  // must fail instead of altering it.
  p->current.data_dir = fs::path(std::string("/bad\xff"));
  EXPECT_FALSE(to_json(*p));
}

TEST_F(ResolveLayout, ActiveLayoutAndDisposition) {
  auto p = resolve_layout(std::nullopt, kExe);
  ASSERT_TRUE(p);
  const fs::path zaphd = "/opt/w/bin/zaphd";
  // Comparing addresses shows that active_layout returns a reference into `*p`, which therefore
  // has to outlive the result.
  EXPECT_EQ(&active_layout(*p, kExe), &p->current);
  EXPECT_EQ(&active_layout(*p, zaphd), &p->old);
  EXPECT_EQ(&active_layout(*p, std::nullopt), &p->old);

  // With nothing on disk, the running executable decides: the old daemon sees an empty layout, the
  // current one a fresh install.
  EXPECT_EQ(layout_disposition(*p, false, zaphd), LayoutDisposition::empty);
  EXPECT_EQ(layout_disposition(*p, false, kExe), LayoutDisposition::fresh_wendro_install);
  EXPECT_EQ(layout_disposition(*p, true, kExe), LayoutDisposition::collision);
  // Empty places count as absent.
  fs::create_directories(p->old.data_dir);
  write(p->old.config_path, "");
  EXPECT_EQ(layout_disposition(*p, false, zaphd), LayoutDisposition::empty);
  write(p->current.config_path, "port = 1\n");
  EXPECT_EQ(layout_disposition(*p, false, zaphd), LayoutDisposition::fresh_wendro_install);
  // The writes accumulate, so their order matters. Old data now outranks the current configuration
  // written above, and the completed marker below outranks both.
  write(p->old.data_dir / "data.sqlite3", "x");
  EXPECT_EQ(layout_disposition(*p, false, kExe), LayoutDisposition::legacy_install);
  write(p->completed_marker, "{}");
  EXPECT_EQ(layout_disposition(*p, false, kExe), LayoutDisposition::already_completed);
  EXPECT_EQ(&active_layout(*p, zaphd), &p->current);
}

TEST_F(LayoutHome, PathKinds) {
  fs::path r = root_;
  fs::create_directories(r / "empty_dir");
  write(r / "full_dir/x", "1");
  write(r / "empty_file", "");
  write(r / "file", "1");
  // The target does not exist, so a check that followed the link would report it as missing.
  fs::create_symlink(r / "nowhere", r / "link");
  // Opening a FIFO for reading waits for a writer, so a path_kind that opened its argument would
  // hang here.
  ASSERT_EQ(::mkfifo((r / "fifo").c_str(), 0600), 0);
  const std::pair<const char*, PathKind> cases[] = {
      {"missing", PathKind::missing},     {"file/below", PathKind::missing}, {"empty_dir", PathKind::empty_directory},
      {"full_dir", PathKind::directory},  {"empty_file", PathKind::empty_file}, {"file", PathKind::file},
      {"link", PathKind::symlink},        {"fifo", PathKind::other},
  };
  for (auto [name, kind] : cases) EXPECT_EQ(path_kind(r / name), kind) << name;
  // A place that cannot be examined counts as occupied, so it is not mistaken for a free one.
  EXPECT_TRUE(is_present(PathKind::unreadable));
  EXPECT_FALSE(is_present(PathKind::empty_file));
}

TEST(SplitCommandLine, Words) {
  using W = std::vector<std::string>;
  // A backslash escapes only some characters: a space or another backslash outside quotes, the
  // enclosing quote inside them. Elsewhere it stays, which keeps `C:\Program Files` whole. Empty
  // quotes give no word, an open quote runs to the end, and the wide and no-break spaces separate
  // words unless quoted.
  const std::pair<std::string, W> cases[] = {
      {R"("C:\Program Files\Zaph\zaphd.exe" --config "C:\Users\a b\config.toml")",
       {R"(C:\Program Files\Zaph\zaphd.exe)", "--config", R"(C:\Users\a b\config.toml)"}},
      {"  a\t b \n", {"a", "b"}},
      {R"(a "" '' b)", {"a", "b"}},
      {R"('it"s' "it's")", {R"(it"s)", "it's"}},
      {R"(a\ b c\\d)", {"a b", R"(c\d)"}},
      {R"("say \"hi\"" 'x\'y')", {R"(say "hi")", "x'y"}},
      {R"(a\"b")", {R"(a\b)"}},  // outside quotes the backslash stays and the quotes group
      {"end\\", {"end\\"}},
      {"\"unterminated arg", {"unterminated arg"}},
      {"a\u3000b\u00a0c", {"a", "b", "c"}},
      {"\"a\u3000b\"", {"a\u3000b"}},
      {"", {}},
  };
  for (const auto& [text, words] : cases) EXPECT_EQ(split_command_line(text), words) << text;
}

TEST(ExecutableNames, StemsAndFileNames) {
  EXPECT_TRUE(is_wendrod_executable("/usr/bin/wendrod"));
  EXPECT_TRUE(is_wendrod_executable("/x/WendroD.exe"));
  EXPECT_FALSE(is_wendrod_executable("/x/wendrod-old"));
  EXPECT_FALSE(is_wendrod_executable("/x/zaphd"));
  // Compares whole file names without regard to case, so unlike the check above it an `.exe`
  // ending makes a difference.
  EXPECT_TRUE(executable_named_like(fs::path("/a/ZAPHD"), "/b/zaphd"));
  EXPECT_FALSE(executable_named_like(fs::path("/a/zaphd"), "/b/zaphd.exe"));
  EXPECT_FALSE(executable_named_like(std::nullopt, "/b/zaphd"));
  EXPECT_TRUE(has_former_product_component("/home/u/.config/Zaph/x"));
  // The component has to match in full; `zaphd` merely begins with the name.
  EXPECT_FALSE(has_former_product_component("/home/u/.config/zaphd/x"));
  EXPECT_FALSE(running_as_wendrod());  // this test program is not the daemon
}

TEST(DataDirForConfig, FolderOrItsParent) {
  EXPECT_EQ(data_dir_for_config("/a/b/c.toml").value(), "/a/b/data");
  EXPECT_EQ(data_dir_for_config("/a/CONFIG/c.toml").value(), "/a/data");
  // Only a folder named exactly "config", in any case, gives way to its parent; "configs" is kept.
  EXPECT_EQ(data_dir_for_config("/a/configs/c.toml").value(), "/a/configs/data");
  EXPECT_FALSE(data_dir_for_config("c.toml"));
}

}  // namespace
}  // namespace wendro::migration::test
