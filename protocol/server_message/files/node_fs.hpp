#pragma once
// Payloads of the replies on a node's file system, browsed by absolute path: listings, trees,
// text searches, whole contents, download windows, archives, saves and file actions.
// `node_id` is the serving node's id as plain text; `request_id` the request's text, echoed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/fs/fs_entry.hpp"
#include "protocol/fs/text_search.hpp"
#include "protocol/rec/declared.hpp"
#include "protocol/rec/values.hpp"
#include "util/uuid.hpp"

namespace wendro::server_message {

// One level of a folder.
struct FsListResult {
  std::string node_id;
  std::string path;
  std::optional<std::string> parent;  // none at a root of the file system
  std::vector<FsEntry> entries;
  bool truncated = false;  // the folder holds more entries than are listed
};
REC_DECLARE(FsListResult)

// Every file below a folder, as one flat list.
struct FsTreeResult {
  std::string node_id;
  std::string path;
  std::vector<FsTreeFile> files;
  bool truncated = false;  // the walk stopped at a limit
};
REC_DECLARE(FsTreeResult)

// A failed search still answers here: `error` says why and the counts are empty.
struct FsSearchResult {
  std::string request_id;
  std::string node_id;
  std::string path;
  std::vector<TextSearchHit> hits;
  std::uint32_t files_searched = 0;
  bool truncated = false;
  std::optional<std::string> error;
};
REC_DECLARE(FsSearchResult)

struct FsTextContent {
  std::string node_id;
  std::string path;
  std::string content;
  std::string sha256;  // of the file's bytes, the base of a later conflict-checked write
};
REC_DECLARE(FsTextContent)

struct FsBinaryContent {
  std::string node_id;
  std::string path;
  rec::Base64Bytes data;
  std::string mime;
  std::string sha256;
};
REC_DECLARE(FsBinaryContent)

// One window of a file or of a download archive.
struct FsChunk {
  std::string request_id;
  std::string node_id;
  rec::Base64Bytes data;
  std::uint64_t offset = 0;
  std::uint64_t total_size = 0;
  bool eof = false;
};
REC_DECLARE(FsChunk)

struct FsChunkError {
  std::string request_id;
  std::string node_id;
  std::string message;
};
REC_DECLARE(FsChunkError)

// A zip archive built and kept for a while; its windows are asked of `node_id`.
struct ArchiveReady {
  std::string request_id;
  std::string node_id;
  Uuid archive_id;
  std::uint64_t total_size = 0;
  std::uint64_t file_count = 0;
};
REC_DECLARE(ArchiveReady)

struct ArchiveError {
  std::string request_id;
  std::string message;
};
REC_DECLARE(ArchiveError)

struct FsError {
  std::string node_id;
  std::string path;
  std::string message;
};
REC_DECLARE(FsError)

struct FsSaved {
  std::string node_id;
  std::string path;
  std::string sha256;  // of the content as saved
};
REC_DECLARE(FsSaved)

// A text write refused because the file changed since it was read.
struct FsWriteConflict {
  std::string node_id;
  std::string path;
  std::string current_sha256;
};
REC_DECLARE(FsWriteConflict)

struct FsActionResult {
  std::string node_id;
  std::string request_id;
  std::string path;
};
REC_DECLARE(FsActionResult)

struct FsActionError {
  std::string node_id;
  std::string request_id;
  std::string message;
};
REC_DECLARE(FsActionError)

}  // namespace wendro::server_message
