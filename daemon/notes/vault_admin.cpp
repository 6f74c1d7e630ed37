#include "daemon/notes/vault_admin.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "daemon/notes/handlers/requests.hpp"
#include "daemon/notes/log.hpp"
#include "daemon/notes/vault_records.hpp"
#include "daemon/notes/vault_sync.hpp"
#include "protocol/server_message/files/notes.hpp"

namespace wendro::notes {
namespace cm = client_message;
namespace sm = server_message;

namespace {

constexpr std::size_t kSlugLimit = 40;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string node_id_text(const config::DaemonConfig& config) {
  return config.cluster && config.cluster->node_id ? config.cluster->node_id->to_string() : std::string();
}

std::int64_t now_ms(const NotesServices& services) {
  Clock& clock = services.clock ? *services.clock : Clock::real();
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now_system().time_since_epoch()).count();
}

// The account a vault's files are for: its user, else the default session user, else the
// daemon's own account; with its uid and home folder.
struct VaultAccount {
  std::string name;
  uid_t uid = 0;
  std::filesystem::path home;
};

std::optional<VaultAccount> vault_account(const config::DaemonConfig& config, const config::VaultSection& vault) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  const std::optional<std::string>& named = vault.user ? vault.user : config.default_session_user;
  int rc = named && !named->empty() ? ::getpwnam_r(named->c_str(), &pw, buf.data(), buf.size(), &found)
                                    : ::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found);
  if (rc != 0 || !found || !pw.pw_dir) return std::nullopt;
  return VaultAccount{pw.pw_name ? pw.pw_name : "", pw.pw_uid, pw.pw_dir};
}

bool lies_below(const std::filesystem::path& path, const std::filesystem::path& base) {
  auto rel = path.lexically_normal().lexically_relative(base.lexically_normal());
  return !rel.empty() && *rel.begin() != "..";
}

// The vault's files are served with the daemon's rights, so an absolute folder must be one its
// account could reach itself: inside that account's home, or a folder (or the nearest existing
// folder above it) the account owns. Root owns everything, so for root only its home counts.
std::optional<std::string> local_dir_refusal(const config::DaemonConfig& config, const config::VaultSection& vault) {
  if (!vault.local_dir || !std::filesystem::path(*vault.local_dir).is_absolute()) return std::nullopt;
  auto account = vault_account(config, vault);
  if (!account) return fmt::format("cannot find the account of vault {}", vault.name);
  const std::filesystem::path dir = std::filesystem::path(*vault.local_dir).lexically_normal();
  if (lies_below(dir, account->home) || dir == account->home.lexically_normal()) return std::nullopt;
  if (account->uid != 0)
    for (std::filesystem::path p = dir; !p.empty(); p = p.parent_path()) {
      struct stat meta {};
      if (::lstat(p.c_str(), &meta) == 0) {
        if (S_ISDIR(meta.st_mode) && meta.st_uid == account->uid) return std::nullopt;
        break;
      }
      if (p == p.parent_path()) break;
    }
  return fmt::format("the notes folder {} must lie in the home folder of {} or belong to that account", dir.string(),
                     account->name);
}

// Replaces the configuration with `next` and saves it; a failed save puts `before` back.
Result<void> install(const NotesServices& services, const config::ConfigSnapshot& before, config::DaemonConfig next) {
  auto installed = std::make_shared<const config::DaemonConfig>(std::move(next));
  services.config->replace(installed);
  if (services.save_config)
    if (auto saved = services.save_config(*installed); !saved) {
      services.config->replace(before);
      return failf("failed to save notes settings: {}", saved.error().to_string());
    }
  return {};
}

// After a saved change: credentials of vaults this node was left out of go, and the sync
// looks at the vaults again.
void finish_vault_change(const NotesServices& services) {
  {
    std::lock_guard writer(services.config->writer_mutex());
    auto current = services.config->snapshot();
    config::DaemonConfig next = *current;
    if (config::strip_out_of_scope_vault_s3(next)) {
      auto installed = std::make_shared<const config::DaemonConfig>(std::move(next));
      services.config->replace(installed);
      if (services.save_config)
        if (auto saved = services.save_config(*installed); !saved)
          notes_log().error("notes: could not save after erasing credentials of a vault this node left",
                            {log::kv("error", saved.error().to_string())});
    }
  }
  if (services.share_vault_list) services.share_vault_list(services.config->snapshot());
  if (services.vaults_changed) services.vaults_changed();
}

}  // namespace

std::string vault_id_slug(std::string_view name, const std::vector<std::string>& taken) {
  std::string base;
  bool gap = false;
  for (char ch : trimmed(name)) {
    char c = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (gap && !base.empty()) base.push_back('-');
      gap = false;
      base.push_back(c);
    } else {
      gap = true;
    }
  }
  if (base.empty()) base = "vault";
  if (base.size() > kSlugLimit) base.resize(kSlugLimit);
  while (base.ends_with('-')) base.pop_back();
  auto free = [&](const std::string& id) { return std::find(taken.begin(), taken.end(), id) == taken.end(); };
  if (free(base)) return base;
  for (int n = 2;; ++n)
    if (std::string id = fmt::format("{}-{}", base, n); free(id)) return id;
}

ServerMessage list_vaults(const NotesServices& services) {
  auto config = services.config ? services.config->snapshot() : nullptr;
  sm::VaultList list;
  if (config) list.vaults = config::vault_summaries(*config);
  return ServerMessage::make(std::move(list));
}

Result<ServerMessage> create_vault(const NotesServices& services, const cm::CreateVault& request) {
  std::string name(trimmed(request.name));
  if (name.empty()) return fail("a vault needs a name");
  if (!services.config) return fail("no notes vault is kept on this node");
  sm::VaultCreated created;
  {
    std::lock_guard writer(services.config->writer_mutex());
    auto before = services.config->snapshot();
    config::DaemonConfig next = *before;
    std::vector<std::string> ids;
    for (const auto& v : next.vaults) ids.push_back(v.id);
    config::VaultSection vault = config::new_vault_section(vault_id_slug(name, ids), name);
    if (std::string me = node_id_text(next); !me.empty()) vault.nodes = {me};
    if (next.default_session_user && !next.default_session_user->empty()) vault.user = next.default_session_user;
    created.request_id = request.request_id;
    created.vault = config::vault_summary_for(vault, true);
    next.vaults.push_back(std::move(vault));
    next.vaults_updated_at = now_ms(services);
    if (auto saved = install(services, before, std::move(next)); !saved) return std::unexpected(std::move(saved.error()));
  }
  finish_vault_change(services);
  return ServerMessage::make(std::move(created));
}

Result<ServerMessage> delete_vault(const NotesServices& services, const cm::DeleteVault& request) {
  if (!services.config) return failf("unknown vault: {}", request.vault_id);
  sm::VaultList list;
  {
    std::lock_guard writer(services.config->writer_mutex());
    auto before = services.config->snapshot();
    const config::VaultSection* vault = config::find_vault(*before, request.vault_id);
    if (!vault) return failf("unknown vault: {}", request.vault_id);
    if (!config::vault_kept_on_this_node(*before, *vault))
      return failf("vault {} is not kept on this node; delete it from a node that keeps it", vault->name);
    config::DaemonConfig next = *before;
    std::erase_if(next.vaults, [&](const config::VaultSection& v) { return v.id == request.vault_id; });
    next.vaults_updated_at = now_ms(services);
    list.vaults = config::vault_summaries(next);
    if (auto saved = install(services, before, std::move(next)); !saved) return std::unexpected(std::move(saved.error()));
  }
  finish_vault_change(services);
  return ServerMessage::make(std::move(list));
}

Result<ServerMessage> get_notes_settings(const NotesServices& services, const cm::GetNotesSettings& request) {
  auto config = services.config ? services.config->snapshot() : nullptr;
  const config::VaultSection* vault = nullptr;
  if (config) {
    if (request.vault_id) {
      vault = config::find_vault(*config, *request.vault_id);
    } else {
      for (const auto& v : config->vaults)
        if (config::vault_kept_on_this_node(*config, v)) {
          vault = &v;
          break;
        }
    }
  }
  if (!vault) return fail("no notes vault is configured on this node");
  return ServerMessage::make(sm::NotesSettings{std::nullopt, config::notes_settings_for_vault(*vault, config::vault_kept_on_this_node(*config, *vault))});
}

Result<ServerMessage> set_notes_settings(const NotesServices& services, const cm::SetNotesSettings& request) {
  if (!services.config) return failf("unknown vault: {}", request.vault_id);
  sm::NotesSettings reply;
  {
    std::lock_guard writer(services.config->writer_mutex());
    auto before = services.config->snapshot();
    config::DaemonConfig next = *before;
    const std::string me = node_id_text(next);
    auto it = std::find_if(next.vaults.begin(), next.vaults.end(), [&](const config::VaultSection& v) { return v.id == request.vault_id; });
    if (it == next.vaults.end()) return failf("unknown vault: {}", request.vault_id);
    config::VaultSection& vault = *it;
    const std::optional<std::string> previous_dir = vault.local_dir;
    if (!config::vault_kept_on_this_node(next, vault))
      return failf("vault {} is not kept on this node; change it from a node that keeps it", vault.name);
    std::vector<std::string> nodes;
    for (const auto& n : request.nodes)
      if (!trimmed(n).empty()) nodes.push_back(n);
    std::ranges::sort(nodes);
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
    auto text_or_none = [](const std::string& s) { return trimmed(s).empty() ? std::optional<std::string>() : std::optional<std::string>(s); };
    if (std::string name(trimmed(request.name)); !name.empty()) vault.name = std::move(name);
    vault.enabled = request.enabled;
    vault.local_dir = text_or_none(request.local_dir);
    vault.user = text_or_none(request.user);
    vault.bucket = text_or_none(request.bucket);
    vault.prefix = text_or_none(request.prefix);
    vault.endpoint = text_or_none(request.endpoint);
    vault.region = text_or_none(request.region);
    if (request.access_key) vault.access_key = request.access_key->empty() ? std::nullopt : request.access_key;
    if (request.secret_key) vault.secret_key = request.secret_key->empty() ? std::nullopt : request.secret_key;
    vault.sync_interval_secs = std::max<std::uint64_t>(request.sync_interval_secs, config::kMinVaultSyncIntervalSecs);
    vault.nodes = std::move(nodes);
    // A folder set before (by hand in config.toml, say) is kept as it is; a new one is checked.
    if (vault.local_dir != previous_dir)
      if (auto refused = local_dir_refusal(next, vault)) return fail(std::move(*refused));
    const bool held = config::allow_list_permits(vault, me);
    reply.settings = config::notes_settings_for_vault(vault, held);
    next.vaults_updated_at = now_ms(services);
    if (auto saved = install(services, before, std::move(next)); !saved) return std::unexpected(std::move(saved.error()));
  }
  finish_vault_change(services);
  return ServerMessage::make(std::move(reply));
}

bool is_vault_admin_request(const ClientMessage& request) {
  return request.get<cm::ListVaults>() || request.get<cm::CreateVault>() || request.get<cm::DeleteVault>() ||
         request.get<cm::GetNotesSettings>() || request.get<cm::SetNotesSettings>();
}

ServerMessage serve_vault_admin(const NotesServices& services, const ClientMessage& request) {
  Result<ServerMessage> reply = fail("not a vault list request");
  if (request.get<cm::ListVaults>()) reply = list_vaults(services);
  else if (auto* r = request.get<cm::CreateVault>()) reply = create_vault(services, *r);
  else if (auto* r = request.get<cm::DeleteVault>()) reply = delete_vault(services, *r);
  else if (auto* r = request.get<cm::GetNotesSettings>()) reply = get_notes_settings(services, *r);
  else if (auto* r = request.get<cm::SetNotesSettings>()) reply = set_notes_settings(services, *r);
  if (reply) return std::move(*reply);
  return notes_request_error_reply(request, std::nullopt, reply.error().to_string());
}

}  // namespace wendro::notes
