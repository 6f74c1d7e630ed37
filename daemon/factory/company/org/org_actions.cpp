/*
 * Carries out an owner's actions on an organisation's company, mostly by changing files in its
 * GitHub repository and reading the company again. handle_org_company_action picks the coroutine
 * for the action. Set-up, roster saves and rules saves each check the account, obtain a client for
 * it and run their GitHub calls inside org_blocking. Once the calls succeed they load the roster
 * with refresh on, so the cached record follows the commits. Actions that touch no file go to
 * handle_company_owner_action after the record is loaded.
 */
#include "daemon/factory/company/org/org_actions.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "daemon/factory/company/org/company_repo.hpp"
#include "daemon/factory/company/org/org_roster.hpp"
#include "daemon/factory/company/owner_actions.hpp"
#include "daemon/factory/company/role_prompts.hpp"
#include "daemon/factory/company/roster.hpp"
#include "daemon/factory/company/roster_text.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/forge/repositories.hpp"
#include "util/base64.hpp"
#include "util/log/log.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {

namespace {

using log::kv;

// The static is built on the first call, so it does not depend on the order in which other files'
// globals are set up.
const log::Log& company_log() {
  static const log::Log log("wendro_daemon::factory::company");
  return log;
}

constexpr std::string_view kCompanyDescription = "Wendro company: roster and role prompts";
constexpr std::string_view kRulesNotGithub = "organization rules need a GitHub factory account";


// Creates the repository when missing and adds the starter files it lacks; true when this call
// created the repository. The roster is looked at first, so an existing one stops everything.
Result<bool> set_up_repository(forge::GithubClient& client, const std::string& repo, bool owner_is_user,
                               const std::vector<CompanyFile>& files) {
  auto created = create_github_repository(client, repo, kCompanyDescription, owner_is_user);
  // Forge calls fail with a type of their own that wraps a plain Error; only the inner one fits
  // this Result.
  if (!created) return std::unexpected(Error(created.error().error()));
  for (const CompanyFile& file : files) {
    const std::string at = fmt::format("/repos/{}/contents/{}", repo, file.path);
    auto current = forge::github_send(client, "GET", at, std::nullopt, false);
    // A file that is already there is kept as it is; the roster is the one whose presence is a
    // refusal.
    if (current) {
      if (file.path == kRosterFile) return failf("{} already has {}; edit it there and press Reload roster", repo, file.path);
      continue;
    }
    // Only a not-found answer proves the file is missing. Any other failure, such as a refused
    // token or a lost connection, must stop here and not be taken as leave to write.
    if (!forge::is_not_found_error(current.error()))
      return std::unexpected(Error(current.error().error()).context(fmt::format("could not read {}", file.path)));
    // GitHub wants the file content in base64. The body carries no sha, which GitHub requires for
    // replacing a file, so this request can create a file but not overwrite one.
    json::Value body(json::Object{{"message", json::Value(fmt::format("chore: add Wendro company {}", file.path))},
                                  {"content", json::Value(base64::encode(file.text))}});
    auto put = forge::github_send(client, "PUT", at, body, false);
    if (!put)
      return std::unexpected(Error(put.error().error())
                                 .context(fmt::format("could not commit {} to {}; the factory token needs Contents (write) on it",
                                                      file.path, repo)));
  }
  // False means the repository was there before and only files were added; init_repo words its
  // status by this.
  return *created;
}

// Checks the account, gathers the organisation's projects for the starter roster, then creates the
// repository and its files. Everything before org_blocking only reads, so an early return leaves
// GitHub unchanged.
boost::asio::awaitable<Result<std::string>> init_repo(std::shared_ptr<FactoryEngine> engine, Uuid account_id) {
  const OrgCompanyAccess access = org_company_access(*engine);
  auto account = github_company_account(access, account_id, kNotGithubCompany);
  if (!account) co_return std::unexpected(std::move(account.error()));
  if (!account->org) co_return fail(std::string(kNoCompanyOrg));
  const std::string org = *account->org;
  const std::string repo = company_repo_name(*account);
  auto projects = load_projects(*engine);
  if (!projects) co_return std::unexpected(std::move(projects.error()));
  // These short names go into the starter files, so only projects already registered under this
  // account and organisation appear there.
  const std::vector<std::string> repos = company_project_repos(*projects, account_id, org);
  auto client = co_await company_account_client(access, account_id, kNotGithubCompany);
  if (!client) co_return std::unexpected(std::move(client.error()));
  const bool owner_is_user = account->owner_kind == GithubOwnerKind::User;
  const std::vector<CompanyFile> files = company_starter_files(org, repos);
  // The lambda borrows locals by reference. They live in the coroutine frame, which stays in place
  // while this co_await is suspended.
  auto created = co_await org_blocking(access, [&] { return set_up_repository(*client, repo, owner_is_user, files); });
  if (!created) co_return std::unexpected(std::move(created.error()));
  const std::string status = *created ? fmt::format("Created {} with a starter roster", repo) : fmt::format("Added a starter roster to {}", repo);
  company_log().info("company repository initialized", {kv("account_id", account_id.to_string()), kv("repo", repo)});
  (void)co_await load_roster(*engine, account_id, true);
  // Wakes the factory after the reload, so that its next work starts from the new roster.
  engine->wake_factory();
  co_return status;
}

// Saves the roster and any edited role prompts. The whole edit is rendered and checked first, then
// written file by file, then read back to confirm that the company can load it.
boost::asio::awaitable<Result<std::string>> save_roster(std::shared_ptr<FactoryEngine> engine, Uuid account_id, CompanyRosterEdit edit) {
  const OrgCompanyAccess access = org_company_access(*engine);
  auto account = github_company_account(access, account_id, kNotGithubCompany);
  if (!account) co_return std::unexpected(std::move(account.error()));
  if (!account->org) co_return fail(std::string(kNoCompanyOrg));
  const std::string org = *account->org;
  // Loaded with refresh on, because the prompt checks below compare the edit with what the
  // repository holds and an older cached record could mislead them.
  auto company = co_await load_roster(*engine, account_id, true);
  if (!company) co_return fail("this account has no company");
  if (company->roster_missing) co_return failf("{}; has no roster yet; initialize the company repository first", company->repo);
  auto client = co_await company_account_client(access, account_id, kNotGithubCompany);
  if (!client) co_return std::unexpected(std::move(client.error()));
  // The roster text and the prompts are checked before the first commit, so an invalid edit leaves
  // the repository untouched.
  auto text = render_roster(edit, org);
  if (!text) co_return std::unexpected(std::move(text.error()));
  auto role_files = check_role_prompt_edits(edit.employees);
  if (!role_files) co_return std::unexpected(std::move(role_files.error()));
  // Prompts whose text was read map to that text, and unshown ones map to an empty optional. That
  // keeps a file that exists without a known text apart from a path that is not there at all.
  RolePromptFiles existing;
  for (const auto& [path, prompt] : company->roles) existing[path] = prompt;
  for (const std::string& path : company->unshown_roles) existing[path] = std::nullopt;
  if (auto sources = check_role_prompt_sources(edit.employees, existing); !sources) co_return std::unexpected(std::move(sources.error()));

  std::vector<CompanyFile> writes;
  for (RolePromptEdit& r : *role_files) writes.push_back({std::move(r.path), std::move(r.text)});
  // The roster goes last, after the prompts it may name. If a prompt fails to commit, the loop
  // stops and the old roster stays in force; prompts committed before that remain.
  writes.push_back({std::string(kRosterFile), std::move(*text)});
  const std::string repo = company->repo;
  auto changed = co_await org_blocking(access, [&]() -> Result<std::size_t> {
    std::size_t count = 0;
    for (const CompanyFile& file : writes) {
      // The call reports whether it changed anything, so unchanged files are not counted. With two
      // edited prompts and an unchanged roster, three files are tried and the status is "Saved 2
      // files".
      auto made = commit_company_file(*client, repo, file.path, file.text);
      if (!made) return std::unexpected(Error(made.error().error()));
      if (*made) ++count;
    }
    return count;
  });
  if (!changed) co_return std::unexpected(std::move(changed.error()));
  const std::string status = *changed == 0 ? std::string("No changes") : *changed == 1 ? std::string("Saved 1 file") : fmt::format("Saved {} files", *changed);
  company_log().info("company roster saved",
                     {kv("account_id", account_id.to_string()), kv("repo", repo), kv("employees", edit.employees.size())});
  auto reloaded = co_await load_roster(*engine, account_id, true);
  engine->wake_factory();
  // The commits stand at this point. The failure tells the owner that the saved text is in the
  // repository but the company cannot use it.
  if (reloaded && reloaded->config_error) co_return failf("saved, but the roster did not load: {}", *reloaded->config_error);
  co_return status;
}

// Saves or clears the organisation's rules. The text is validated before the account is looked up
// or GitHub is called, and the company record must exist, though it need not have a roster.
boost::asio::awaitable<Result<std::string>> save_rules(std::shared_ptr<FactoryEngine> engine, Uuid account_id,
                                                       std::optional<std::string> factory_toml) {
  // Missing text and text of nothing but whitespace both mean clearing, so a value of two newlines
  // removes the file and skips validation.
  const bool clearing = !factory_toml || text::trim_unicode_space(*factory_toml).empty();
  if (!clearing)
    if (auto ok = validate_org_rules(*factory_toml); !ok)
      co_return std::unexpected(std::move(ok.error()).context(fmt::format("invalid {}", kCompanyRulesFile)));
  const OrgCompanyAccess access = org_company_access(*engine);
  if (auto account = github_company_account(access, account_id, kRulesNotGithub); !account)
    co_return std::unexpected(std::move(account.error()));
  auto company = co_await load_roster(*engine, account_id, true);
  if (!company) co_return fail("this account has no company repository");
  auto client = co_await company_account_client(access, account_id, kRulesNotGithub);
  if (!client) co_return std::unexpected(std::move(client.error()));
  const std::string repo = company->repo;
  const std::string path(kCompanyRulesFile);
  auto changed = co_await org_blocking(access, [&]() -> forge::ForgeResult<bool> {
    if (clearing) return delete_company_file(*client, repo, path);
    // factory_toml has a value here, since clearing is true whenever it is missing.
    return commit_company_file(*client, repo, path, *factory_toml);
  });
  if (!changed) co_return std::unexpected(Error(changed.error().error()));
  // "No changes" is tested first, so a clearing that altered nothing does not report "Cleared".
  const std::string status = !*changed ? "No changes" : clearing ? "Cleared" : "Saved";
  company_log().info("organization factory rules saved",
                     {kv("account_id", account_id.to_string()), kv("repo", repo), kv("cleared", clearing)});
  auto reloaded = co_await load_roster(*engine, account_id, true);
  // Projects read the organisation's rules as one layer of their own, so the cached intake has to
  // be dropped or they would go on with the old text.
  engine->clear_intake_cache();
  engine->board_changed().notify();
  if (reloaded && reloaded->factory_toml_error) co_return failf("saved, but the rules did not load: {}", *reloaded->factory_toml_error);
  co_return status;
}

}  // namespace

std::vector<std::string> company_project_repos(const std::vector<FactoryProject>& projects, const Uuid& account_id, std::string_view org) {
  // The slash is part of the prefix, so "acme" does not match "acme-labs/tool".
  const std::string prefix = text::ascii_lower(org) + "/";
  std::vector<std::string> out;
  for (const FactoryProject& p : projects) {
    const auto* forge = std::get_if<FactoryProjectSource::Forge>(&p.source.v);
    if (p.removed || !forge || forge->account_id != account_id) continue;
    if (!text::ascii_lower(forge->repo).starts_with(prefix)) continue;
    // Lowering ASCII keeps the length, so the prefix size also cuts the original spelling. For the
    // organisation "Acme" the prefix is "acme/", 5 characters, and "ACME/Tool" gives "Tool".
    out.push_back(forge->repo.substr(prefix.size()));
  }
  std::ranges::sort(out);
  // unique drops only neighbouring repeats, which is why the sort comes first. "Tool" and "tool"
  // differ and both stay.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// These four must match the branches that handle_org_company_action serves itself; any other
// action falls through to the state actions there.
bool is_org_file_action(const CompanyAction& action) {
  return std::holds_alternative<CompanyAction::InitRepo>(action.v) || std::holds_alternative<CompanyAction::SaveRoster>(action.v) ||
         std::holds_alternative<CompanyAction::SaveRules>(action.v) || std::holds_alternative<CompanyAction::Reload>(action.v);
}

boost::asio::awaitable<Result<std::string>> handle_org_company_action(std::shared_ptr<FactoryEngine> engine, Uuid account_id,
                                                                      CompanyAction action) {
  if (std::holds_alternative<CompanyAction::InitRepo>(action.v)) co_return co_await init_repo(engine, account_id);
  // The edit is moved out of the action, which is fine because this branch returns and nothing
  // reads the action afterwards.
  if (auto* save = std::get_if<CompanyAction::SaveRoster>(&action.v)) co_return co_await save_roster(engine, account_id, std::move(save->roster));
  if (auto* rules = std::get_if<CompanyAction::SaveRules>(&action.v))
    co_return co_await save_rules(engine, account_id, std::move(rules->factory_toml));
  if (std::holds_alternative<CompanyAction::Reload>(action.v)) {
    auto config = co_await load_roster(*engine, account_id, true);
    if (!config) co_return fail("there is no company here");
    engine->board_changed().notify();
    // A reload that finds a faulty roster still counts as done, so the error travels in the status
    // text and not as a failure, unlike in save_roster.
    if (config->config_error) co_return "Reloaded with an error: " + *config->config_error;
    co_return std::string("Reloaded");
  }
  // The state actions work on the record just read, as for any company.
  auto config = co_await load_roster(*engine, account_id, false);
  if (!config) co_return fail("there is no company here");
  const CompanyScope scope{CompanyScope::Organization{account_id}};
  co_return handle_company_owner_action(*engine, scope, action);
}

}  // namespace wendro::factory
