/*
 * Hands out one lasting log per target; map nodes never move, so returned references stay valid.
 */
#include "daemon/db/engine/log.hpp"

#include <map>
#include <mutex>
#include <string_view>

namespace wendro::db {

const daemon::Log& logger(const char* target) {
  static std::mutex mutex;
  // Keys only view the caller's text, which must therefore outlive the map.
  static std::map<std::string_view, daemon::Log, std::less<>> logs;
  std::lock_guard lock(mutex);
  auto it = logs.find(target);
  if (it == logs.end()) it = logs.emplace(target, daemon::Log(target)).first;
  return it->second;
}

}  // namespace wendro::db
