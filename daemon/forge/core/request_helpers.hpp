#pragma once
// Checks and encodings every forge caller shares before a text goes into an API path: names of
// GitHub repositories and GitLab projects and groups, percent-encoding, GitLab base addresses
// and paging, the limits on message texts, and the identity of a stored GitHub credential.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/github/actions.hpp"
#include "protocol/github/credential.hpp"
#include "util/error.hpp"
#include "util/http/http_client.hpp"

namespace wendro::forge {

inline constexpr std::size_t kMessageTextLimit = 65536;  // bytes

bool is_valid_repo_slug(std::string_view text);            // "owner/name"
bool is_valid_gitlab_project_path(std::string_view text);  // two or more segments
bool is_valid_gitlab_group_path(std::string_view text);    // one or more segments
Result<std::string> gitlab_project_path_encoded(std::string_view text);
Result<std::string> gitlab_group_path_encoded(std::string_view text);
// Every byte but A-Z a-z 0-9 "-" "." "_" "~" as "%XX".
std::string percent_encode_into(std::string_view text);
// `text` + ("&" when it holds a "?", else "?") + `param`.
std::string with_query_param(std::string_view text, std::string_view param);
// The page number of "x-next-page"; none when absent, empty or malformed.
std::optional<std::uint32_t> gitlab_next_page(const std::vector<http::Header>& headers);
// https (http only for a loopback host), no credentials, query or fragment, no trailing "/"
// or "/api/v4".
Result<std::string> normalize_gitlab_base_url(std::string_view text);
Result<void> check_message_text(std::string_view text, bool required);
Result<void> check_pull_action_text(const GithubPullAction& action);
std::string github_credential_key(const GithubToken& token);
bool looks_like_commit_sha(std::string_view text);
bool is_not_a_git_repository_message(std::string_view text);

// The first `count` characters of a UTF-8 text (bytes of a broken sequence count one each).
std::string first_chars(std::string_view text, std::size_t count);

}  // namespace wendro::forge
