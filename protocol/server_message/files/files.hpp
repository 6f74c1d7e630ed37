#pragma once
// Payloads of the replies about a session's files and processes and about the files inside a
// project's working directory: listings, contents, download windows, saves, file actions and
// the batches of changed paths sent to watching clients. `request_id` is the text the request
// carried, echoed unchanged.

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/fs/file_change_batch.hpp"
#include "protocol/fs/fs_entry.hpp"
#include "protocol/rec/declared.hpp"
#include "protocol/rec/values.hpp"
#include "protocol/session/process.hpp"
#include "util/uuid.hpp"

namespace wendro::server_message {

struct SessionFileError {
  Uuid session_id;
  std::string request_id;
  std::string message;
};
REC_DECLARE(SessionFileError)

// The programs found running inside a session's terminal.
struct SessionActivity {
  Uuid session_id;
  std::string request_id;
  std::vector<SessionProcess> processes;
};
REC_DECLARE(SessionActivity)

struct SessionActivityError {
  Uuid session_id;
  std::string request_id;
  std::string message;
};
REC_DECLARE(SessionActivityError)

// One folder of a project's working directory; `path` is relative to it.
struct ProjectFileList {
  Uuid project_id;
  std::string path;
  std::vector<FsEntry> entries;
};
REC_DECLARE(ProjectFileList)

struct ProjectFileContent {
  Uuid project_id;
  std::string path;
  std::string content;
  std::string sha256;  // of the file's bytes, the base of a later conflict-checked write
};
REC_DECLARE(ProjectFileContent)

struct ProjectFileBinary {
  Uuid project_id;
  std::string path;
  rec::Base64Bytes data;
  std::string mime;  // chosen from the file's extension
  std::string sha256;
};
REC_DECLARE(ProjectFileBinary)

// One window of a file or a prepared archive; the client asks for the next one at
// `offset` plus the bytes received until `eof`.
struct ProjectFileChunk {
  std::string request_id;
  rec::Base64Bytes data;
  std::uint64_t offset = 0;
  std::uint64_t total_size = 0;
  bool eof = false;
};
REC_DECLARE(ProjectFileChunk)

struct ProjectFileChunkError {
  std::string request_id;
  std::string message;
};
REC_DECLARE(ProjectFileChunkError)

struct ProjectFileError {
  Uuid project_id;
  std::string path;  // as the failed request named it
  std::string message;
};
REC_DECLARE(ProjectFileError)

struct ProjectFileSaved {
  Uuid project_id;
  std::string path;    // as the node resolved it, "/" between parts
  std::string sha256;  // of the bytes written
};
REC_DECLARE(ProjectFileSaved)

// A save refused because the file changed since it was read; nothing was written.
struct ProjectFileWriteConflict {
  Uuid project_id;
  std::string path;
  std::string current_sha256;  // "" when the file no longer exists
};
REC_DECLARE(ProjectFileWriteConflict)

struct ProjectFsActionResult {
  Uuid project_id;
  std::string request_id;
  std::string path;  // the entry the action produced or removed
};
REC_DECLARE(ProjectFsActionResult)

struct ProjectFsActionError {
  Uuid project_id;
  std::string request_id;
  std::string message;
};
REC_DECLARE(ProjectFsActionError)

struct ProjectFilesChanged {
  Uuid project_id;
  FileChangeBatch changes;
};
REC_DECLARE(ProjectFilesChanged)

}  // namespace wendro::server_message
