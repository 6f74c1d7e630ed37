/*
 * Hands out spdlog loggers by target name: each is built on first use from the default logger's
 * sinks and level, then found in spdlog's registry from then on.
 */
#include "daemon/db/log.hpp"

#include <spdlog/spdlog.h>

namespace wendro::db {

std::shared_ptr<spdlog::logger> logger(const char* target) {
  if (auto l = spdlog::get(target)) return l;
  auto def = spdlog::default_logger();
  auto l = std::make_shared<spdlog::logger>(target, def->sinks().begin(), def->sinks().end());
  l->set_level(def->level());
  try {
    spdlog::register_logger(l);
  } catch (const spdlog::spdlog_ex&) {
    // Another thread registered it first.
    if (auto existing = spdlog::get(target)) return existing;
  }
  return l;
}

}  // namespace wendro::db
