/*
 * Puts a share's account ids in order and rejects the list if the engine does not know one of
 * them.
 */
#include "daemon/factory_share/accounts.hpp"

#include <algorithm>

namespace wendro::factory_share {

Result<std::vector<Uuid>> resolve_share_accounts(const factory::FactoryEngine& engine, std::vector<Uuid> ids) {
  // std::unique drops only neighbouring repeats, so the sort must come first.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (ids.empty()) return ids;
  const auto known = engine.forge_accounts();
  for (const auto& id : ids) {
    const bool found = std::any_of(known.begin(), known.end(), [&](const auto& a) { return a.id == id; });
    if (!found) return failf("{} is not a factory account of this cluster", id.to_string());
  }
  return ids;
}

}  // namespace wendro::factory_share
