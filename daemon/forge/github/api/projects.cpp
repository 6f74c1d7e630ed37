/*
 * Sends GraphQL queries and mutations for GitHub project boards and turns the answers into server
 * messages. Control starts in the three request functions at the end, which run a listing, a board
 * read or an item move with the account's client and wrap its result or error. Those operations
 * send the constant queries below and leave the parsing of nodes to the shared project readers. No
 * state outlives a call except the logger. Ids are checked before a request is sent, and an error
 * keeps its type up to the reply, where a missing token scope is picked out of it.
 */
#include "daemon/forge/github/api/projects.hpp"

#include <fmt/format.h>

#include "daemon/forge/github/poll/poll.hpp"
#include "daemon/forge/github/api/project_readers.hpp"
#include "protocol/server_message/forges.hpp"
#include "util/log/log.hpp"

namespace wendro::forge {

namespace cm = client_message;
namespace sm = server_message;

namespace {

// Built on first use and then shared; a function-local static keeps its construction clear of the
// initialisation order of other globals.
const log::Log& projects_log() {
  static const log::Log log("wendro_daemon::github::projects");
  return log;
}

// Spread as "...P" in the three read queries. It must keep asking for id, number and title,
// because the project reader drops a node that lacks one of them.
constexpr std::string_view kFragment =
    "fragment P on ProjectV2 { id number title closed url owner { ... on User { login } ... on Organization { login } } }";
// Neither connection is paged: what lies past the first 100 is left out, and the two hasNextPage
// flags are what let the listing report that.
constexpr std::string_view kViewerQuery =
    "query { viewer { projectsV2(first: 100) { pageInfo { hasNextPage } nodes { ...P } } organizations(first: 100) { "
    "pageInfo { hasNextPage } nodes { login } } } }";
constexpr std::string_view kOrganizationQuery =
    "query($login: String!) { organization(login: $login) { projectsV2(first: 100) { pageInfo { hasNextPage } nodes { "
    "...P } } } }";
// The aliases issueState and pullState are needed: both types have a "state" field, but of
// different enum types, and GraphQL refuses to merge those under one response name. The project
// and its Status field come back with each page of items, though they are used from the first
// page.
constexpr std::string_view kBoardQuery =
    "query($id: ID!, $after: String) { node(id: $id) { ... on ProjectV2 { ...P field(name: \"Status\") { ... on "
    "ProjectV2SingleSelectField { id options { id name color } } } items(first: 100, after: $after) { pageInfo { "
    "hasNextPage endCursor } nodes { id type isArchived fieldValueByName(name: \"Status\") { ... on "
    "ProjectV2ItemFieldSingleSelectValue { optionId } } content { ... on Issue { number title url issueState: state "
    "repository { nameWithOwner } assignees(first: 10) { nodes { login } } labels(first: 10) { nodes { name } } } ... on "
    "PullRequest { number title url isDraft pullState: state repository { nameWithOwner } assignees(first: 10) { nodes { "
    "login } } labels(first: 10) { nodes { name } } } ... on DraftIssue { title assignees(first: 10) { nodes { login } } "
    "} } } } } } }";
// Sent without the fragment, since GraphQL rejects a document that defines a fragment it does not
// use. The same holds for the clearing mutation.
constexpr std::string_view kSetMutation =
    "mutation($project: ID!, $item: ID!, $field: ID!, $option: String!) { updateProjectV2ItemFieldValue(input: { "
    "projectId: $project, itemId: $item, fieldId: $field, value: { singleSelectOptionId: $option } }) { projectV2Item { "
    "id } } }";
constexpr std::string_view kClearMutation =
    "mutation($project: ID!, $item: ID!, $field: ID!) { clearProjectV2ItemFieldValue(input: { projectId: $project, "
    "itemId: $item, fieldId: $field }) { projectV2Item { id } } }";

// For queries that spread "...P"; the order of operation and fragment does not matter to GraphQL.
std::string with_fragment(std::string_view query) { return std::string(query) + " " + std::string(kFragment); }

// The values are copied, not moved, because the elements of an initializer_list are const.
json::Value object_of(std::initializer_list<std::pair<const char*, json::Value>> list) {
  json::Object out;
  for (const auto& [key, value] : list) out.push_back({key, value});
  return json::Value(std::move(out));
}

// Gives nullptr when the value is not an object, so lookups can be chained through a null or
// wrongly typed answer. The pointer leads into the value and is good as long as that lives.
const json::Value* member(const json::Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

ForgeError plain(std::string text) { return ForgeError(Error(std::move(text))); }

}  // namespace

Result<void> check_github_node_id(std::string_view value, std::string_view label) { return check_graphql_id(value, label); }

std::optional<std::string> missing_scope_of(const ForgeError& error, std::string_view default_scope) {
  return missing_scope(error, default_scope);
}

// Reads the viewer's own projects and organisation logins in one query, then asks once per
// organisation. The bool in the result is true when a connection that was read had more entries
// than its first page.
ForgeResult<std::pair<std::vector<GithubProject>, bool>> list_github_projects(GithubClient& client) {
  auto viewer_data = github_graphql(client, with_fragment(kViewerQuery), json::Value(json::Object{}));
  if (!viewer_data) return forge_fail(std::move(viewer_data.error()));
  const json::Value* viewer = member(*viewer_data, "viewer");
  if (!viewer || viewer->is_null()) return forge_fail(plain("GitHub returned no viewer"));
  std::vector<GithubProject> projects;
  bool truncated = false;
  if (const json::Value* own = member(*viewer, "projectsV2")) {
    auto [list, more] = read_projects_page(*own);
    projects = std::move(list);
    truncated = more;
  }
  std::vector<std::string> orgs;
  if (const json::Value* o = member(*viewer, "organizations")) {
    // More than 100 organisations also makes the listing incomplete, even if the projects of those
    // read fit on one page.
    truncated |= has_next_page(*o);
    orgs = read_github_node_logins(connection_node_array(*o));
  }
  for (const auto& org : orgs) {
    auto data = github_graphql(client, with_fragment(kOrganizationQuery), object_of({{"login", json::Value(org)}}));
    if (!data) {
      // A missing scope ends the whole listing so that the caller can name it to the user. Other
      // errors concern one organisation, so they are logged and the projects found elsewhere are
      // still returned.
      if (missing_scope_of(data.error(), "read:project")) return forge_fail(std::move(data.error()));
      projects_log().warn("skipping an organisation's GitHub projects", {log::kv("org", org), log::kv("error", error_text(data.error()))});
      continue;
    }
    const json::Value* organization = member(*data, "organization");
    const json::Value* connection = organization ? member(*organization, "projectsV2") : nullptr;
    // Also reached when "organization" is null, as a null value has no members.
    if (!connection) continue;
    auto [list, more] = read_projects_page(*connection);
    projects.insert(projects.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    truncated |= more;
  }
  // A project may be listed both by the viewer and by an organisation; the sort drops the repeat
  // by id.
  return std::make_pair(sort_projects(std::move(projects)), truncated);
}

// Follows the item cursor page by page until there is no next page or the cap is reached. An error
// on a later page discards what was read so far.
ForgeResult<GithubProjectBoard> read_github_project_board(GithubClient& client, const std::string& project_id) {
  if (auto ok = check_github_node_id(project_id, "project"); !ok) return forge_fail(ForgeError(std::move(ok.error())));
  GithubProjectBoard board;
  bool have_project = false;
  // Empty for the first request, which sends "after" as null and so starts at the first item.
  std::optional<std::string> cursor;
  for (;;) {
    auto data = github_graphql(client, with_fragment(kBoardQuery),
                               object_of({{"id", json::Value(project_id)}, {"after", cursor ? json::Value(*cursor) : json::Value()}}));
    if (!data) return forge_fail(std::move(data.error()));
    const json::Value* node = member(*data, "node");
    // The query selects fields of a ProjectV2 alone, so an id of another kind of node answers with
    // an object that has no "id".
    if (!node || node->is_null() || !member(*node, "id"))
      return forge_fail(plain("the project does not exist or this token cannot see it"));
    if (!have_project) {
      auto project = read_github_project_node(*node);
      if (!project) return forge_fail(plain("GitHub returned an unreadable project"));
      board.project = std::move(*project);
      have_project = true;
      // A board without a readable Status field is still returned, with its field id and options
      // left at their defaults.
      if (auto field = read_status_field(*node)) {
        board.status_field_id = std::move(field->id);
        board.options = std::move(field->options);
      }
    }
    const json::Value* items = member(*node, "items");
    if (!items) return forge_fail(plain("GitHub returned no items"));
    for (auto& item : read_project_items(items)) board.items.push_back(std::move(item));
    const json::Value* info = member(*items, "pageInfo");
    const json::Value* end = info ? member(*info, "endCursor") : nullptr;
    if (!end || !end->is_string() || !has_next_page(*items)) break;
    // Tested only when another page exists, so a board of exactly 1000 items is not marked
    // truncated.
    if (board.items.size() >= kProjectBoardItemCap) {
      board.truncated = true;
      break;
    }
    cursor = end->as_string();
  }
  if (!have_project) return forge_fail(plain("GitHub returned no project"));
  // Unreadable items are left out, so pages may add fewer than 100. Ten pages of 99 give 990, an
  // eleventh brings 1089, and the surplus 89 are cut here.
  if (board.items.size() > kProjectBoardItemCap) {
    board.truncated = true;
    board.items.resize(kProjectBoardItemCap);
  }
  return board;
}

// An option chooses the setting mutation, no option the clearing one. Success means the call gave
// no error; the item id in the answer is not read.
ForgeResult<std::string> move_github_project_item(GithubClient& client, const std::string& project_id,
                                                  const std::string& item_id, const std::string& field_id,
                                                  const std::optional<std::string>& option_id) {
  // Stops at the first id that fails, and the label tells the user which one it was.
  for (auto [value, label] : {std::pair{&project_id, "project"}, {&item_id, "project item"}, {&field_id, "field"}})
    if (auto ok = check_github_node_id(*value, label); !ok) return forge_fail(ForgeError(std::move(ok.error())));
  if (option_id) {
    // Checked for length alone, 1 to 256 bytes, without the character rule for node ids. The value
    // travels as a query variable, not as part of the query text.
    if (option_id->empty() || option_id->size() > kGraphqlIdMax)
      return forge_fail(plain(fmt::format("'{}' is not a Status option id", *option_id)));
    auto r = github_graphql(client, kSetMutation,
                            object_of({{"project", json::Value(project_id)},
                                       {"item", json::Value(item_id)},
                                       {"field", json::Value(field_id)},
                                       {"option", json::Value(*option_id)}}));
    if (!r) return forge_fail(std::move(r.error()));
    return std::string("Status updated");
  }
  auto r = github_graphql(client, kClearMutation,
                          object_of({{"project", json::Value(project_id)}, {"item", json::Value(item_id)}, {"field", json::Value(field_id)}}));
  if (!r) return forge_fail(std::move(r.error()));
  return std::string("Status cleared");
}

// The error reply carries no project id, as the listing concerns the account as a whole.
ServerMessage get_github_projects(GithubService& service, const cm::GetGithubProjects& request) {
  const Uuid& id = request.account_id;
  auto listed = service.with_github_client(id, [&](GithubClient& client, const GithubAccountConfig&) { return list_github_projects(client); });
  if (!listed)
    return ServerMessage::make(sm::GithubProjectError{id, std::nullopt, error_text(listed.error()), missing_scope_of(listed.error(), "read:project")});
  return ServerMessage::make(sm::GithubProjects{id, std::move(listed->first), listed->second});
}

ServerMessage get_github_project_board(GithubService& service, const cm::GetGithubProjectBoard& request) {
  const Uuid& id = request.account_id;
  auto board = service.with_github_client(
      id, [&](GithubClient& client, const GithubAccountConfig&) { return read_github_project_board(client, request.project_id); });
  if (!board)
    return ServerMessage::make(
        sm::GithubProjectError{id, request.project_id, error_text(board.error()), missing_scope_of(board.error(), "read:project")});
  // The board reader knows only the client, so the account is filled in here before the board is
  // sent.
  board->account_id = id;
  return ServerMessage::make(sm::GithubProjectBoard{std::move(*board)});
}

// The outcome is recorded before the reply is built, for a failed move as well as a successful
// one.
ServerMessage github_project_item_move(GithubService& service, const cm::GithubProjectItemMove& request) {
  const Uuid& id = request.account_id;
  const std::string detail = fmt::format("account={} project={} item={} action=project_item_move", id.to_string(),
                                         request.project_id, request.item_id);
  auto moved = service.with_github_client(id, [&](GithubClient& client, const GithubAccountConfig&) {
    return move_github_project_item(client, request.project_id, request.item_id, request.field_id, request.option_id);
  });
  service.record_forge_action(id, detail + (moved ? " ok=true" : " ok=false"));
  // Moving writes to the project, so the fallback scope is "project", where the two reads name
  // "read:project".
  if (!moved)
    return ServerMessage::make(sm::GithubProjectItemMoved{request.request_id, id, request.project_id, request.item_id, false,
                                                          "could not move the project item: " + error_text(moved.error()),
                                                          missing_scope_of(moved.error(), "project")});
  return ServerMessage::make(
      sm::GithubProjectItemMoved{request.request_id, id, request.project_id, request.item_id, true, std::move(*moved), std::nullopt});
}

}  // namespace wendro::forge
