#pragma once
// GitHub's GraphQL answers about project boards read into the shared records: projects, the
// items of a board and its Status field. Lenient: a node that lacks what a record needs is
// left out. Also the check of a node id before it goes into a query, and the token scope an
// insufficient-scopes error names.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/forge/core/error.hpp"
#include "protocol/github/project_board.hpp"
#include "util/json/value.hpp"

namespace wendro::forge {

inline constexpr std::size_t kGraphqlIdMax = 256;

std::optional<GithubProject> read_project(const json::Value& node);
// The projects of a connection's "nodes" and its "/pageInfo/hasNextPage".
std::pair<std::vector<GithubProject>, bool> read_projects_page(const json::Value& connection);
// Repeated ids dropped (the first stays), then open before closed, by owner, by title (both
// lower-cased), stable.
std::vector<GithubProject> sort_projects(std::vector<GithubProject> projects);
std::optional<GithubProjectItem> read_project_item(const json::Value& node);
std::vector<GithubProjectItem> read_project_items(const json::Value* connection);
struct StatusField {
  std::string id;
  std::vector<GithubProjectStatusOption> options;
};
std::optional<StatusField> read_status_field(const json::Value& project_node);
const json::Array& connection_nodes(const json::Value& connection);
bool has_next_page(const json::Value& connection);
// "'{value}' is not a GitHub {kind} id" unless 1 to 256 bytes of letters, digits, "-", "_", "=".
Result<void> check_graphql_id(std::string_view value, std::string_view kind);
// The scope an INSUFFICIENT_SCOPES GraphQL error asks for (the first one it lists, else the
// fallback); none for any other error.
std::optional<std::string> missing_scope(const ForgeError& error, std::string_view fallback);

}  // namespace wendro::forge
