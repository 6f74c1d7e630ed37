#pragma once
// New feedback on a pull request as dated text entries: the reviews, line comments and
// conversation comments the REST API lists, each kept when it is newer than the last pass's
// cursor and not by the login to skip, as "<author>: <text>".

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json/value.hpp"
#include "util/timestamp.hpp"

namespace wendro::forge {

struct FeedbackEntry {
  Timestamp at;
  std::string text;
};

using FeedbackRenderer = std::function<std::string(const json::Value& element)>;

// Appends one entry per element of `list` (not an array: none) whose `time_member` is an
// RFC 3339 time after `cursor`, whose author ("/user/login") is not `skip_login` (ASCII case
// ignored) and whose rendered text is not blank.
void collect_new_forge_comments(const json::Value& list, std::string_view time_member,
                                const std::optional<std::string>& skip_login, const std::optional<Timestamp>& cursor,
                                std::vector<FeedbackEntry>& out, const FeedbackRenderer& render);

// The element's "body", trimmed; empty when absent or not text.
std::string render_comment_body(const json::Value& element);
// "<path>[:<line>]: <body>": the path "?" when absent; the line from "line", else
// "original_line", with no suffix when the one chosen is not an unsigned number.
std::string render_review_comment(const json::Value& element);

}  // namespace wendro::forge
