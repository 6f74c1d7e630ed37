#pragma once
// GitHub projects, and one project opened as a board: its status columns and its items.
// Identifiers of projects, items, fields and options are GitHub's node ids, held as text.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"
#include "util/uuid.hpp"

namespace wendro {

enum class GithubProjectItemKind : std::uint8_t { Issue, PullRequest, DraftIssue };
REC_DECLARE(GithubProjectItemKind)

struct GithubProject {
  std::string id;
  std::string owner;
  std::uint64_t number = 0;
  std::string title;
  bool closed = false;
  std::string url;
};
REC_DECLARE(GithubProject)

struct GithubProjectStatusOption {
  std::string id;
  std::string name;  // the column title
  std::optional<std::string> color;
};
REC_DECLARE(GithubProjectStatusOption)

struct GithubProjectItem {
  std::string id;
  GithubProjectItemKind kind{};
  std::string title;
  std::optional<std::string> repo;  // none for a draft issue
  std::optional<std::uint64_t> number;
  std::optional<std::string> state;
  bool draft = false;
  std::vector<std::string> assignees;
  std::vector<std::string> labels;
  std::optional<std::string> url;
  std::optional<std::string> status;  // the id of the item's status option
};
REC_DECLARE(GithubProjectItem)

struct GithubProjectBoard {
  Uuid account_id;
  GithubProject project;
  std::optional<std::string> status_field_id;  // none: the board is read-only
  std::vector<GithubProjectStatusOption> options;
  std::vector<GithubProjectItem> items;
  bool truncated = false;
};
REC_DECLARE(GithubProjectBoard)

}  // namespace wendro
