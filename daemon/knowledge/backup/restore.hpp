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

// Whether a snapshot's note path may be written: "/"-separated plain names (no empty, "." or
// ".." part, no control character) ending in a name with the extension "md".
bool restorable_note_path(std::string_view path);

enum class RestoredNote { changed, unchanged };
// Through the vault's handle: unchanged when the file holds exactly `bytes`, else written
// atomically (folders made, mode 0644). Error: "cannot restore note {path}: {why}".
Result<RestoredNote> write_restored_note(const platform::ScopedDir& vault, std::string_view path, std::string_view bytes);

// Errors end the restore where they happen; what was restored before stays.
boost::asio::awaitable<Result<RestoreCounts>> restore_snapshot(const KnowledgeServices& services, KnowledgeSnapshot snapshot);

}  // namespace wendro::knowledge
