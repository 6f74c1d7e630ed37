/*
 * Checks what a share request carries, keeps the share records in the database and ends a share.
 * The checks for labels, projects and partner users return a cleaned value, so callers should go
 * on with the result and not the original. Listing joins the rows with the registry's live links
 * and connections, while stopping writes the row first and only then touches the registry, the
 * board and the audit log.
 */
#include "daemon/factory_share/records.hpp"

#include <algorithm>
#include <charconv>

#include "daemon/db/general/record_tables.hpp"
#include "daemon/factory/engine/shared_board.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory_share/registry.hpp"
#include "protocol/factory/factory_names.hpp"
#include "protocol/rec/rec.hpp"
#include "util/crypto/hash.hpp"
#include "util/crypto/secure.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory_share {

const log::Log& share_log() {
  static const log::Log instance("wendro_daemon::factory_share");
  return instance;
}

Result<db::Database*> factory_share_store(const ShareServices& s) {
  if (!s.engine) return fail(std::string(factory::kNoStore));
  return s.engine->store();
}

Result<void> require_share_flag(const ShareServices& s) {
  if (s.flag_on && s.flag_on()) return {};
  return fail("factory sharing is off: turn on the factory.share flag in Settings > Labs");
}

Result<std::string> check_share_label(std::string_view text) {
  const std::string_view trimmed = text::trim_unicode_space(text);
  if (trimmed.empty()) return fail("enter a name the partner sees you as");
  // Counted in code points after trimming, so 60 accented letters fit although they take more than
  // 60 bytes in UTF-8.
  if (text::count_code_points(trimmed) > kMaxLabel) return failf("a name may have at most {} characters", kMaxLabel);
  return std::string(trimmed);
}

Result<std::array<std::uint8_t, 32>> decode_share_identity(std::string_view text) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::array<std::uint8_t, 32> key{};
  // The exact length is checked first, which keeps the indexing below in range; the pair "1f" then
  // becomes 1 * 16 + 15 = 31.
  if (text.size() != 64) return fail("malformed node identity");
  for (std::size_t i = 0; i < 32; ++i) {
    const int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return fail("malformed node identity");
    key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return key;
}

std::optional<std::pair<std::string, std::uint16_t>> split_host_port(std::string_view text) {
  // The last colon splits, so "[::1]:8443" gives host "::1" and port 8443.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon), port = text.substr(colon + 1);
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  // One leading plus is accepted and removed, as from_chars would refuse it; the digit check then
  // turns away other signs and spaces.
  if (port.starts_with('+')) port.remove_prefix(1);
  if (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // 65535 passes and 65536 does not; a number too long for unsigned comes back as an error in ec.
  if (ec != std::errc() || end != port.data() + port.size() || value > 65535) return std::nullopt;
  return std::pair<std::string, std::uint16_t>(std::string(host), static_cast<std::uint16_t>(value));
}

Result<std::vector<Uuid>> check_share_projects(const factory::FactoryEngine& engine, std::vector<Uuid> ids) {
  std::sort(ids.begin(), ids.end());
  // Repeats go before the limit is applied: 51 ids with one repeated pass as 50.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (ids.size() > kMaxProjects) return failf("a share shows at most {} projects", kMaxProjects);
  for (const auto& id : ids) {
    auto project = factory::load_project(engine, id);
    if (!project) return std::unexpected(std::move(project.error()));
    if (!*project || (*project)->removed) return failf("no factory project {}", id.to_string());
    if (const auto& from = (*project)->shared_from)
      return failf("'{}' is shared with you by {}; only its owner can share it", (*project)->name, from->home_label);
  }
  return ids;
}

Result<std::vector<std::string>> check_partner_users(std::vector<std::string> names) {
  for (auto& name : names) {
    name = std::string(text::trim_unicode_space(name));
    if (!is_factory_user_name(name))
      return failf("'{}' is not a factory user; a partner's projects run as wendro-factory-<name>", name);
  }
  // Sorted only after trimming, so that "bob" and " bob " end up adjacent and unique merges them.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::string share_code_hash(std::string_view text) { return crypto::sha256_hex(crypto::as_bytes(text)); }

bool share_secret_matches(std::string_view presented, std::string_view digest) {
  const std::string hash = share_code_hash(presented);
  if (digest.empty() || digest.size() != hash.size()) return false;
  return crypto::constant_time_eq(std::string_view(hash), digest);
}

// Three outcomes: an error when the read or the parse fails, a successful empty optional when
// there is no such row, and otherwise the share.
Result<std::optional<StoredShare>> load_stored_share(db::Database& db, const Uuid& id) {
  auto row = db::load_factory_share(db, id.to_string());
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<StoredShare>();
  auto stored = rec::read<StoredShare>(**row);
  if (!stored) return std::unexpected(std::move(stored.error()).context("invalid factory share JSON"));
  return std::optional<StoredShare>(std::move(*stored));
}

Result<void> save_stored_share(db::Database& db, const StoredShare& share) {
  return db::save_factory_share(db, rec::to_value(share));
}

Result<std::vector<StoredShare>> list_stored_shares(db::Database& db) {
  auto rows = db::list_factory_shares(db);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<StoredShare> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    auto stored = rec::read<StoredShare>(row);
    // One unreadable row fails the whole list, so a reconcile_share_links pass then starts and
    // stops nothing.
    if (!stored) return std::unexpected(std::move(stored.error()).context("invalid factory share JSON"));
    out.push_back(std::move(*stored));
  }
  return out;
}

Result<std::vector<FactoryShare>> list_factory_shares(const ShareServices& s) {
  auto db = factory_share_store(s);
  if (!db) return std::unexpected(std::move(db.error()));
  // Held to the end of the function, since the iterator used below is valid only while the map
  // cannot change. connection_registered takes the connections lock under it, so code holding that
  // lock must not ask for this one.
  auto links = s.registry->lock_links();
  auto rows = list_stored_shares(**db);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<FactoryShare> out;
  out.reserve(rows->size());
  for (auto& row : *rows) {
    // Only the public part leaves the row; the hashes and the credential stay behind in it and go
    // with it.
    FactoryShare share = std::move(row.share);
    // Home shares are live while a connection is registered for them, guest shares while their own
    // link says so; a guest share with no link keeps the value from its row.
    if (share.role == FactoryShareRole::Home) {
      share.connected = s.registry->connection_registered(share.id);
    } else if (auto it = s.registry->links(links).find(share.id); it != s.registry->links(links).end()) {
      share.connected = it->second->connected.load();
      share.last_error = it->second->last_error();
    }
    out.push_back(std::move(share));
  }
  std::stable_sort(out.begin(), out.end(), [](const FactoryShare& a, const FactoryShare& b) { return a.created_at > b.created_at; });
  return out;
}

Result<void> stop_factory_share(const ShareServices& s, StoredShare stored) {
  auto db = factory_share_store(s);
  if (!db) return std::unexpected(std::move(db.error()));
  const Timestamp now = Timestamp::now();
  stored.share.revoked_at = now;
  stored.share.updated_at = now;
  stored.share.connected = false;
  stored.code_hash.reset();
  stored.credential_hash.reset();
  stored.credential.reset();
  // Saved before anything is torn down: a failure here leaves the link running, and a reconcile
  // pass that reads the rows afterwards finds the share revoked and without a credential, so it
  // will not start the link again.
  if (auto r = save_stored_share(**db, stored); !r) return r;
  const Uuid id = stored.share.id;
  if (stored.share.role == FactoryShareRole::Guest) {
    std::shared_ptr<ShareLink> link;
    {
      auto lock = s.registry->lock_links();
      auto& links = s.registry->links(lock);
      if (auto it = links.find(id); it != links.end()) {
        link = std::move(it->second);
        links.erase(it);
      }
    }
    if (link) link->stop();
    // The share is already saved as stopped by now, so a board that cannot drop its projects is
    // only logged.
    if (auto dropped = factory::drop_shared_projects(*s.engine, id); !dropped)
      share_log().warn("could not remove a stopped share's projects", {log::kv("share_id", id.to_string()), log::kv("error", dropped.error().to_string())});
  } else {
    s.registry->changes.send(id);
  }
  wake_share_gateways(*s.registry);
  audit::write_audit_entry(s.audit, "factory_share_stopped", std::nullopt, id.to_string());
  return {};
}

}  // namespace wendro::factory_share
