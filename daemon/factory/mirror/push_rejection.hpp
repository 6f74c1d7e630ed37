#pragma once
// What a failed `git push` of a run's branch says went wrong, in words the owner can act on:
// a token without the workflow scope, a branch the remote refused (a passing fault such as a
// lock or a server error gives no diagnosis, so the push is simply tried again), an account
// without write access, a refused or unknown token, a repository the account cannot see.

#include <optional>
#include <string>
#include <string_view>

namespace wendro::factory {

// The first line that, trimmed and ASCII-lower-cased, contains `lower_pattern`: trimmed as
// written, cut to 300 characters.
std::optional<std::string> find_output_line(std::string_view output, std::string_view lower_pattern);

std::optional<std::string> diagnose_push_rejection(std::string_view output);

// git said the remote branch it was asked for does not exist.
bool remote_ref_missing(std::string_view output);

}  // namespace wendro::factory
