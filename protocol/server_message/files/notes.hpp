#pragma once
// Payloads of the notes replies and events: vault listings, note contents, saves, searches and
// errors, vaults, their settings and their synchronisation with object storage. `node_id` names
// the node whose vault the reply concerns and is written as null when none is named; vault ids
// and paths are plain text.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/fs/fs_entry.hpp"
#include "protocol/fs/text_search.hpp"
#include "protocol/notes/notes_settings.hpp"
#include "protocol/notes/shared_vaults.hpp"
#include "protocol/rec/declared.hpp"
#include "protocol/rec/values.hpp"

namespace wendro::server_message {

struct NoteList {
  std::optional<std::string> node_id;
  std::string vault_id;
  std::string vault_dir;  // the vault's folder on the node that holds it
  std::vector<FsEntry> entries;
  std::map<std::string, std::string> folder_colors;  // folder path -> colour
  std::optional<std::int64_t> last_sync_unix;         // seconds; none when never synchronised
};
REC_DECLARE(NoteList)

struct NoteContent {
  std::optional<std::string> node_id;
  std::string vault_id;
  std::string path;
  std::string content;
  std::string sha256;  // the base a later write names
};
REC_DECLARE(NoteContent)

struct NoteBinary {
  std::optional<std::string> node_id;
  std::string vault_id;
  std::string path;
  rec::Base64Bytes data;
  std::string mime;
  std::string sha256;
};
REC_DECLARE(NoteBinary)

struct NoteSaved {
  std::optional<std::string> node_id;
  std::string vault_id;
  std::string path;
  std::string sha256;  // of the content as now stored
};
REC_DECLARE(NoteSaved)

// A write refused because the note changed after the writer read it.
struct NoteWriteConflict {
  std::optional<std::string> node_id;
  std::string vault_id;
  std::string path;
  std::string current_sha256;
};
REC_DECLARE(NoteWriteConflict)

struct NoteActionResult {
  std::optional<std::string> node_id;
  std::string vault_id;
  std::string request_id;
  std::string path;
};
REC_DECLARE(NoteActionResult)

struct NoteSearchResults {
  std::optional<std::string> node_id;
  std::string vault_id;
  std::string request_id;
  std::vector<TextSearchHit> hits;
};
REC_DECLARE(NoteSearchResults)

// The vault, note and request are named when known.
struct NoteError {
  std::optional<std::string> node_id;
  std::optional<std::string> vault_id;
  std::optional<std::string> path;
  std::optional<std::string> request_id;
  std::string message;
};
REC_DECLARE(NoteError)

struct NotesChanged {
  std::string vault_id;
};
REC_DECLARE(NotesChanged)

struct VaultList {
  std::optional<std::string> node_id;
  std::vector<VaultSummary> vaults;
};
REC_DECLARE(VaultList)

struct VaultCreated {
  std::optional<std::string> node_id;
  std::string request_id;
  VaultSummary vault;
};
REC_DECLARE(VaultCreated)

// Named like the settings record it carries; the two are different types.
struct NotesSettings {
  std::optional<std::string> node_id;
  wendro::NotesSettings settings;
};
REC_DECLARE(NotesSettings)

struct NotesSettingsError {
  std::optional<std::string> node_id;
  std::optional<std::string> vault_id;
  std::string message;
};
REC_DECLARE(NotesSettingsError)

// One synchronisation run of a vault.
struct NotesSyncResult {
  std::optional<std::string> node_id;
  std::string vault_id;
  NotesSyncDirection direction{};
  std::uint32_t pulled = 0;  // items taken from the object storage
  std::uint32_t pushed = 0;  // items sent to it
  std::optional<std::int64_t> last_sync_unix;  // the latest successful run, in seconds
  std::optional<std::string> error;            // none when the run succeeded
};
REC_DECLARE(NotesSyncResult)

struct NotesS3TestResult {
  std::optional<std::string> node_id;
  std::string vault_id;
  bool ok = false;
  std::string message;
};
REC_DECLARE(NotesS3TestResult)

}  // namespace wendro::server_message
