#pragma once
// A new factory project from the JSON arguments of the project-create tool, which
// `wendro factory project add` builds from its options too: the checks in their fixed order
// and wording, the defaults, and the duplicate check against the listed projects. Also the
// JSON summary `project show` prints. Nothing here talks to the daemon.

#include <optional>
#include <variant>
#include <vector>

#include "protocol/client_message/client_message.hpp"
#include "protocol/cluster/cluster_info.hpp"
#include "protocol/factory/project.hpp"
#include "protocol/github/account.hpp"
#include "protocol/project/project.hpp"
#include "util/error.hpp"
#include "util/json/value.hpp"

namespace wendro::client::factory {

// The project to save, with a fresh id; the first failing check's text otherwise.
Result<FactoryProject> build_factory_project(const json::Value& args, const std::vector<FactoryProject>& projects,
                                             const std::vector<GithubAccountConfig>& accounts,
                                             const ClusterInfo& cluster);

// The change of a stored project the update tool's arguments ask for; "name at least one
// setting to change" when they ask for none. `workspaces` resolves a `workspace` argument.
Result<FactoryProjectPatch> build_factory_project_patch(const json::Value& args, const FactoryProject& project,
                                                        const ClusterInfo& cluster, const std::vector<Project>& workspaces);

// A forge project's repository creation asked for with `create_repo`: the prepare step to send
// first, none when not asked; "create_repo needs repo: ..." and "description is for
// create_repo" refuse.
Result<std::optional<FactoryPrepare>> read_create_repo_request(const json::Value& args, const FactoryProject& project);

// The account `key` names: its name in any case, or the start of its id.
Result<const GithubAccountConfig*> resolve_github_account(const std::vector<GithubAccountConfig>& accounts,
                                                          std::string_view key);

// The project as the project tools and `project show` show it.
json::Value factory_project_json(const FactoryProject& project);

// The save that removes the project: a copy marked removed, stamped now.
ClientMessage build_project_removal(const FactoryProject& project, const std::string& request_id);

// What a `workspace` argument asks of a project's workspace link.
struct WorkspaceLinkKept {};
struct WorkspaceUnlinked {};
using WorkspaceArg = std::variant<WorkspaceLinkKept, WorkspaceUnlinked, Uuid>;
// Absent: kept; "": unlinked; else the workspace by id, then by name in any case.
Result<WorkspaceArg> read_workspace_arg(const json::Value& args, const std::vector<Project>& workspaces);

}  // namespace wendro::client::factory
