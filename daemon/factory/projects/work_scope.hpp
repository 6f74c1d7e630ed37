#pragma once
// Which repositories a factory account may work on: those inside the organisation or user
// (GitHub), the group (GitLab) or one of the organisations (Azure DevOps) it works in.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/factory/engine/engine.hpp"
#include "util/error.hpp"

namespace wendro::factory {

// `scope`: the account's organisation or user (GitHub), its group (GitLab), each at most one,
// or its organisations (Azure DevOps). Nothing when the account may work on `repo`, else why not.
Result<void> account_work_scope(FactoryEngine::ForgeAccount::Kind kind, const std::vector<std::string>& scope, std::string_view repo);

// Where the bare mirror of an account's repository lies below the factory's mirrors: the
// forge's folder ("github", "gitlab", "azure-devops"), then the name's parts lower-cased.
Result<std::filesystem::path> mirror_repo_path(FactoryEngine::ForgeAccount::Kind kind, std::string_view repo);

}  // namespace wendro::factory
