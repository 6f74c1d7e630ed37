#pragma once
// A knowledge snapshot written back on this node: every record stored (its change time the
// restore's), told to the peers and clients; every note written into its vault when this node
// keeps it and uploaded when the vault syncs. Nothing the snapshot lacks is removed, and a note
// already holding the same bytes is left untouched.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "daemon/knowledge/requests/services.hpp"
#include "protocol/knowledge/knowledge_snapshot.hpp"
#include "util/platform/files/scoped_fs.hpp"

namespace wendro::knowledge {

struct RestoreCounts {
  std::size_t records = 0;  // documents, assets, the variables record and entries stored
  std::size_t notes = 0;    // notes whose file changed
};

// Where a snapshot's note goes in the vault's folder; none when the path may not be written: it
// must be "/"-separated plain names (no empty, "." or ".." part, no control character) ending in
// a name with the extension "md".
std::optional<std::filesystem::path> restore_note_path(const std::filesystem::path& vault_folder, std::string_view path);

enum class RestoredNote { written, unchanged };
// Through the vault's handle: unchanged when the file holds exactly `bytes`, else written
// atomically (folders made, mode 0644). Error: "cannot restore note {path}: {why}".
Result<RestoredNote> restore_note_file(const platform::ScopedDir& vault, std::string_view path, std::string_view bytes);

// Errors end the restore where they happen; what was restored before stays.
boost::asio::awaitable<Result<RestoreCounts>> restore_snapshot(const KnowledgeServices& services, KnowledgeSnapshot snapshot);

}  // namespace wendro::knowledge
