/*
 * Turns the JSON of GitHub project queries into projects, board items and status fields, and
 * interprets ids and scope errors for the same calls. Small lookups that give nothing for missing
 * or mistyped members carry the parsing, so an incomplete node is dropped instead of failing the
 * page around it. GraphQL connections are unpacked in one place into their nodes and a next-page
 * flag, which the project and item readers build on. No state is kept between calls.
 */
#include "daemon/forge/github/api/project_readers.hpp"

#include <algorithm>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "util/text/ascii.hpp"
#include "util/text/case_map.hpp"

namespace wendro::forge {
namespace {

// Applies separately to an item's assignees and to its labels.
constexpr std::size_t kItemListCap = 10;

const json::Value* member(const json::Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

std::optional<std::string> text_of(const json::Value& v, std::string_view key) {
  const json::Value* m = member(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->as_string();
}

// Follows two keys and gives null as soon as either step is missing or is not an object.
const json::Value* at(const json::Value& v, std::string_view a, std::string_view b) {
  const json::Value* first = member(v, a);
  return first ? member(*first, b) : nullptr;
}

std::optional<std::string> text_at(const json::Value& v, std::string_view a, std::string_view b) {
  const json::Value* m = at(v, a, b);
  if (!m || !m->is_string()) return std::nullopt;
  return m->as_string();
}

// The limit counts names kept, not nodes seen: a node without the key is passed over and does not
// use up one of the ten places.
std::vector<std::string> names_of(const json::Value& content, std::string_view list, std::string_view key) {
  std::vector<std::string> out;
  const json::Value* connection = member(content, list);
  if (!connection) return out;
  for (const auto& n : connection_nodes(*connection)) {
    if (out.size() == kItemListCap) break;
    if (auto t = text_of(n, key)) out.push_back(std::move(*t));
  }
  return out;
}

}  // namespace

// Null means there is no nodes array at all, which a caller can tell apart from an array that is
// empty. The pointer refers into the connection and lives no longer than it does.
const json::Array* connection_node_array(const json::Value& connection) {
  const json::Value* nodes = member(connection, "nodes");
  return nodes && nodes->is_array() ? &nodes->as_array() : nullptr;
}

// The static empty array gives the returned reference something lasting to point to when there are
// no nodes.
const json::Array& connection_nodes(const json::Value& connection) {
  static const json::Array none;
  const json::Array* nodes = connection_node_array(connection);
  return nodes ? *nodes : none;
}

// Anything but a true flag reads as the last page, so a malformed reply cannot keep a paging loop
// running.
bool has_next_page(const json::Value& connection) {
  const json::Value* more = at(connection, "pageInfo", "hasNextPage");
  return more && more->is_bool() && more->as_bool();
}

// Id, title and an unsigned number are required; without them the node is dropped. Owner and
// address fall back to empty strings, and closed to false.
std::optional<GithubProject> read_github_project_node(const json::Value& node) {
  auto id = text_of(node, "id");
  auto title = text_of(node, "title");
  const json::Value* number = member(node, "number");
  if (!id || !title || !number || !number->is_unsigned()) return std::nullopt;
  GithubProject p;
  p.id = std::move(*id);
  p.owner = text_at(node, "owner", "login").value_or("");
  p.number = number->as_unsigned();
  p.title = std::move(*title);
  const json::Value* closed = member(node, "closed");
  p.closed = closed && closed->is_bool() && closed->as_bool();
  p.url = text_of(node, "url").value_or("");
  return p;
}

std::vector<GithubProject> read_github_project_nodes(const json::Array* nodes) {
  std::vector<GithubProject> out;
  if (!nodes) return out;
  for (const auto& n : *nodes)
    if (auto p = read_github_project_node(n)) out.push_back(std::move(*p));
  return out;
}

std::vector<std::string> read_github_node_logins(const json::Array* nodes) {
  std::vector<std::string> out;
  if (!nodes) return out;
  for (const auto& n : *nodes)
    if (auto login = text_of(n, "login")) out.push_back(std::move(*login));
  return out;
}

// Unreadable projects are left out of the list, so its length says nothing about whether more
// pages follow; the flag does.
std::pair<std::vector<GithubProject>, bool> read_projects_page(const json::Value& connection) {
  return {read_github_project_nodes(connection_node_array(connection)), has_next_page(connection)};
}

// Removes repeated ids first, keeping the earliest, then orders by closed, owner and title. False
// sorts before true, so open projects lead. Owner and title are compared in lower case, which puts
// "alpha" before "Beta", and the stable sort leaves equal entries in their incoming order.
std::vector<GithubProject> sort_projects(std::vector<GithubProject> projects) {
  std::set<std::string> seen;
  std::erase_if(projects, [&](const GithubProject& p) { return !seen.insert(p.id).second; });
  std::stable_sort(projects.begin(), projects.end(), [](const GithubProject& a, const GithubProject& b) {
    return std::make_tuple(a.closed, text::unicode_lower(a.owner), text::unicode_lower(a.title)) <
           std::make_tuple(b.closed, text::unicode_lower(b.owner), text::unicode_lower(b.title));
  });
  return projects;
}

// Gives nothing for archived items, unknown or missing types, absent content, and items without an
// id or title. Those checks come before the optional fields, which merely stay unset when they
// cannot be read.
std::optional<GithubProjectItem> read_project_item(const json::Value& node) {
  if (const json::Value* archived = member(node, "isArchived"); archived && archived->is_bool() && archived->as_bool())
    return std::nullopt;
  const auto type = text_of(node, "type");
  GithubProjectItem item;
  if (type == "ISSUE")
    item.kind = GithubProjectItemKind::Issue;
  else if (type == "PULL_REQUEST")
    item.kind = GithubProjectItemKind::PullRequest;
  else if (type == "DRAFT_ISSUE")
    item.kind = GithubProjectItemKind::DraftIssue;
  else
    return std::nullopt;
  // The item node and its content are separate objects: id, type and status come from the node,
  // while title, state and people come from the content.
  const json::Value* content = member(node, "content");
  if (!content || content->is_null()) return std::nullopt;
  auto id = text_of(node, "id");
  auto title = text_of(*content, "title");
  if (!id || !title) return std::nullopt;
  item.id = std::move(*id);
  item.title = std::move(*title);
  // A draft issue belongs to no repository and has no state. For the others the query has to
  // deliver the state under the key issueState or pullState; "OPEN" is stored as "open".
  if (item.kind != GithubProjectItemKind::DraftIssue) {
    item.repo = text_at(*content, "repository", "nameWithOwner");
    auto state = text_of(*content, item.kind == GithubProjectItemKind::Issue ? "issueState" : "pullState");
    if (state) item.state = text::ascii_lower(*state);
  }
  if (const json::Value* number = member(*content, "number"); number && number->is_unsigned()) item.number = number->as_unsigned();
  // When the member is present, anything but true gives false; when it is absent, the field keeps
  // its default.
  if (const json::Value* draft = member(*content, "isDraft")) item.draft = draft->is_bool() && draft->as_bool();
  if (const json::Value* assignees = member(*content, "assignees")) {
    item.assignees = read_github_node_logins(connection_node_array(*assignees));
    if (item.assignees.size() > kItemListCap) item.assignees.resize(kItemListCap);
  }
  item.labels = names_of(*content, "labels", "name");
  item.url = text_of(*content, "url");
  // This is the id of the chosen status option, not its name; the name has to be found among the
  // options of the status field.
  item.status = text_at(node, "fieldValueByName", "optionId");
  return item;
}

std::vector<GithubProjectItem> read_project_items(const json::Value* connection) {
  std::vector<GithubProjectItem> out;
  if (!connection) return out;
  for (const auto& n : connection_nodes(*connection))
    if (auto item = read_project_item(n)) out.push_back(std::move(*item));
  return out;
}

// Gives nothing when the project has no such field or the field has no id. A field without an
// options array is still returned, with an empty list. Options lacking an id or a name are
// skipped, while a missing color is allowed.
std::optional<StatusField> read_status_field(const json::Value& project_node) {
  const json::Value* field = member(project_node, "field");
  if (!field || field->is_null()) return std::nullopt;
  auto id = text_of(*field, "id");
  if (!id) return std::nullopt;
  StatusField out{std::move(*id), {}};
  if (const json::Value* options = member(*field, "options"); options && options->is_array())
    for (const auto& o : options->as_array()) {
      auto oid = text_of(o, "id");
      auto name = text_of(o, "name");
      if (!oid || !name) continue;
      out.options.push_back(GithubProjectStatusOption{std::move(*oid), std::move(*name), text_of(o, "color")});
    }
  return out;
}

// Accepts 1 to kGraphqlIdMax characters from letters, digits, "-", "_" and "="; an empty or longer
// value is refused. `kind` only names the sort of id in the message.
Result<void> check_graphql_id(std::string_view value, std::string_view kind) {
  const bool ok = !value.empty() && value.size() <= kGraphqlIdMax && std::all_of(value.begin(), value.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '=';
  });
  if (!ok) return fail(fmt::format("'{}' is not a GitHub {} id", value, kind));
  return {};
}

// Gives nothing unless the error is a GraphQL one of type INSUFFICIENT_SCOPES, so a result also
// tells the caller what kind of failure it was. The first listed scope is taken from the message:
// "following scopes: ['read:project', 'project']" gives read:project.
std::optional<std::string> missing_scope(const ForgeError& e, std::string_view fallback) {
  const auto* g = e.as<GithubGraphqlError>();
  if (!g || g->error_type != std::optional<std::string>("INSUFFICIENT_SCOPES")) return std::nullopt;
  constexpr std::string_view marker = "following scopes: [";
  auto found = g->message.find(marker);
  // The wording belongs to GitHub and the message may have been shortened, so a missing marker
  // yields the fallback scope.
  if (found == std::string::npos) return std::string(fallback);
  std::string_view rest = std::string_view(g->message).substr(found + marker.size());
  // If the closing bracket or the comma is missing, find returns npos and substr keeps the rest.
  // Blanks are trimmed before the quotes, which are only recognised at the very ends.
  rest = rest.substr(0, rest.find(']'));
  rest = rest.substr(0, rest.find(','));
  rest = text::trim_space(rest);
  while (!rest.empty() && (rest.front() == '\'' || rest.front() == '"')) rest.remove_prefix(1);
  while (!rest.empty() && (rest.back() == '\'' || rest.back() == '"')) rest.remove_suffix(1);
  return rest.empty() ? std::string(fallback) : std::string(rest);
}

}  // namespace wendro::forge
