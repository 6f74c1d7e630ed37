#pragma once
// A temporary home folder for the layout code: HOME points into it, the XDG and PROGRAMDATA
// variables are unset, and PATH names an empty folder, so no service manager is found.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace wendro::migration::test {
namespace fs = std::filesystem;

class LayoutHome : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = temp_parent_ + "/wendro-layout-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr) << tmpl;
    root_ = tmpl;
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "bin");
    for (const char* name : kVars) {
      const char* v = std::getenv(name);
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
      ::unsetenv(name);
    }
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("PATH", (root_ / "bin").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path home() const { return root_ / "home"; }
  fs::path config_home() const { return home() / ".config"; }
  fs::path data_home() const { return home() / ".local" / "share"; }

  static void write(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

  // Every path below the root with its size (folders -1), to see that nothing changed.
  std::map<std::string, long long> snapshot() const {
    std::map<std::string, long long> out;
    for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator(); ++it)
      out[it->path().string()] = it->is_regular_file() ? static_cast<long long>(it->file_size()) : -1;
    return out;
  }

  fs::path root_;
  // Where the home is made. A test that repeats whole runs may pick a memory-backed folder:
  // every durable write syncs, and on a disk other programs keep busy each sync can take a
  // tenth of a second.
  std::string temp_parent_ = "/tmp";

 private:
  static constexpr const char* kVars[] = {"HOME", "PATH", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "PROGRAMDATA"};
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace wendro::migration::test
