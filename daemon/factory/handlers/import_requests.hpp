#pragma once
// Forge issues filed as cards on a board linked to their repository: the request's limits and
// the board's link are checked here; the issues are listed through the link's GitHub account,
// which the factory does not reach on this node yet.

#include <string>

#include "daemon/factory/engine/engine.hpp"
#include "protocol/client_message/factory/factory_company.hpp"

namespace wendro::factory {

inline constexpr std::size_t kMaxImportedIssues = 200;

Result<std::string> import_issues_request(const FactoryEngine& engine, const client_message::ImportFactoryIssues& request);

}  // namespace wendro::factory
