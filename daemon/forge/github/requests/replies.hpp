#pragma once
// Which GitHub account a request names, and the reply a failed GitHub request gets: an action
// answers its own result with `ok` false (so `request_id` still matches), the project reads
// and the item move their project replies, everything else `github_error`.

#include <optional>
#include <string>

#include "daemon/forge/core/error.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/uuid.hpp"

namespace wendro::forge {

// None for `list_github_accounts`, `get_project_repos`, `create_pull_worktree` and kinds
// outside the GitHub family; `copy_github_app` yields its target.
std::optional<Uuid> github_request_account(const ClientMessage& request);

ServerMessage github_error_reply(const ClientMessage& request, std::string message,
                                 std::optional<std::string> missing_scope = std::nullopt);

// The same from the failure itself: its whole context chain, and for the project requests the
// token scope GitHub said is missing ("read:project" for the reads, "project" for the move,
// when its message names none).
ServerMessage github_failure_reply(const ClientMessage& request, const ForgeError& error);

}  // namespace wendro::forge
