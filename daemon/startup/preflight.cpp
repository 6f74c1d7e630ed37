#include "daemon/startup/preflight.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "daemon/core/logging.hpp"
#include "util/platform/program_lookup.hpp"
#include "util/self_replace/replace_binary.hpp"
#include "util/update/release_keys.hpp"

namespace wendro::daemon {

void raise_process_priority() {
  static const Log log("wendro_daemon::priority");
  // Threads inherit the value, so this runs before the daemon starts any of its own.
  if (::setpriority(PRIO_PROCESS, 0, -5) != 0) {
    log.warn("could not raise CPU priority - continuing with default", {kv("error", std::strerror(errno))});
    return;
  }
  log.info("raised CPU priority (HIGH_PRIORITY_CLASS)");
}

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

void log_release_keys() {
  static const Log log("wendro_daemon");
  auto keys = update::trusted_release_keys();
  if (!keys) {
    log.error("release keys are invalid: every update, client artifact and flags.json will be refused",
              {kv("error", keys.error().to_string())});
    return;
  }
  std::vector<std::string> ids;
  for (const auto& key : *keys)
    ids.push_back(fmt::format("{} ({})", key.key_id, key.role == update::KeyRole::current ? "current" : "next"));
  log.info("release signatures: trusted keys", {kv("keys", fmt::format("{}", ids))});
  if (update::trusts_test_release_key())
    log.warn("this build trusts the published release TEST key: it must never ship");
}

}  // namespace wendro::daemon
