#pragma once
// An organisation's company as the daemon reads it from its company repository's default
// branch (so an employee can never change who works or what they may do): the roster, the
// role prompts it names and the organisation's rules, cached per account for up to ten
// minutes. A read that fails keeps the last good roster, role prompts and rules text beside the
// failure. Also the starter files a new organisation company begins with.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/company/state.hpp"
#include "daemon/factory/engine/engine.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::factory {

inline constexpr std::int64_t kRosterFreshSeconds = 599;
inline constexpr std::string_view kStarterLeadRole = "roles/company/lead.md";

struct CompanyFile {
  std::string path;
  std::string text;
  bool operator==(const CompanyFile&) const = default;
};
// The roster with one lead working on `repos` (short names), then the lead's role prompt.
std::vector<CompanyFile> company_starter_files(std::string_view org, const std::vector<std::string>& repos);

// An organisation's rules text judged as one rules layer (another layer may give `check`).
Result<void> validate_org_rules(std::string_view text);
struct OrgRules {
  std::optional<std::string> text;
  std::optional<std::string> error;  // ".wendro/company/factory.toml: {why}" when it does not load
};
OrgRules org_rules_text(const std::optional<std::string>& text);

// The account's company, read afresh when `refresh` is set or the cached record is older than
// 599 whole seconds; none when the account is not a GitHub factory account hosted here with an
// organisation (not reported).
boost::asio::awaitable<std::optional<CompanyConfig>> load_roster(const FactoryEngine& engine, Uuid account_id, bool refresh);

// The accounts whose company record is cached for this engine.
std::vector<Uuid> cached_org_companies(const FactoryEngine& engine);

// The last record loaded for the account ("company roster lock" held only for the copy).
std::optional<CompanyConfig> cached_org_roster(const FactoryEngine& engine, const Uuid& account_id);

}  // namespace wendro::factory
