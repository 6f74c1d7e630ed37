#pragma once
// The owner's changes to an organisation's company, written into its company repository on
// GitHub as commits on the default branch with the factory account's token, then read back:
// the repository set up with a starter roster, the roster with its role prompts saved, the
// organisation's rules saved or cleared, and the company reloaded.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "protocol/company/company.hpp"
#include "protocol/factory/project.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::factory {

// The short names of the account's live projects in `org` (owner compared without ASCII case,
// the rest kept as written), sorted, exact repeats dropped: the repositories a new lead works on.
std::vector<std::string> company_project_repos(const std::vector<FactoryProject>& projects, const Uuid& account_id, std::string_view org);

// Whether an organisation's company serves the action here (the others need its turns).
bool is_org_file_action(const CompanyAction& action);

// The owner's actions on an organisation's company: `init_repo`, `save_roster`, `save_rules` and
// `reload` in its repository, the others on its state once its record is read; the status text
// or why not.
boost::asio::awaitable<Result<std::string>> handle_org_company_action(std::shared_ptr<FactoryEngine> engine, Uuid account_id,
                                                                      CompanyAction action);

}  // namespace wendro::factory
