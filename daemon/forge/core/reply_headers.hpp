#pragma once
// Readers of the reply headers the forges' wait and paging rules look at.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "protocol/github/account.hpp"
#include "util/http/http_client.hpp"
#include "util/timestamp.hpp"

namespace wendro::forge {

using Headers = std::vector<http::Header>;

// The first value of a header, by name in any case.
const std::string* find_header(const Headers& headers, std::string_view name);
// Bytes 32 to 126 or tab.
bool is_visible_ascii(std::string_view value);
// Trimmed, decimal digits with one optional leading "+", fitting in 64 bits.
std::optional<std::uint64_t> parse_u64_text(std::string_view text);
// The header's value by parse_u64_text when it is visible ASCII; none otherwise.
std::optional<std::uint64_t> read_header_number(const Headers& headers, std::string_view name);
// The three "x-ratelimit-*" headers; none unless all three read.
std::optional<GithubRateLimit> read_rate_limit_headers(const Headers& headers);
// A "retry-after" value: a number of seconds, or an HTTP date as the whole seconds from `now`
// until it (0 once passed).
std::optional<std::uint64_t> parse_retry_after(std::string_view value, Timestamp now);
// An RFC 2822 date ("Sun, 06 Nov 1994 08:49:37 GMT"), as seconds since the epoch.
std::optional<std::int64_t> parse_rfc2822_date(std::string_view text);

}  // namespace wendro::forge
