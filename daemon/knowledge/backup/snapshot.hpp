#pragma once
// A knowledge snapshot, the unit of back-ups, exports and restores: the agent documents, assets
// and variables, the knowledge entries and the Markdown notes of the vaults kept here, as one
// JSON document. Built fresh from the store and the vault folders, read back from bytes, and
// fingerprinted by content alone so an unchanged snapshot is not stored twice.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/config/sections/notes.hpp"
#include "daemon/db/engine/database.hpp"
#include "protocol/knowledge/knowledge_snapshot.hpp"
#include "util/error.hpp"

namespace wendro::knowledge {

inline constexpr std::uint32_t kSnapshotVersion = 1;
inline constexpr std::size_t kSnapshotNoteLimit = 1'048'576;        // one note
inline constexpr std::size_t kSnapshotNotesBudget = 16'777'216;     // all notes together

// Blocking. Records sorted by id; per vault (in the order given) the newest notes first until
// the budget is spent, then sorted by path. A vault folder that is missing gives nothing; one
// that cannot be opened safely is logged and left out. Fails only when a store read fails.
Result<KnowledgeSnapshot> build_knowledge_snapshot(db::Database& db, const std::vector<config::VaultSection>& vaults);

// Errors: "backup is not a Wendro knowledge snapshot" over the reader's error; "backup format
// {} is newer than this daemon understands" for version 2 and later.
Result<KnowledgeSnapshot> parse_knowledge_snapshot(std::string_view bytes);

// SHA-256 (64 lowercase hex) of the compact JSON with `created_at` set to the epoch.
std::string snapshot_fingerprint(KnowledgeSnapshot snapshot);

}  // namespace wendro::knowledge
