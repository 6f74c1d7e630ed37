#include "client/config/dir.hpp"

#include <cstdlib>

namespace wendro::client {
namespace fs = std::filesystem;

namespace {

// An XDG variable counts only when it holds an absolute path, as the XDG rules say.
Result<fs::path> xdg_base(const char* variable, const char* home_relative, const char* app) {
  const char* xdg = std::getenv(variable);
  const char* home = std::getenv("HOME");
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / app;
  if (home && *home) return fs::path(home) / home_relative / app;
  return fail("could not determine the Wendro config directory");
}

}  // namespace

Result<fs::path> client_config_dir() { return xdg_base("XDG_CONFIG_HOME", ".config", "wendro"); }

Result<fs::path> legacy_config_dir() { return xdg_base("XDG_CONFIG_HOME", ".config", "zaph"); }

Result<fs::path> daemon_data_dir() { return xdg_base("XDG_DATA_HOME", ".local/share", "wendro"); }

Result<fs::path> client_cache_dir() { return xdg_base("XDG_CACHE_HOME", ".cache", "wendro"); }

}  // namespace wendro::client
