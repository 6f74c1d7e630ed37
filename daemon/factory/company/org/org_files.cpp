/*
 * Serves listing, reading and saving of a company's editable files. Listing and reading take their
 * data from the repository's mirror at its branch, while a save goes to GitHub through the
 * account's client. The blob id handed out by a read is the revision a later save must bring back,
 * and a save is refused when the branch no longer has that id. After a save the roster is loaded
 * again and the factory, its intake cache and the board are told, whether or not a commit was
 * needed.
 */
#include "daemon/factory/company/org/org_files.hpp"

#include <map>
#include <set>

#include <fmt/format.h>

#include "daemon/factory/company/org/company_repo.hpp"
#include "daemon/factory/company/org/org_roster.hpp"
#include "daemon/factory/company/role_prompts.hpp"
#include "daemon/factory/company/roster.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/mirror/branch_files.hpp"
#include "daemon/factory/rules/file_rules.hpp"
#include "daemon/factory/stages/run_place.hpp"
#include "protocol/server_message/factory/factory.hpp"
#include "util/log/log.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

namespace cm = client_message;
namespace sm = server_message;
using Ref = FactoryFileRef;
using log::kv;

const log::Log& company_log() {
  static const log::Log log("wendro_daemon::factory::company");
  return log;
}

// The role prompt paths a roster names, when it reads.
std::set<std::string> roster_roles(const std::optional<std::string>& roster, std::string_view org) {
  // An absent or invalid roster gives an empty set. Two employees sharing one prompt file add its
  // path once.
  std::set<std::string> out;
  if (!roster) return out;
  auto read = validate_company_roster(*roster, org);
  if (!read) return out;
  for (const RosterEmployee& e : read->employees)
    if (is_editable_factory_file(e.role)) out.insert(e.role);
  return out;
}

// What a company file must be before it is committed: the roster and the organisation's rules
// as the company reads them, anything else within the size limit.
Result<void> check_company_text(std::string_view path, std::string_view text, std::string_view org) {
  // The path alone decides the kind, and so which parser the text must pass.
  const FactoryFileKind kind = factory_file_kind(path);
  if (kind == FactoryFileKind::Roster) {
    if (auto roster = validate_company_roster(text, org); !roster) return std::unexpected(std::move(roster.error()));
  } else if (kind == FactoryFileKind::OrgRules) {
    if (auto rules = validate_org_rules(text); !rules) return std::unexpected(std::move(rules.error()).context(fmt::format("invalid {}", path)));
  }
  // The roster and the rules come through here too, after their own checks, so the general content
  // check applies to every kind.
  return check_file_content(path, kind, text);
}

}  // namespace

// Builds the list in a fixed order: the factory settings, the roster and the rules, then the other
// files found on the branch sorted by path. A failure at any step fails the whole request, and no
// partial list is sent.
boost::asio::awaitable<Result<ServerMessage>> list_company_files_request(const FactoryEngine& engine, cm::ListFactoryFiles request) {
  const auto* scope = std::get_if<FactoryFilesScope::Company>(&request.scope.v);
  if (!scope) co_return fail("not a company's files");
  const Uuid account_id = scope->account_id;
  std::vector<FactoryFileEntry> files;
  auto defaults = load_defaults(engine);
  if (!defaults) co_return std::unexpected(std::move(defaults.error()));
  // With no stored defaults, or defaults without text, the settings entry is still listed, as not
  // present and with size 0.
  const std::optional<std::string> settings = *defaults ? (*defaults)->factory_toml : std::nullopt;
  // The settings are saved by Wendro itself, while the repository files below are saved by commit.
  files.push_back({Ref{Ref::FactorySettings{}}, FactoryFileKind::Settings, settings.has_value(), settings ? settings->size() : 0,
                   FactoryFileSave::Wendro});

  auto repo = co_await resolve_company_repo(engine, account_id);
  if (!repo) co_return std::unexpected(std::move(repo.error()));
  const std::string roster_path(kRosterFile);
  auto roster = co_await read_branch_file(repo->mirror, repo->branch, roster_path);
  if (!roster) co_return std::unexpected(std::move(roster.error()));
  // A roster that does not read lists no role prompts; the listing goes on.
  const std::set<std::string> roles = roster_roles(*roster, repo->org);
  // The two folders cover the usual places; the roster's own paths are added because a role prompt
  // may lie outside them.
  std::vector<std::string> paths = {".wendro", "roles"};
  paths.insert(paths.end(), roles.begin(), roles.end());
  auto listed = co_await list_branch_files(repo->mirror, repo->branch, std::move(paths));
  if (!listed) co_return std::unexpected(std::move(listed.error()));

  std::map<std::string, std::uint64_t> on_branch;
  // A path can be reached both through its folder and through the roster, as "roles/dev.md" would
  // be. emplace keeps the first entry, so it is listed once.
  for (const auto& entry : *listed)
    if (is_editable_factory_file(entry.path)) on_branch.emplace(entry.path, entry.size);
  // A path the branch does not have gets an entry marked as not present, with size 0.
  const auto entry_for = [&](const std::string& path) {
    const auto found = on_branch.find(path);
    return FactoryFileEntry{Ref{Ref::CompanyRepo{account_id, path}}, factory_file_kind(path), found != on_branch.end(),
                            found != on_branch.end() ? found->second : 0, FactoryFileSave::Commit};
  };
  // These two are listed even when the branch lacks them. A role prompt that the roster names but
  // the listing did not return is left out.
  const std::vector<std::string> fixed = {std::string(kRosterFile), std::string(kCompanyRulesFile)};
  for (const std::string& path : fixed) files.push_back(entry_for(path));
  for (const auto& [path, size] : on_branch)  // a map: sorted by path, each once
    if (std::ranges::find(fixed, path) == fixed.end()) files.push_back(entry_for(path));
  co_return ServerMessage::make(sm::FactoryFiles{request.request_id, request.scope, std::move(files), repo->full_name, repo->branch, std::nullopt});
}

// Returns a file's text with its blob id as the revision. The path is checked before the
// repository is resolved, so a file the tab does not show is refused without any read.
boost::asio::awaitable<Result<ServerMessage>> read_company_file_request(const FactoryEngine& engine, cm::ReadFactoryFile request) {
  // The pointer leads into request, which is taken by value and so lives in the coroutine frame
  // across the awaits below.
  const auto* file = std::get_if<Ref::CompanyRepo>(&request.file.v);
  if (!file) co_return fail("not a company repository file");
  if (!is_editable_factory_file(file->path)) co_return failf("the Files tab does not show {}", file->path);
  auto repo = co_await resolve_company_repo(engine, file->account_id);
  if (!repo) co_return std::unexpected(std::move(repo.error()));
  auto read = co_await read_branch_blob(repo->mirror, repo->branch, file->path);
  if (!read) co_return std::unexpected(std::move(read.error()));
  // Both stay empty when the branch has no such file, so a missing file is a normal answer and not
  // an error.
  std::optional<std::string> text, revision;
  if (*read) {
    text = std::move((*read)->text);
    revision = std::move((*read)->blob);
  }
  co_return ServerMessage::make(sm::FactoryFileText{request.request_id, request.file, std::move(text), std::move(revision), std::nullopt});
}

// Saves or removes one file. The order matters: the text is checked, then the revision is
// compared, and only then is a client obtained and the change sent.
boost::asio::awaitable<Result<std::string>> save_company_file_request(const FactoryEngine& engine, cm::SaveFactoryFile request) {
  const auto* file = std::get_if<Ref::CompanyRepo>(&request.file.v);
  if (!file) co_return fail("not a company repository file");
  const Uuid account_id = file->account_id;
  const std::string path = file->path;
  if (!is_editable_factory_file(path)) co_return failf("the Files tab does not show {}", path);
  std::optional<std::string> text;
  // Missing or blank text leaves this empty, which means removal. Other text is normalized before
  // the check, so what is checked is exactly what is committed.
  if (request.text && !text::trim_unicode_space(*request.text).empty()) text = normalize_file_text(*request.text);

  auto repo = co_await resolve_company_repo(engine, account_id);
  if (!repo) co_return std::unexpected(std::move(repo.error()));
  // A removal has no text to check and goes straight to the revision test.
  if (text)
    if (auto checked = check_company_text(path, *text, repo->org); !checked) co_return std::unexpected(std::move(checked.error()));
  auto current = co_await branch_file_id(repo->mirror, repo->branch, path);
  if (!current) co_return std::unexpected(std::move(current.error()));
  // If the client read blob A and the branch now holds blob B, the save stops here, so the newer
  // text is not replaced unseen.
  if (auto same = check_revision_unchanged(path, *current, request.revision); !same) co_return std::unexpected(std::move(same.error()));

  const OrgCompanyAccess access = org_company_access(engine);
  auto client = co_await company_account_client(access, account_id, kNotGithubCompany);
  if (!client) co_return std::unexpected(std::move(client.error()));
  const std::string full_name = repo->full_name;
  auto changed = co_await org_blocking(access, [&]() -> forge::ForgeResult<bool> {
    if (!text) return delete_company_file(*client, full_name, path);
    return commit_company_file(*client, full_name, path, *text);
  });
  // A failed change returns before the reload below, leaving the cached record and the caches as
  // they were.
  if (!changed) co_return std::unexpected(Error(changed.error().error()));
  company_log().info("company file saved from the Files tab",
                     {kv("account_id", account_id.to_string()), kv("repo", full_name), kv("path", path), kv("removed", !text)});
  // The company reads its roster, prompts and rules again, and the projects their rules.
  (void)co_await load_roster(engine, account_id, true);
  // Cached intake still holds rules read before the save, so it is dropped before the factory is
  // woken to work again.
  engine.clear_intake_cache();
  engine.wake_factory();
  engine.board_changed().notify();
  if (!*changed) co_return std::string("No changes");
  co_return fmt::format("{} {}", text ? "Saved" : "Removed", path);
}

}  // namespace wendro::factory
