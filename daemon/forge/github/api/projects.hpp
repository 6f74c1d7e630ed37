#pragma once
// GitHub project boards over GraphQL for one account: the projects its token can see (its
// user's and those of its first 100 organisations), one board read page by page (the project,
// its "Status" field and at most 1000 items), and an item moved to another Status option or
// cleared. Calls block; the requests run them with the account's client.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/forge/github/api/client.hpp"
#include "daemon/forge/github/service_state.hpp"
#include "protocol/client_message/forges.hpp"
#include "protocol/github/project_board.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::forge {

inline constexpr std::size_t kProjectBoardItemCap = 1000;

Result<void> check_github_node_id(std::string_view value, std::string_view label);
std::optional<std::string> missing_scope_of(const ForgeError& error, std::string_view default_scope);

ForgeResult<std::pair<std::vector<GithubProject>, bool>> list_github_projects(GithubClient& client);
// The board without its `account_id`.
ForgeResult<GithubProjectBoard> read_github_project_board(GithubClient& client, const std::string& project_id);
// "Status updated", or "Status cleared" without an option.
ForgeResult<std::string> move_github_project_item(GithubClient& client, const std::string& project_id,
                                                  const std::string& item_id, const std::string& field_id,
                                                  const std::optional<std::string>& option_id);

ServerMessage get_github_projects(GithubService& service, const client_message::GetGithubProjects& request);
ServerMessage get_github_project_board(GithubService& service, const client_message::GetGithubProjectBoard& request);
// Audited ("github_action", then an early poll) once it reached the account's client.
ServerMessage github_project_item_move(GithubService& service, const client_message::GithubProjectItemMove& request);

}  // namespace wendro::forge
