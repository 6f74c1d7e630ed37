#pragma once
// Who an organisation's employees are on this node: the company's GitHub factory account and
// the OS account their agents run as, which must exist here before any turn starts.

#include <optional>
#include <string>

#include "protocol/github/account.hpp"
#include "util/error.hpp"
#include "util/platform/os_users.hpp"

namespace wendro::factory {

inline constexpr std::string_view kDefaultCompanyUser = "wendro-factory";

struct CompanyIdentity {
  GithubAccountConfig account;
  std::string os_user;  // as the node lists it
};

// The account's `company_run_as`, else "wendro-factory"; a name that is not a factory user's
// is refused.
Result<std::string> company_runtime_user(const GithubAccountConfig& account);

// "the company needs a GitHub factory account" without one; "create the OS user '{}' on this
// node" when the run-as account is missing (names compared without ASCII case).
Result<CompanyIdentity> company_factory_identity(const std::optional<GithubAccountConfig>& account, const platform::OsUsers& users);

}  // namespace wendro::factory
