/*
 * Clears leftovers of earlier runs from disk and logs which release keys are in force, in three
 * functions that share no state and return nothing, so a caller cannot tell from them that a step
 * failed.
 */
#include "daemon/startup/phases/preflight.hpp"

#include <algorithm>
#include <vector>

#include "daemon/core/logging.hpp"
#include "daemon/core/paths.hpp"
#include "util/history/config_history.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/platform/files/temp_sweep.hpp"
#include "util/self_replace/replace_binary.hpp"
#include "util/update/release/keys.hpp"

namespace wendro::daemon {

void sweep_moved_aside_executables() {
  static const Log log("wendro_daemon");
  auto exe = platform::self_exe();
  if (!exe) {
    log.warn("cannot resolve the daemon executable; skipping the moved-aside binary sweep",
             {kv("error", exe.error().to_string())});
    return;
  }
  self_replace::sweep_moved_aside_binaries(*exe);
}

void sweep_stale_temporary_files(ArgList args, const std::filesystem::path& data_dir) {
  std::vector<std::filesystem::path> dirs{data_dir};
  // The data folder is swept even when no configuration path is found. A configuration file inside
  // the data folder lists that folder twice, as duplicates are not filtered.
  if (auto config = daemon_config_path(args)) {
    dirs.push_back(config->parent_path());
    dirs.push_back(history::config_history_dir(*config));
  }
  for (const auto& dir : dirs) platform::sweep_private_temp_files(dir);
}

void log_release_keys() {
  static const Log log("wendro_daemon");
  auto keys = update::trusted_release_keys();
  if (!keys) {
    log.error("release keys are invalid: every update, client artifact and flags.json will be refused",
              {kv("error", keys.error().to_string())});
    // `*keys` may not be read without a value, so the report ends here.
    return;
  }
  log.info("release signatures: trusted keys", {kv("keys", update::release_keys_text(*keys))});
  // One test key among several is enough for the warning, and an empty list gives none.
  if (std::any_of(keys->begin(), keys->end(), [](const auto& k) { return k.role == update::KeyRole::test; }))
    log.warn("this build trusts the published release TEST key: it must never ship");
}

}  // namespace wendro::daemon
