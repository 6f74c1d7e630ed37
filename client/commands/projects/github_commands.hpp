#pragma once
// `wendro github`: the GitHub accounts the cluster knows, an account's factory settings, and
// the GitHub App a factory account signs in with. Each subcommand fetches the account list,
// finds the named account, sends one request and prints its outcome. No command takes a token.

#include <string>
#include <string_view>
#include <vector>

#include "client/cli/matches.hpp"
#include "client/console.hpp"
#include "client/connection/daemon_connection.hpp"
#include "protocol/github/account.hpp"

namespace wendro::client {

bool is_github_command(const cli::Matches& command);
Task<Result<void>> run_github_command(const cli::Matches& command, DaemonConnection& connection, const Console& console);

Task<Result<std::vector<GithubAccountConfig>>> fetch_github_accounts(DaemonConnection& connection, const Console& console);
// Sends the App request and waits for the account's `github_token_saved`.
Task<Result<GithubAuth>> await_github_app_result(DaemonConnection& connection, ClientMessage request, const Uuid& account_id,
                                                 const Console& console);

// By name (ASCII case ignored) or id prefix; exactly one must match.
Result<GithubAccountConfig> resolve_github_account(const std::vector<GithubAccountConfig>& accounts, std::string_view text);

// The settings `account edit` may change; none keeps a value.
struct GithubAccountPatch {
  std::optional<std::string> name, purpose, org, owner_kind, company_repo, company_run_as;
};
Result<GithubAccountConfig> apply_github_account_patch(GithubAccountConfig account, const GithubAccountPatch& patch);

std::string github_owner_label(const GithubAccountConfig& account);
std::string github_company_label(const GithubAccountConfig& account);
std::string github_accounts_text(const std::vector<GithubAccountConfig>& accounts);
std::string github_app_status_text(const GithubAuth& auth);

}  // namespace wendro::client
