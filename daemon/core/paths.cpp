#include "daemon/core/paths.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

#include "daemon/core/layout.hpp"

namespace wendro::daemon {
namespace fs = std::filesystem;

namespace {

// $VAR when it is an absolute path, else $HOME joined with the fallback.
Result<fs::path> xdg_base(const char* var, const char* home_fallback) {
  if (const char* v = std::getenv(var); v && *v && v[0] == '/') return fs::path(v);
  const char* home = std::getenv("HOME");
  if (!home || !*home) return failf("cannot determine the home folder: {} and HOME are unset", var);
  return fs::path(home) / home_fallback;
}

// What the entry recorded: the process's arguments, the data folder they name (resolved from
// the layout on first use, then kept) and the folder already made.
struct ProcessPaths {
  std::mutex mutex;
  std::optional<std::vector<std::string>> args;  // none until the entry records them
  std::optional<Result<fs::path>> data_dir;
  std::optional<fs::path> made;
};
ProcessPaths& process_paths() {
  static ProcessPaths paths;
  return paths;
}

Result<fs::path> resolve_data_dir(ArgList args) {
  if (auto given = config_arg_path(args)) {
    auto layout = migration::resolve_layout(*given);
    if (!layout) return std::unexpected(layout.error());
    return layout->current.data_dir;
  }
  auto base = xdg_base("XDG_DATA_HOME", ".local/share");
  if (!base) return std::unexpected(base.error());
  return *base / "wendro";
}

}  // namespace

void set_process_arguments(ArgList args) {
  auto& p = process_paths();
  std::lock_guard lock(p.mutex);
  p.args.emplace(args.begin(), args.end());
  p.data_dir.reset();
  p.made.reset();
}

std::optional<fs::path> config_arg_path(ArgList args) {
  for (std::size_t i = 0; i < args.size(); ++i)
    if (args[i] == "--config") return i + 1 < args.size() ? std::optional<fs::path>(args[i + 1]) : std::nullopt;
  return std::nullopt;
}

Result<fs::path> data_dir() {
  auto& p = process_paths();
  std::lock_guard lock(p.mutex);
  // Without the entry (tests, tools) every call resolves afresh.
  if (!p.args) return resolve_data_dir({});
  if (!p.data_dir) p.data_dir = resolve_data_dir(*p.args);
  return *p.data_dir;
}

Result<fs::path> ensure_data_dir() {
  auto dir = data_dir();
  if (!dir) return dir;
  auto& p = process_paths();
  {
    std::lock_guard lock(p.mutex);
    if (p.args && p.made == *dir) return dir;
  }
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return failf("failed to create data directory {}: {}", dir->string(), ec.message());
  // Keys, tokens and the database live here: owner only.
  if (::chmod(dir->c_str(), 0700) != 0)
    return failf("failed to restrict data directory {}: {}", dir->string(), std::strerror(errno));
  std::lock_guard lock(p.mutex);
  p.made = *dir;
  return dir;
}

Result<fs::path> daemon_config_path(ArgList args) {
  if (auto given = config_arg_path(args)) {
    auto layout = migration::resolve_layout(*given);
    if (!layout) return std::unexpected(layout.error());
    return layout->current.config_path;
  }
  auto base = xdg_base("XDG_CONFIG_HOME", ".config");
  if (!base) return std::unexpected(base.error());
  return *base / "wendro" / "config.toml";
}

Result<fs::path> daemon_config_dir(ArgList args) {
  auto path = daemon_config_path(args);
  if (!path) return path;
  return path->parent_path();
}

}  // namespace wendro::daemon
