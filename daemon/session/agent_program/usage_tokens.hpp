#pragma once
// Token counts of the agents' usage lines.

#include <cstdint>
#include <optional>
#include <string_view>

#include "util/json/value.hpp"

namespace wendro::daemon::session {

// The count `name` ("read" or "write") under "cache" of a usage line's "tokens" object; 0 when
// either is missing, "cache" is no object, or the count is not an unsigned integer (a fraction
// or a negative number counts nothing).
std::uint64_t cached_token_count(const json::Value& tokens, std::string_view name);

// The largest "contextWindow" among the entries of a result line's "modelUsage" object that
// carry one as an unsigned integer; none when no entry does.
std::optional<std::uint64_t> max_context_window(const json::Value& model_usage);

}  // namespace wendro::daemon::session
