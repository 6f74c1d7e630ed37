/*
 * Answers two questions about a project request from the arguments alone, reading and changing no
 * stored state.
 */
#include "daemon/project/checks.hpp"

#include <fmt/format.h>

#include "protocol/factory/factory_names.hpp"

namespace wendro::daemon::project {

std::optional<std::string> refuse_factory_run_as_users(const std::map<std::string, std::string>& proposed,
                                                      const std::map<std::string, std::string>* previous) {
  // Compares account names and ignores keys, so an account held under key `a` may move to key `b`.
  auto had = [&](const std::string& account) {
    if (!previous) return false;
    for (const auto& [key, name] : *previous)
      if (name == account) return true;
    return false;
  };
  for (const auto& [key, account] : proposed) {
    if (is_factory_user_name(account) && !had(account))
      return fmt::format(
          "'{}' is a factory user: its checkouts are made by the factory project's + (Start session), not as a "
          "workspace of your own",
          account);
  }
  return std::nullopt;
}

std::optional<Uuid> node_id_or_default(const std::optional<std::string>& requested, const std::optional<Uuid>& fallback) {
  // Text that is not a UUID is treated like a missing id, without an error.
  if (requested)
    if (auto parsed = Uuid::parse(*requested)) return *parsed;
  return fallback;
}

}  // namespace wendro::daemon::project
