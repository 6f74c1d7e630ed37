#pragma once
// Two reads several GitHub requests share: the check runs of one commit (built from the jobs
// of its Actions runs when GitHub refuses the check-runs list with 403), and a list GitHub may
// refuse, which then reads as none (a rejected token and a rate limit still fail). Both block.

#include <optional>
#include <string_view>

#include "daemon/forge/github/api/client.hpp"

namespace wendro::forge {

// A value shaped like GitHub's check-runs page (first page only).
ForgeResult<json::Value> read_commit_checks(GithubClient& client, std::string_view repo, std::string_view ref);
ForgeResult<std::optional<json::Value>> read_optional_list(GithubClient& client, std::string_view path);

// Exactly 40 characters of 0-9, a-f, A-F.
bool is_hex40(std::string_view ref);

}  // namespace wendro::forge
