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

// One node of a projects connection: nothing without a text "id" and "title" and a
// non-negative integer "number".
std::optional<GithubProject> read_github_project_node(const json::Value& node);
// The projects of a "nodes" array, in order; nothing for no array. Refused and null nodes are
// passed over.
std::vector<GithubProject> read_github_project_nodes(const json::Array* nodes);
// The text "login" of each node of a "nodes" array (organisations, assignees), in order;
// nothing for no array. Null nodes and nodes without a text login are passed over.
std::vector<std::string> read_github_node_logins(const json::Array* nodes);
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
// A connection's "nodes" when it is an array, else none.
const json::Array* connection_node_array(const json::Value& connection);
const json::Array& connection_nodes(const json::Value& connection);
bool has_next_page(const json::Value& connection);
// "'{value}' is not a GitHub {kind} id" unless 1 to 256 bytes of letters, digits, "-", "_", "=".
Result<void> check_graphql_id(std::string_view value, std::string_view kind);
// The scope an INSUFFICIENT_SCOPES GraphQL error asks for (the first one it lists, else the
// fallback); none for any other error.
std::optional<std::string> missing_scope(const ForgeError& error, std::string_view fallback);

}  // namespace wendro::forge
