#pragma once
// A former install in a temporary home: its configuration (with the port of a loopback
// identify server standing for the daemons), data with nested folders, the daemon and client
// executables, and a systemd unit with a drop-in, enabled and running in the service layer's
// reporting model. `former_tree()` is the byte-for-byte manifest of everything a rollback must
// put back as it was.

#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>

#include "daemon/migration/cutover.hpp"
#include "daemon/migration/service/layer.hpp"
#include "layout_home.hpp"
#include "tests/support/loopback_http.hpp"

namespace wendro::migration::test {

inline constexpr std::string_view kNodeName = "node-a";
inline constexpr std::string_view kBuild = "1.15.71";

class FormerInstall : public LayoutHome {
 protected:
  void SetUp() override {
    LayoutHome::SetUp();
    identify_ = std::make_unique<testing::LoopbackHttp>([](const testing::HttpRequest& r) {
      if (r.target != "/identify") return testing::LoopbackHttp::response(404, "Not Found", "");
      return testing::LoopbackHttp::response(
          200, "OK", R"({"name":")" + std::string(kNodeName) + R"(","version":")" + std::string(kBuild) + R"("})");
    });
    exe_ = root_ / "bin" / "zaphd";
    paths_ = *resolve_layout(std::nullopt, exe_);
    // The units live in the reporting model's folder, never in the machine's (tests may run
    // as root, where the layout would name /etc/systemd/system).
    unit_dir_ = state_dir() / "units";
    paths_.old.service_definition = unit_dir_ / "zaphd.service";
    paths_.current.service_definition = unit_dir_ / "wendrod.service";
    for (const fs::path* p : {&paths_.old.config_path, &paths_.current.config_path, &paths_.old.data_dir,
                              &paths_.current.data_dir, &paths_.journal_dir})
      ASSERT_TRUE(path_within(*p, root_)) << *p;
    write(paths_.old.config_path, "display_name = \"node-a\"\nport = " + std::to_string(identify_->port()) + "\n");
    write(paths_.old.data_dir / "wendro.sqlite3", "tables");
    write(paths_.old.data_dir / "attachments" / "a.png", "png bytes");
    write(paths_.old.data_dir / "notes" / "deep" / "n.md", "# note");
    write(exe_, "#!/bin/sh\necho new build running as zaphd\n");
    write(paths_.old.cli_path, "#!/bin/sh\necho zaph 1.15.71\n");
    ::chmod(exe_.c_str(), 0755);
    ::chmod(paths_.old.cli_path.c_str(), 0755);
    write(*paths_.old.service_definition,
          "[Unit]\nDescription=Zaph daemon (zaphd)\n\n[Service]\nExecStart=" + exe_.string() + " --config " +
              paths_.old.config_path.string() + "\nRestart=always\n\n[Install]\nWantedBy=default.target\n");
    write(paths_.old.service_definition->string() + ".d/override.conf", "[Service]\nEnvironment=ZAPH_LOG=debug\n");
    write(state_dir() / "zaphd.service.enabled", "\n");
    write(state_dir() / "zaphd.service.active", "\n");
    before_ = former_tree();
  }
  void TearDown() override {
    identify_.reset();
    LayoutHome::TearDown();
  }

  fs::path state_dir() const { return root_ / "systemd-model"; }
  ServiceLayer services() const { return reporting_service_layer(state_dir(), unit_dir_); }

  CutoverEnvironment environment() const {
    CutoverEnvironment env;
    env.exe = exe_;
    env.version = std::string(kBuild);
    env.services = services();
    env.find_cli = [cli = paths_.old.cli_path] { return std::optional<fs::path>(cli); };
    env.cli_version = [](const fs::path&) { return std::optional<std::string>(std::string(kBuild)); };
    env.resolve = [paths = paths_]() -> Result<MigrationPaths> { return paths; };
    return env;
  }

  bool model_flag(std::string_view unit, std::string_view what) const {
    return fs::exists(state_dir() / (std::string(unit) + "." + std::string(what)));
  }

  // Path -> "dir", "link:<target>" or the file's bytes, for the former install's places.
  std::map<std::string, std::string> former_tree() const {
    std::map<std::string, std::string> out;
    const fs::path roots[] = {paths_.old.config_path, paths_.old.data_dir, exe_, paths_.old.cli_path,
                              *paths_.old.service_definition, paths_.old.service_definition->string() + ".d"};
    auto add = [&](const fs::path& p) {
      std::error_code ec;
      auto st = fs::symlink_status(p, ec);
      if (ec || st.type() == fs::file_type::not_found) return;
      if (st.type() == fs::file_type::symlink) out[p.string()] = "link:" + fs::read_symlink(p).string();
      else if (st.type() == fs::file_type::directory) out[p.string()] = "dir";
      else out[p.string()] = read_file(p);
    };
    for (const auto& r : roots) {
      add(r);
      std::error_code ec;
      if (!fs::is_directory(fs::symlink_status(r, ec))) continue;
      for (auto it = fs::recursive_directory_iterator(r); it != fs::recursive_directory_iterator(); ++it) add(it->path());
    }
    return out;
  }

  static std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::unique_ptr<testing::LoopbackHttp> identify_;
  fs::path exe_;
  fs::path unit_dir_;
  MigrationPaths paths_;
  std::map<std::string, std::string> before_;
};

}  // namespace wendro::migration::test
