#pragma once
// The protection of files this system writes into the coding tools' folders: each write is
// recorded with the SHA-256 of what was written, and before the next one the file on disk is
// classified against that record, so that a file its user edited, or one this system never
// wrote, is replaced only when the caller asks to overwrite.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/db/engine/database.hpp"
#include "util/managed_scope/managed_scope.hpp"

namespace wendro::daemon::agent_config_files {

enum class ManagedFileState { Absent, Identical, Unchanged, Edited, Foreign };

// `identical_needs_no_write`: a file that already holds the new content is `Identical` (else
// `Unchanged`). Contents are compared in the form handed in (base64 text for binary files).
ManagedFileState classify_managed_file(std::string_view new_content, const std::optional<std::string>& existing,
                                       bool identical_needs_no_write, const std::optional<std::string>& recorded_hash);

enum class ManagedWrite { Write, Skip };
// Write or skip, or the refusal text of an edited or foreign file without `overwrite`.
std::expected<ManagedWrite, std::string> managed_write_decision(ManagedFileState state, bool overwrite);

// Who a write is recorded for and how the file is written.
struct ManagedWriter {
  std::string user;
  scope::WriteOptions options;
};
struct ManagedTarget {
  std::filesystem::path root;  // the managed folder the file must stay inside
  std::filesystem::path path;  // absolute, inside `root`
};

// Writes (a binary file's content is its base64 text, decoded first: "invalid binary content:
// ..." writes nothing), then records the hash of the content as handed in. A failed record
// leaves the file written: "written, but failed to record the write: ...". Callers classify
// and decide first.
std::expected<void, std::string> write_recorded_file(db::Database& db, const ManagedWriter& writer, std::string_view scope,
                                                     const ManagedTarget& target, std::string_view content, bool executable,
                                                     bool binary);

}  // namespace wendro::daemon::agent_config_files
