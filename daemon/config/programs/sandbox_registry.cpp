/*
 * Keeps the user-to-container table behind a shared lock, so lookups run side by side and wait
 * only while a new table is swapped in.
 */
#include "daemon/config/programs/sandbox_registry.hpp"

#include <mutex>

#include "util/text/ascii.hpp"

namespace wendro::config {

void Sandboxes::set_sandboxes(const std::map<std::string, std::string>& sandboxes) {
  auto copy = sandboxes;  // made before the lock: a lookup waits only for the swap
  std::unique_lock lock(mutex_);
  // `copy` was declared before the lock, so the old table it now holds is freed after the unlock.
  table_.swap(copy);
}

std::optional<std::string> Sandboxes::sandbox_for_user(std::string_view os_user) const {
  if (os_user.empty()) return std::nullopt;
  std::shared_lock lock(mutex_);
  // A scan rather than find(), because the map orders its keys by exact bytes and the match
  // ignores case.
  for (const auto& [user, instance] : table_)
    if (!user.empty() && text::iequals_ascii(user, os_user)) return instance;
  return std::nullopt;
}

const std::shared_ptr<Sandboxes>& process_sandboxes() {
  static const auto registry = std::make_shared<Sandboxes>();
  return registry;
}

}  // namespace wendro::config
