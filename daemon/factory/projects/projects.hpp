#pragma once
// Saving a factory project as a whole record: checked against this node, its previous version
// and its running cards, stored, and given its Main board the first time (the board whose id is
// the project's id). Folder projects are saved on their folder's node only.

#include <functional>
#include <optional>
#include <string_view>

#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/board.hpp"
#include "protocol/factory/project.hpp"

namespace wendro::factory {

struct ProjectSaveChecks {
  // Whether a name is this node's default session user (the "own account" of folder projects).
  std::function<bool(std::string_view)> is_own_account;
  // Whether an OS account of that name exists on this node.
  std::function<bool(std::string_view)> account_exists;
  // Whether this node lets a folder project work in `path` (an existing folder).
  std::function<Result<void>(std::string_view path)> folder_allowed;
  // The issues a new folder project's Main board shows: its repository's on GitHub, through the
  // first GitHub account whose snapshot lists it (blocking); none when no account sees it.
  std::function<std::optional<FactoryIssueLink>(std::string_view path)> folder_issue_link;
};

Result<FactoryProject> save_project_request(const FactoryEngine& engine, FactoryProject project,
                                            const ProjectSaveChecks& checks);

// The projects this node runs: not removed, not shared in, with this node as their runner (every
// project on a node without an id).
Result<std::vector<FactoryProject>> local_runner_projects(const FactoryEngine& engine);
// Whether this node runs the project, by the same rule.
bool runs_on_this_node(const FactoryEngine& engine, const FactoryProject& project);

// The configured forge account the factory works through; refused when it is for browsing only.
Result<FactoryEngine::ForgeAccount> factory_account(const FactoryEngine& engine, const Uuid& account_id);

// The node that runs the project's work: the folder's node, or the host of its forge account;
// refused for a project shared in from a partner.
Result<Uuid> project_runner_node(const FactoryEngine& engine, const FactoryProject& project);

}  // namespace wendro::factory
