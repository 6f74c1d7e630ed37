#include "daemon/session/identity/default_session_user.hpp"

#include <algorithm>
#include <set>

#include "daemon/core/logging.hpp"
#include "util/platform/programs/run_as.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon {

AccountCheck system_account_check() {
  std::set<std::string> names;
  for (const auto& name : platform::account_names()) names.insert(text::ascii_lower(name));
  return [names = std::move(names)](std::string_view user) { return names.contains(text::ascii_lower(user)); };
}

std::optional<std::string> derive_default_session_user(const std::map<std::string, db::ProjectRow>& projects,
                                                       const std::optional<std::string>& node_id,
                                                       const AccountCheck& is_account) {
  std::map<std::string, std::size_t> votes;  // ordered: the first of equal counts is the smallest
  for (const auto& [id, project] : projects) {
    if (project.node_id && (!node_id || *project.node_id != *node_id)) continue;
    auto user = node_id ? project.run_as_users.find(*node_id) : project.run_as_users.end();
    if (user == project.run_as_users.end()) user = project.run_as_users.find("*");
    if (user == project.run_as_users.end() || !is_account(user->second)) continue;
    ++votes[user->second];
  }
  std::optional<std::string> best;
  std::size_t most = 0;
  for (const auto& [user, count] : votes)
    if (count > most) {
      most = count;
      best = user;
    }
  return best;
}

std::optional<std::string> settle_default_session_user(const std::optional<std::string>& configured,
                                                       const std::map<std::string, db::ProjectRow>& projects,
                                                       const std::optional<std::string>& node_id,
                                                       const AccountCheck& is_account) {
  if (configured) return configured;
  auto derived = derive_default_session_user(projects, node_id, is_account);
  // Said aloud: the projects may have been written by programs inside sessions, so the owner
  // must be able to see which account plain sessions now run as (get_cluster_config shows it too).
  static const Log log("wendro_daemon::session::default_session_user");
  if (derived)
    log.warn("no default_session_user is configured: sessions that name no account run as the account most "
             "projects name; set default_session_user to choose it",
             {log::kv("user", *derived), log::kv("projects", projects.size())});
  return derived;
}

}  // namespace wendro::daemon
