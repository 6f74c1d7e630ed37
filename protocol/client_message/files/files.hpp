/*
 * Plain structs carry the client's file requests as typed values; they have no methods, so nothing
 * here checks a path, size or range. After each struct comes REC_DECLARE, and a REC_CLIENT_PAYLOAD
 * list in a source file names the same members and marks which are required, which fall back to a
 * default and which are left out when absent. A member added, renamed or dropped here therefore
 * needs the same change in that list. Large content moves in pieces: uploads send chunks under one
 * upload id until one is flagged last, and chunked reads ask for an offset and a length.
 */
#pragma once
// Requests on files: staged uploads and session files, a project's files, git on a project,
// worktrees and file watches, notes vaults and notes, the notes and OpenRouter settings, and the
// file system of a node with its download archives.
//
// Naming differs by family and is kept apart: projects, uploads, archives and sessions are UUIDs;
// a request's own `request_id` is any text the client picks; the vault and node of a notes
// request are text (the router parses `node_id`), the node of a file-system request is a UUID.
// Paths are taken as given: confining them is the serving side's job.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/git/git_log.hpp"
#include "protocol/git/git_ref_op.hpp"
#include "protocol/notes/notes_settings.hpp"
#include "protocol/rec/declared.hpp"
#include "protocol/rec/values.hpp"
#include "util/uuid.hpp"

namespace wendro::client_message {

// Staged uploads and session files

struct StageUploadChunk {
  std::string request_id;
  Uuid upload_id;
  // This zero only initialises a struct built in code. The payload list marks offset as required,
  // so a chunk without one does not count as starting at 0.
  std::uint64_t offset = 0;
  rec::Base64Bytes data;
  bool last = false;
};
REC_DECLARE(StageUploadChunk)

struct SaveSessionFile {
  Uuid session_id;
  std::string request_id;
  std::string filename;
  // The request holds no file bytes, only the id they were staged under, so the StageUploadChunk
  // messages with this id have to go first.
  Uuid upload_id;
};
REC_DECLARE(SaveSessionFile)

// Project files

struct ListProjectFiles {
  Uuid project_id;
  // Listing may leave the path out, whereas the project read requests require one.
  std::optional<std::string> path;
};
REC_DECLARE(ListProjectFiles)

struct ReadProjectFile {
  Uuid project_id;
  std::string path;
};
REC_DECLARE(ReadProjectFile)

struct ReadProjectFileBinary {
  Uuid project_id;
  std::string path;
};
REC_DECLARE(ReadProjectFileBinary)

struct ReadProjectFileChunk {
  std::string request_id;
  Uuid project_id;
  std::string path;
  std::uint64_t offset = 0;
  // The length is 32-bit while the offset is 64-bit, so one request can ask for at most
  // 4294967295, yet successive requests can reach past that point in a larger file.
  std::uint32_t len = 0;
};
REC_DECLARE(ReadProjectFileChunk)

// Git on a project

struct GitStatus {
  Uuid project_id;
  // An absent repo is left out when the request is written. The other git requests that have a
  // repo member mark it the same way.
  std::optional<std::string> repo;
  // Falls back to false when missing, and false is itself left out on writing. A status request
  // with no repo and no ignored files thus carries just the project id.
  bool include_ignored = false;
};
REC_DECLARE(GitStatus)

struct GitDiff {
  Uuid project_id;
  std::optional<std::string> repo;
  std::string path;
  // Missing means false here too, but unlike include_ignored the value is still written when it is
  // false.
  bool staged = false;
};
REC_DECLARE(GitDiff)

struct GitCommit {
  Uuid project_id;
  std::optional<std::string> repo;
  std::string message;
  bool amend = false;
};
REC_DECLARE(GitCommit)

struct GitPush {
  Uuid project_id;
  std::optional<std::string> repo;
};
REC_DECLARE(GitPush)

struct GitPull {
  Uuid project_id;
  std::optional<std::string> repo;
};
REC_DECLARE(GitPull)

struct GitStage {
  Uuid project_id;
  std::optional<std::string> repo;
  std::vector<std::string> paths;
};
REC_DECLARE(GitStage)

struct GitUnstage {
  Uuid project_id;
  std::optional<std::string> repo;
  std::vector<std::string> paths;
};
REC_DECLARE(GitUnstage)

struct GitLog {
  std::string request_id;
  Uuid project_id;
  std::optional<std::string> repo;
  GitLogFilter filter;  // absent: the empty filter, which lists the whole history
  // Both paging numbers are required on the wire; the zeros are not fallbacks for a missing value.
  // With limit 50, skip 0 asks for entries 1 to 50 and skip 100 asks for entries 101 to 150.
  std::uint32_t skip = 0;
  std::uint32_t limit = 0;
};
REC_DECLARE(GitLog)

struct GitRefs {
  std::string request_id;
  Uuid project_id;
  std::optional<std::string> repo;
};
REC_DECLARE(GitRefs)

struct GitListRepos {
  std::string request_id;
  Uuid project_id;
};
REC_DECLARE(GitListRepos)

struct GitCommitDetails {
  std::string request_id;
  Uuid project_id;
  std::optional<std::string> repo;
  std::string hash;
};
REC_DECLARE(GitCommitDetails)

struct GitCommitDiff {
  std::string request_id;
  Uuid project_id;
  std::optional<std::string> repo;
  std::string hash;
  // Optional here, whereas GitDiff requires its path; when absent it is left out of the written
  // request.
  std::optional<std::string> path;
};
REC_DECLARE(GitCommitDiff)

struct GitRefOperation {
  Uuid project_id;
  std::optional<std::string> repo;
  GitRefOp op;
};
REC_DECLARE(GitRefOperation)

// Project file changes, uploads, watches, worktrees

struct WriteProjectFile {
  Uuid project_id;
  std::string path;
  std::string content;
  // Optional, so a write can be sent without a base hash, and then the member is left out.
  // WriteNote and FsWriteText mark theirs the same way.
  std::optional<std::string> base_sha256;
};
REC_DECLARE(WriteProjectFile)

struct CreateProjectFile {
  Uuid project_id;
  std::string path;
  std::string request_id;
};
REC_DECLARE(CreateProjectFile)

struct CreateProjectDirectory {
  Uuid project_id;
  std::string path;
  std::string request_id;
};
REC_DECLARE(CreateProjectDirectory)

struct MoveProjectEntry {
  Uuid project_id;
  // Both paths fall under the single project_id, so this request cannot express a move between two
  // projects.
  std::string from;
  std::string to;
  std::string request_id;
};
REC_DECLARE(MoveProjectEntry)

struct CopyProjectEntry {
  Uuid project_id;
  std::string from;
  std::string to;
  std::string request_id;
};
REC_DECLARE(CopyProjectEntry)

struct DeleteProjectEntry {
  Uuid project_id;
  std::string path;
  std::string request_id;
};
REC_DECLARE(DeleteProjectEntry)

struct UploadProjectFileChunk {
  std::string request_id;
  Uuid project_id;
  Uuid upload_id;
  // Every chunk repeats the destination, unlike StageUploadChunk, where a later request supplies
  // it.
  std::string path;
  std::uint64_t offset = 0;
  rec::Base64Bytes data;
  bool last = false;
};
REC_DECLARE(UploadProjectFileChunk)

struct WatchProjectFiles {
  Uuid project_id;
};
REC_DECLARE(WatchProjectFiles)

struct UnwatchProjectFiles {
  // Neither watch request carries a handle, so a watch is stopped by naming the same project
  // again.
  Uuid project_id;
};
REC_DECLARE(UnwatchProjectFiles)

struct WatchClusterMetrics {
  // One message switches the watch both on and off, so the flag is required and a missing value is
  // not read as off.
  bool enabled = false;
};
REC_DECLARE(WatchClusterMetrics)

struct CreateWorktree {
  Uuid project_id;
  std::string short_desc;
  std::optional<std::string> base_ref;
};
REC_DECLARE(CreateWorktree)

struct ListWorktrees {
  Uuid project_id;
};
REC_DECLARE(ListWorktrees)

struct RemoveWorktree {
  Uuid project_id;
  std::string path;
  // Falls back to false when missing, so a forced removal has to be asked for explicitly.
  bool force = false;
};
REC_DECLARE(RemoveWorktree)

// Notes vaults and notes

struct ListVaults {
  std::optional<std::string> node_id;
};
REC_DECLARE(ListVaults)

struct CreateVault {
  std::string name;
  std::string request_id;
  std::optional<std::string> node_id;
};
REC_DECLARE(CreateVault)

struct DeleteVault {
  // Required here, while the requests on single notes may leave the vault out.
  std::string vault_id;
  std::string request_id;
  std::optional<std::string> node_id;
};
REC_DECLARE(DeleteVault)

struct ListNotes {
  std::optional<std::string> node_id;
  // Position matters in the array form: node_id comes first, so giving a vault without a node
  // still means filling the node's place.
  std::optional<std::string> vault_id;
};
REC_DECLARE(ListNotes)

struct ReadNote {
  std::string path;
  std::optional<std::string> node_id;
  std::optional<std::string> vault_id;
};
REC_DECLARE(ReadNote)

struct ReadNoteBinary {
  std::string path;
  std::optional<std::string> node_id;
  std::optional<std::string> vault_id;
};
REC_DECLARE(ReadNoteBinary)

struct WriteNote {
  std::string path;
  std::string content;
  std::optional<std::string> base_sha256;
  std::optional<std::string> node_id;
  std::optional<std::string> vault_id;
};
REC_DECLARE(WriteNote)

struct CreateNote {
  std::string path;
  std::string request_id;
  std::optional<std::string> node_id;
  std::optional<std::string> vault_id;
};
REC_DECLARE(CreateNote)

struct ReadNoteChunk {
  std::string request_id;
  std::string path;
  std::uint64_t offset = 0;
  std::uint32_t len = 0;
  std::optional<std::string> node_id;
  std::optional<std::string> vault_id;
};
REC_DECLARE(ReadNoteChunk)

struct UploadNote {
  std::string path;
  // As in SaveSessionFile, this names bytes staged earlier; the request itself carries none.
  Uuid upload_id;
  std::string request_id;
  std::optional<std::string> node_id;
  std::optional<std::string> vault_id;
};
REC_DECLARE(UploadNote)

struct DeleteNote {
  std::string path;
  std::string request_id;
  std::optional<std::string> node_id;
  std::optional<std::string> vault_id;
};
REC_DECLARE(DeleteNote)

struct RenameNote {
  std::string from;
  std::string to;
  std::string request_id;
  std::optional<std::string> node_id;
  std::optional<std::string> vault_id;
};
REC_DECLARE(RenameNote)

struct CopyNote {
  std::string from;
  std::string to;
  std::string request_id;
  std::optional<std::string> node_id;
  std::optional<std::string> vault_id;
};
REC_DECLARE(CopyNote)

struct CreateFolder {
  std::string path;
  std::string request_id;
  std::optional<std::string> node_id;
  std::optional<std::string> vault_id;
};
REC_DECLARE(CreateFolder)

struct SetFolderColor {
  std::string path;
  std::optional<std::string> color;  // none clears; its element must stand in the array form
  // This required member follows color, which is why color cannot be dropped from an array: with
  // only path and request id sent, the request id would land in color's place.
  std::string request_id;
  std::optional<std::string> node_id;
  std::optional<std::string> vault_id;
};
REC_DECLARE(SetFolderColor)

struct SearchNotes {
  std::string query;
  std::string request_id;
  std::optional<std::string> node_id;
  std::optional<std::string> vault_id;
};
REC_DECLARE(SearchNotes)

struct GetNotesSettings {
  std::optional<std::string> node_id;
  std::optional<std::string> vault_id;
};
REC_DECLARE(GetNotesSettings)

// Notes and OpenRouter settings

struct SetNotesSettings {
  std::string vault_id;
  // The name, user, prefix and nodes members fall back to empty when missing; the other members
  // that are not optional must be sent.
  std::string name;
  bool enabled = false;
  std::string local_dir;
  std::string user;
  std::string bucket;
  std::string prefix;
  std::string endpoint;
  std::string region;
  std::optional<std::string> access_key;  // secret too: with the bucket it names, it is half a credential
  // Both keys are marked secret in the payload list, which keeps them out of debug output. The
  // type here is an ordinary optional string, so a new credential member needs that mark as well.
  std::optional<std::string> secret_key;  // secret
  // Whole seconds, so five minutes is 300.
  std::uint64_t sync_interval_secs = 0;
  std::vector<std::string> nodes;
  std::optional<std::string> node_id;
};
REC_DECLARE(SetNotesSettings)

struct SetOpenRouterSettings {
  std::optional<std::string> api_key;  // secret; none leaves the stored key, blank text clears it
};
REC_DECLARE(SetOpenRouterSettings)

struct SyncNotes {
  NotesSyncDirection direction;
  std::optional<std::string> node_id;
  std::optional<std::string> vault_id;
};
REC_DECLARE(SyncNotes)

struct TestNotesS3 {
  std::optional<std::string> node_id;
  std::optional<std::string> vault_id;
};
REC_DECLARE(TestNotesS3)

// Node file system and archives

struct FsList {
  std::optional<std::string> path;
  std::optional<Uuid> node_id;
};
REC_DECLARE(FsList)

struct FsTree {
  std::string path;
  std::optional<Uuid> node_id;
};
REC_DECLARE(FsTree)

struct FsSearch {
  std::string request_id;
  std::string path;
  std::string query;
  // All three search flags must be sent even when false, unlike the git flags, which have a
  // fallback.
  bool case_sensitive = false;
  bool whole_word = false;
  bool regex = false;
  std::optional<std::string> file_mask;
  std::optional<Uuid> node_id;
};
REC_DECLARE(FsSearch)

struct FsReadText {
  std::string path;
  std::optional<Uuid> node_id;
};
REC_DECLARE(FsReadText)

struct FsReadBinary {
  std::string path;
  std::optional<Uuid> node_id;
};
REC_DECLARE(FsReadBinary)

struct FsReadChunk {
  std::string request_id;
  std::string path;
  std::uint64_t offset = 0;
  std::uint32_t len = 0;
  std::optional<Uuid> node_id;
};
REC_DECLARE(FsReadChunk)

struct FsPrepareArchive {
  std::string request_id;
  std::vector<std::string> paths;
  // A single node covers the whole list of paths, so one archive request cannot name files from
  // several nodes.
  std::optional<Uuid> node_id;
};
REC_DECLARE(FsPrepareArchive)

struct PrepareProjectArchive {
  std::string request_id;
  Uuid project_id;
  std::vector<std::string> paths;
};
REC_DECLARE(PrepareProjectArchive)

struct ReadArchiveChunk {
  std::string request_id;
  // Names an archive that already exists, so a prepare request comes first. Neither prepare
  // request has a member for this id, so the client cannot choose it there.
  Uuid archive_id;
  std::uint64_t offset = 0;
  std::uint32_t len = 0;
  std::optional<Uuid> node_id;
};
REC_DECLARE(ReadArchiveChunk)

struct FsWriteText {
  std::string path;
  std::string content;
  std::optional<std::string> base_sha256;
  std::optional<Uuid> node_id;
};
REC_DECLARE(FsWriteText)

struct FsCreateFile {
  std::string path;
  std::string request_id;
  std::optional<Uuid> node_id;
};
REC_DECLARE(FsCreateFile)

struct FsCreateDir {
  std::string path;
  std::string request_id;
  std::optional<Uuid> node_id;
};
REC_DECLARE(FsCreateDir)

struct FsMove {
  std::string from;
  std::string to;
  std::string request_id;
  // One node applies to both from and to, so a move between nodes cannot be expressed here; FsCopy
  // has the same shape.
  std::optional<Uuid> node_id;
};
REC_DECLARE(FsMove)

struct FsCopy {
  std::string from;
  std::string to;
  std::string request_id;
  std::optional<Uuid> node_id;
};
REC_DECLARE(FsCopy)

struct FsDelete {
  std::string path;
  std::string request_id;
  std::optional<Uuid> node_id;
};
REC_DECLARE(FsDelete)

struct FsUploadChunk {
  std::string request_id;
  Uuid upload_id;
  std::string path;
  std::uint64_t offset = 0;
  rec::Base64Bytes data;
  bool last = false;
  // The node, like the path, is stated again with each chunk, since every chunk is a separate
  // request.
  std::optional<Uuid> node_id;
};
REC_DECLARE(FsUploadChunk)

}  // namespace wendro::client_message
