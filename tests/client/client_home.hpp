#pragma once
// A temporary HOME and XDG configuration folder for one test, with the client's files written
// into it; the variables are put back afterwards.

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "tests/util/platform/temp_dir.hpp"

namespace wendro::client::testing {

class ClientHome {
 public:
  ClientHome() {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "WENDRO_DAEMON_SOCKET", "ZAPH_DAEMON_SOCKET",
                             "WENDRO_DAEMON_IDENTITY", "ZAPH_DAEMON_IDENTITY"}) {
      const char* v = std::getenv(name);
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
      ::unsetenv(name);
    }
    ::setenv("HOME", temp_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config_root().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (temp_.path() / "data").c_str(), 1);
  }
  ~ClientHome() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  std::filesystem::path config_root() const { return temp_.path() / "config"; }
  std::filesystem::path dir() const { return config_root() / "wendro"; }
  // Writes a file below the configuration root ("wendro/profiles.toml", "zaph/config.toml").
  void write(const std::string& rel, const std::string& text) const {
    auto p = config_root() / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  const std::filesystem::path& root() const { return temp_.path(); }

 private:
  platform::testing::TempDir temp_;
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace wendro::client::testing
