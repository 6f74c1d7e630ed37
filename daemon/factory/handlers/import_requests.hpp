#pragma once
// Forge issues filed as cards on a board linked to their repository: the request's limits and
// the board's link are checked, the repository's open issues listed through the link's GitHub
// account, and those asked for that have no card on the board yet filed and linked to the
// issues they wait on.

#include <functional>
#include <string>
#include <vector>

#include "daemon/factory/cards/issue_cards.hpp"
#include "daemon/factory/cards/issue_links.hpp"
#include "daemon/factory/engine/engine.hpp"
#include "protocol/client_message/factory/factory_company.hpp"

namespace wendro::factory {

inline constexpr std::size_t kMaxImportedIssues = 200;

// The open issues of an "owner/name" repository as a GitHub account lists them, newest first
// (blocking); its failures are the import's answer.
using OpenIssueLister = std::function<Result<std::vector<ListedIssue>>(const Uuid& account_id, const std::string& repo)>;

// "Imported N issues", with how many were already on the board and how many are not open; the
// new cards then wait on the issues they depend on.
Result<std::string> import_board_issues(const FactoryEngine& engine, const OpenIssueLister& list_open_issues,
                                          const IssueDependencyReader& read_dependencies,
                                          const client_message::ImportFactoryIssues& request);

}  // namespace wendro::factory
