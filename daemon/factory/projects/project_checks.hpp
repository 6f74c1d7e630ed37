#pragma once
// The checks a factory project passes before it is stored (normalising some of its members on
// the way), a client's patch applied, the records of new projects, and whether a project's
// agents run as a regular account rather than a factory user.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/factory/project.hpp"
#include "protocol/github/account.hpp"
#include "util/error.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro::factory {

inline constexpr std::size_t kMaxProjectNameChars = 120;
inline constexpr std::size_t kMaxProjectRulesBytes = 65536;

// Whether an OS account of this name exists on the project's runner node.
using AccountExists = std::function<bool(std::string_view)>;

// 1 to 200 bytes of ASCII letters, digits, "-", ".", "/" and "_"; not starting with ".", "-" or
// "/", not ending with "." or "/", without "..".
bool is_plain_git_name(std::string_view name);

// The account owner-step scripts run as: none when blank; never root.
Result<std::optional<std::string>> check_ops_user(const std::optional<std::string>& ops_user);

// Changes `project` in place (trimmed name, emptied texts, runner node, default factory user,
// the stored record's stamps); the first failing check is the error.
Result<void> check_project(FactoryProject& project, const FactoryProject* stored, const AccountExists& exists);

// The project's owner-step account on its runner node: not the superuser, and present there
// unless it and the runner node are as stored. Nothing is checked without one or for a removed
// project.
Result<void> check_ops_user_on_node(const FactoryProject& project, const FactoryProject* stored, const AccountExists& is_superuser,
                                    const AccountExists& exists);

// The run-as account exists on the runner node (called where the runner node is this node).
Result<void> check_runner_account(const FactoryProject& project, const FactoryProject* stored, const AccountExists& exists);

FactoryProject patch_project(const FactoryProject& project, const FactoryProjectPatch& patch, Timestamp now);
FactoryProject new_forge_project(const Uuid& account_id, std::string_view repo, const Uuid& runner_node, Timestamp now);
FactoryProject project_from_proposal(const FactoryProject& proposer, std::string_view repo, const Uuid& id, Timestamp now);

// A fork pull request of `repo` can be made with this account: a GitHub account (none for an
// account of another forge) with an organisation or user to fork into that does not own `repo`.
Result<void> resolve_fork_target(const GithubAccountConfig* github, std::string_view repo);

bool runs_as_regular_account(const FactoryProject& project, const AccountExists& exists);

}  // namespace wendro::factory
