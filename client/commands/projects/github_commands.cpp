#include "client/commands/projects/github_commands.hpp"

#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "client/arg_helpers.hpp"
#include "protocol/client_message/forges.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/forges.hpp"
#include "util/text/ascii.hpp"
#include "util/text/utf8.hpp"

namespace wendro::client {

namespace cm = client_message;
namespace sm = server_message;

namespace {

std::string purpose_text(ForgeAccountPurpose p) {
  switch (p) {
    case ForgeAccountPurpose::Factory: return "factory";
    case ForgeAccountPurpose::Both: return "both";
    case ForgeAccountPurpose::Browse: break;
  }
  return "browse";
}

std::optional<Error> failure_of(const ServerMessage& reply) {
  if (const auto* e = reply.get<sm::Error>()) return Error("error: " + e->message);
  if (const auto* e = reply.get<sm::GithubError>()) return Error("error: " + e->message);
  return std::nullopt;
}

Result<std::string> read_key_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  if (!in || in.bad()) return std::unexpected(Error(std::strerror(errno)).context(fmt::format("could not read the key file {}", path)));
  std::string body = text.str();
  if (text::first_invalid_utf8(body) != std::string::npos)
    return std::unexpected(Error("the file is not UTF-8 text").context(fmt::format("could not read the key file {}", path)));
  if (body.find("PRIVATE KEY-----") == std::string::npos) return failf("{} is not a PEM private key file", path);
  return body;
}

}  // namespace

bool is_github_command(const cli::Matches& c) { return !c.path.empty() && c.path[0] == "github" && c.path.size() > 1; }

Result<GithubAccountConfig> resolve_github_account(const std::vector<GithubAccountConfig>& accounts, std::string_view text) {
  const std::string key = text::ascii_lower(text::trim_space(text));
  const GithubAccountConfig* found = nullptr;
  std::size_t matches = 0;
  for (const auto& a : accounts)
    if (text::ascii_lower(a.name) == key || a.id.to_string().starts_with(key)) {
      found = &a;
      ++matches;
    }
  if (matches == 0) return failf("no GitHub account matches '{}' (see wendro github accounts)", key);
  if (matches > 1) return failf("'{}' matches several GitHub accounts: use the id", key);
  return *found;
}

Result<GithubAccountConfig> apply_github_account_patch(GithubAccountConfig account, const GithubAccountPatch& p) {
  const GithubAccountConfig before = account;
  if (p.name && !text::trim_space(*p.name).empty()) account.name = std::string(text::trim_space(*p.name));
  if (p.purpose && !text::trim_space(*p.purpose).empty()) {
    const std::string v = text::ascii_lower(text::trim_space(*p.purpose));
    if (v == "browse") account.purpose = ForgeAccountPurpose::Browse;
    else if (v == "factory") account.purpose = ForgeAccountPurpose::Factory;
    else if (v == "both") account.purpose = ForgeAccountPurpose::Both;
    else return failf("unknown purpose '{}': use browse, factory or both", *p.purpose);
  }
  auto clearable = [](const std::optional<std::string>& value, std::optional<std::string>& field) {
    if (!value) return;
    const auto trimmed = text::trim_space(*value);
    if (trimmed.empty()) field.reset();
    else field = std::string(trimmed);
  };
  clearable(p.org, account.org);
  clearable(p.company_repo, account.company_repo);
  clearable(p.company_run_as, account.company_run_as);
  if (p.owner_kind) {
    const std::string v = text::ascii_lower(text::trim_space(*p.owner_kind));
    if (v == "organization") account.owner_kind = GithubOwnerKind::Organization;
    else if (v == "user") account.owner_kind = GithubOwnerKind::User;
    else return failf("unknown owner kind '{}': use organization or user", *p.owner_kind);
  }
  if (account == before) return fail("name at least one setting to change");
  if (account.purpose != ForgeAccountPurpose::Browse && !account.org)
    return fail("a factory account needs org, the organization or user it works in");
  return account;
}

std::string github_owner_label(const GithubAccountConfig& a) {
  if (!a.org) return "-";
  return a.owner_kind == GithubOwnerKind::User ? fmt::format("{} (user)", *a.org) : *a.org;
}

std::string github_company_label(const GithubAccountConfig& a) {
  if (a.purpose == ForgeAccountPurpose::Browse) return "-";
  return a.company_repo.value_or("hq");
}

std::string github_accounts_text(const std::vector<GithubAccountConfig>& accounts) {
  if (accounts.empty()) return "No GitHub accounts. Add one in the app under Settings > GitHub.\n";
  std::string out = fmt::format("{:<38} {:<24} {:<10} {:<24} {}\n", "ID", "NAME", "PURPOSE", "OWNER", "COMPANY");
  for (const auto& a : accounts)
    out += fmt::format("{:<38} {:<24} {:<10} {:<24} {}\n", a.id.to_string(), truncate_with_ellipsis(a.name, 22),
                       purpose_text(a.purpose), truncate_with_ellipsis(github_owner_label(a), 22), github_company_label(a));
  return out;
}

std::string github_app_status_text(const GithubAuth& auth) {
  if (!auth.app) return "This account uses a personal access token, not a GitHub App.\n";
  const auto& app = *auth.app;
  std::string out = fmt::format("GitHub App {} (id {}), owned by {}\n", app.slug, app.app_id, app.owner);
  if (app.installation_id && auth.token_set)
    out += fmt::format("Installed: token OK, {} repositories\n", app.repositories ? std::to_string(*app.repositories) : "?");
  else if (app.installation_id)
    out += "Installed, but no token could be minted yet: run check again\n";
  else
    out += fmt::format("Not installed yet: open https://github.com/apps/{}/installations/new, pick the repositories, then run check\n",
                       app.slug);
  return out;
}

Task<Result<std::vector<GithubAccountConfig>>> fetch_github_accounts(DaemonConnection& conn, const Console& console) {
  // Named locals: GCC 12 may destroy a temporary in a co_await's full expression twice.
  ClientMessage request = ClientMessage::of(ClientMessageKind::ListGithubAccounts);
  if (auto sent = co_await conn.send(std::move(request)); !sent) co_return std::unexpected(std::move(sent.error()));
  DaemonConnection::Accepts accepts = accept_kind(ServerMessageKind::GithubAccounts);
  auto reply = co_await conn.recv_response(accepts, console);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (auto failed = failure_of(*reply)) co_return std::unexpected(std::move(*failed));
  co_return reply->get<sm::GithubAccounts>()->accounts;
}

Task<Result<GithubAuth>> await_github_app_result(DaemonConnection& conn, ClientMessage request, const Uuid& account_id,
                                                 const Console& console) {
  if (auto sent = co_await conn.send(std::move(request)); !sent) co_return std::unexpected(std::move(sent.error()));
  DaemonConnection::Accepts accepts = [account_id](const ServerMessage& m) {
    if (const auto* saved = m.get<sm::GithubTokenSaved>()) return saved->account_id == account_id;
    if (const auto* e = m.get<sm::GithubError>()) return !e->account_id || *e->account_id == account_id;
    return false;
  };
  auto reply = co_await conn.recv_response(accepts, console);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (auto failed = failure_of(*reply)) co_return std::unexpected(std::move(*failed));
  co_return reply->get<sm::GithubTokenSaved>()->auth;
}

Task<Result<void>> run_github_command(const cli::Matches& c, DaemonConnection& conn, const Console& console) {
  auto accounts = co_await fetch_github_accounts(conn, console);
  if (!accounts) co_return std::unexpected(std::move(accounts.error()));
  if (c.path[1] == "accounts") {
    console.print(github_accounts_text(*accounts));
    co_return Result<void>{};
  }
  auto account = resolve_github_account(*accounts, c.one("account").value_or(""));
  if (!account) co_return std::unexpected(std::move(account.error()));
  const std::string sub = c.path.size() > 2 ? c.path[2] : "";
  if (c.path[1] == "account" && sub == "edit") {
    GithubAccountPatch patch;
    patch.name = c.one("name");
    patch.purpose = c.one("purpose");
    patch.org = c.one("org");
    patch.owner_kind = c.one("owner_kind");
    patch.company_repo = c.one("company_repo");
    patch.company_run_as = c.one("company_run_as");
    auto edited = apply_github_account_patch(*account, patch);
    if (!edited) co_return std::unexpected(std::move(edited.error()));
    ClientMessage save = ClientMessage::make(cm::SaveGithubAccount{*edited});
    if (auto sent = co_await conn.send(std::move(save)); !sent) co_return sent;
    DaemonConnection::Accepts accepts = [](const ServerMessage& m) {
      return m.kind == ServerMessageKind::GithubAccounts || m.kind == ServerMessageKind::GithubError;
    };
    auto reply = co_await conn.recv_response(accepts, console);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    if (auto failed = failure_of(*reply)) co_return std::unexpected(std::move(*failed));
    for (const auto& a : reply->get<sm::GithubAccounts>()->accounts)
      if (a.id == edited->id) {
        console.print(fmt::format("Saved {}: {}, {}, company repository {}\n", a.name, purpose_text(a.purpose),
                                  github_owner_label(a), github_company_label(a)));
        co_return Result<void>{};
      }
    co_return fail("the account is gone");
  }
  ClientMessage request;
  if (sub == "check") {
    request = ClientMessage::make(cm::CheckGithubApp{account->id});
  } else if (sub == "set") {
    const std::string path = c.one("key_file").value_or("");
    auto key = read_key_file(path);
    if (!key) co_return std::unexpected(std::move(key.error()));
    request = ClientMessage::make(cm::SetGithubApp{account->id, std::stoull(c.one("app_id").value_or("0")), std::move(*key)});
  } else if (sub == "copy") {
    auto from = resolve_github_account(*accounts, c.one("from").value_or(""));
    if (!from) co_return std::unexpected(std::move(from.error()));
    if (from->id == account->id) co_return fail("--from names the same account");
    request = ClientMessage::make(cm::CopyGithubApp{account->id, from->id});
  } else {
    co_return failf("the subcommand '{}' wasn't recognized", sub);
  }
  auto auth = co_await await_github_app_result(conn, std::move(request), account->id, console);
  if (!auth) co_return std::unexpected(std::move(auth.error()));
  console.print(github_app_status_text(*auth));
  co_return Result<void>{};
}

}  // namespace wendro::client
