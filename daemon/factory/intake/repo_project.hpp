#pragma once
// The factory project of a forge account's repository: found (not removed, the repository's
// letter case aside) or made with default settings, so that issues can be filed for a
// repository nobody set up by hand.

#include <optional>
#include <string_view>

#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/project.hpp"
#include "util/uuid.hpp"

namespace wendro::factory {

// The account when it is one for factory work hosted on this node.
Result<FactoryEngine::ForgeAccount> hosted_factory_account(const FactoryEngine& engine, const Uuid& account_id);

// The project (not removed) whose forge source is the account and the repository; none.
Result<std::optional<FactoryProject>> factory_projects(const FactoryEngine& engine, const Uuid& account_id, std::string_view repo);

// Stores the project and publishes it; on its first save its Main board (the project's id) too.
Result<FactoryProject> store_factory_project(const FactoryEngine& engine, FactoryProject project);

// The repository's project, made now when it has none (autonomy `auto` when asked, else
// `manual`); a project found keeps its own settings.
Result<FactoryProject> ensure_repo_project(const FactoryEngine& engine, const Uuid& account_id, std::string_view repo, bool auto_autonomy);

}  // namespace wendro::factory
