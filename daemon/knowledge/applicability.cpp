/*
 * Tests the two limits of a record apart from each other and joins the results, so neither can
 * make up for the other.
 */
#include "daemon/knowledge/applicability.hpp"

#include <algorithm>

#include "util/text/ascii.hpp"

namespace wendro::knowledge {

bool applicability_matches(const AgentApplicability& applies_to, const std::optional<Uuid>& node,
                           const std::optional<std::string_view>& user) {
  const auto& nodes = applies_to.nodes;
  bool node_ok = nodes.empty() || (node && std::find(nodes.begin(), nodes.end(), *node) != nodes.end());
  const auto& users = applies_to.users;
  // With users {"Anna"}, "ANNA" passes, "bob" fails and an absent user passes.
  bool user_ok = users.empty() || !user || std::any_of(users.begin(), users.end(), [&](const std::string& u) {
                   return text::iequals_ascii(u, *user);
                 });
  return node_ok && user_ok;
}

}  // namespace wendro::knowledge
