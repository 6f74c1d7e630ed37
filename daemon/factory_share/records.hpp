#pragma once
// Factory share records and their checks: the stored rows, the names, identities, addresses,
// projects and partner users a share request carries, the digest that keeps invite codes and
// credentials, listing the shares with their live state, and stopping a share.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/db/engine/database.hpp"
#include "daemon/factory_share/services.hpp"
#include "protocol/factory/share.hpp"
#include "util/error.hpp"

namespace wendro::factory_share {

inline constexpr std::size_t kMaxLabel = 60;
inline constexpr std::size_t kMaxProjects = 50;

Result<db::Database*> factory_share_store(const ShareServices& s);
// "factory sharing is off: turn on the factory.share flag in Settings > Labs" while it is off.
Result<void> require_share_flag(const ShareServices& s);

// The trimmed label; at most 60 characters and not blank.
Result<std::string> check_share_label(std::string_view text);
// The 32-byte key a side's identity text names, else "malformed node identity".
Result<std::array<std::uint8_t, 32>> decode_share_identity(std::string_view text);
// Host and port of "host:port" (the host's brackets removed); none without a usable port.
std::optional<std::pair<std::string, std::uint16_t>> split_host_port(std::string_view text);
// Sorted, without repeats, at most 50, each a stored project of this node's own.
Result<std::vector<Uuid>> check_share_projects(const factory::FactoryEngine& engine, std::vector<Uuid> ids);
// Trimmed, each a factory user name, sorted and without repeats.
Result<std::vector<std::string>> check_partner_users(std::vector<std::string> names);

// SHA-256 of the text, in lower-case hex: the stored form of invite codes and credentials.
std::string share_code_hash(std::string_view text);
// Whether the text's digest is the stored one, compared in constant time; never for an empty
// digest or one of another length.
bool share_secret_matches(std::string_view presented, std::string_view digest);

Result<std::optional<StoredShare>> load_stored_share(db::Database& db, const Uuid& id);
Result<void> save_stored_share(db::Database& db, const StoredShare& share);
Result<std::vector<StoredShare>> list_stored_shares(db::Database& db);

// This node's shares without their secrets, with their live state, newest first.
Result<std::vector<FactoryShare>> list_factory_shares(const ShareServices& s);
// Ends the share on this node: stamped stopped, secrets cleared; a guest share's link ends and
// its projects leave the board, a home share's live connection is told.
Result<void> stop_factory_share(const ShareServices& s, StoredShare stored);

}  // namespace wendro::factory_share
