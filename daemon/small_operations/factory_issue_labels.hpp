#pragma once
// What the factory reads of a GitHub issue comment, and the labels by which it marks the board
// column of an issue it mirrors: the marker "wendro-factory" and one "wendro: <column>" label.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/factory/enums.hpp"
#include "util/json/value.hpp"
#include "util/timestamp.hpp"

namespace wendro::daemon::small_operations {

struct IssueComment {
  std::uint64_t issue_number = 0;
  std::uint64_t id = 0;
  std::string author_login;
  bool author_is_bot = false;
  std::string author_association;  // empty when GitHub sent none
  std::string body;
  Timestamp created_at;
};

// One comment as GitHub's REST interface returns it; none when a piece it needs is missing or
// malformed (the issue number comes from the last part of "issue_url").
std::optional<IssueComment> read_issue_comment(const json::Value& comment);

// "backlog", "ready", "in progress", "review", "done", "blocked".
std::string_view factory_column_label_text(FactoryColumn column);

// The issue carries the marker and exactly one column label, that of `column` (ASCII case
// ignored).
bool has_factory_column_labels(const std::vector<std::string>& labels, FactoryColumn column);
// The labels that are not the factory's, in order, then the marker and the column's label.
std::vector<std::string> factory_column_labels(const std::vector<std::string>& labels, FactoryColumn column);

// The first of an issue's labels that is not the factory's, trimmed and cut to 50 characters
// (a label left empty is passed over); none when no label is left.
std::optional<std::string> first_card_label(const std::vector<std::string>& labels);

}  // namespace wendro::daemon::small_operations
