/*
 * Works out which OS user a company's agents run as, from the account's setting or the default,
 * then looks that user up on the node and pairs it with the account.
 */
#include "daemon/factory/company/org/identity.hpp"

#include "protocol/factory/factory_names.hpp"

namespace wendro::factory {

Result<std::string> company_runtime_user(const GithubAccountConfig& account) {
  if (!account.company_run_as) return std::string(kDefaultCompanyUser);
  if (!is_factory_user_name(*account.company_run_as))
    return failf("'{}' is not a factory user: the company runs as wendro-factory or wendro-factory-<name>", *account.company_run_as);
  return *account.company_run_as;
}

Result<CompanyIdentity> company_factory_identity(const std::optional<GithubAccountConfig>& account, const platform::OsUsers& users) {
  if (!account) return fail("the company needs a GitHub factory account");
  auto user = company_runtime_user(*account);
  if (!user) return std::unexpected(std::move(user.error()));
  // The lookup ignores ASCII case, so the result keeps the node's own spelling, not the configured
  // one.
  const platform::Account* found = users.find(*user);
  if (!found) return failf("create the OS user '{}' on this node", *user);
  return CompanyIdentity{*account, found->name};
}

}  // namespace wendro::factory
