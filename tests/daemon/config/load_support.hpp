/*
 * Gives a test its own home folder and captured log, so that loading a configuration touches
 * neither the user's files nor the user's settings. The fixture first makes a temporary folder,
 * then points three environment variables into it, and installs the log sink just before the test
 * body runs. Tests usually call load or first_run_text, edit the file through write_file, load
 * again and compare file_text and the log. The environment belongs to the whole process, so two of
 * these fixtures must not be alive at once on different threads.
 */
#pragma once
// A throwaway home for configuration tests: HOME and the XDG folders point into a temporary
// folder, the log is captured, and helpers read and rewrite the configuration file.

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "daemon/config/file/load.hpp"
#include "daemon/core/logging.hpp"
#include "util/platform/files/private_files.hpp"
#include "util/toml/read_error.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::config::test {

namespace fs = std::filesystem;

class ScopedEnv {
 public:
  // The name is kept as a pointer, not copied, so it must outlive the object; string literals do.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // An unset variable leaves old_ empty, while one set to "" is stored, so the destructor can
    // tell whether to unset or to put back an empty value.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  // A copy would restore the old value when it was destroyed, while the original was still meant
  // to be in force.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class ConfigHome : public ::testing::Test {
 protected:
  ConfigHome()
      : home_env_("HOME", (tmp_ / "home").string()),
        config_env_("XDG_CONFIG_HOME", (tmp_ / "home/.config").string()),
        data_env_("XDG_DATA_HOME", (tmp_ / "home/.local/share").string()) {
    fs::create_directories(tmp_ / "home");
  }
  void SetUp() override {
    // The sink keeps a reference to log_, so it must be gone before the fixture's members are
    // destroyed; TearDown replaces it in time.
    daemon::install_log_sinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(log_)},
                              daemon::LogFilter::parse("debug"));
  }
  void TearDown() override { daemon::install_log_sinks({}, daemon::LogFilter::parse("off")); }

  fs::path config_path() const { return tmp_ / "home/.config/wendro/config.toml"; }
  fs::path data_dir() const { return tmp_ / "home/.local/share/wendro"; }
  fs::path history_dir() const { return config_path().parent_path() / "config-history"; }

  std::string log_text() const { return log_.str(); }
  void clear_log() {
    // str("") empties the text; clear() resets only the stream's error flags, so both are needed
    // for a fresh log.
    log_.str("");
    log_.clear();
  }
  bool logged(std::string_view line) const { return log_.str().find(line) != std::string::npos; }

  std::string file_text() const {
    auto t = platform::read_file(config_path());
    // A missing or unreadable file gives an empty string without failing the test.
    return t ? *t : std::string();
  }
  void write_file(std::string_view text) const {
    // The folder may not exist yet when a test writes the file before any load.
    fs::create_directories(config_path().parent_path());
    std::ofstream(config_path(), std::ios::binary | std::ios::trunc) << text;
  }

  // Loads, failing the test on an error.
  LoadedConfig load(bool reload = false) {
    auto r = load_config(config_path(), reload);
    if (!r) {
      ADD_FAILURE() << r.error().to_string();
      // ADD_FAILURE does not stop the test, so the caller carries on with a default LoadedConfig.
      return {};
    }
    return std::move(*r);
  }

  // The text of a freshly created configuration, with the log cleared afterwards.
  std::string first_run_text() {
    load();
    clear_log();
    return file_text();
  }

  // Must stay the first member: the three environment members build their values from it.
  // Destruction runs in reverse, so the variables are restored before the folder object goes.
  platform::testing::TempDir tmp_;
  ScopedEnv home_env_;
  ScopedEnv config_env_;
  ScopedEnv data_env_;
  std::ostringstream log_;
};

// `text` with `with` in place of the first `what`.
inline std::string replaced(std::string text, std::string_view what, std::string_view with) {
  auto at = text.find(what);
  // A fixture text that no longer holds the searched part fails here, where otherwise the test
  // would go on with an unedited text and might pass for nothing.
  EXPECT_NE(at, std::string::npos) << "fixture lacks " << what;
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

}  // namespace wendro::config::test
