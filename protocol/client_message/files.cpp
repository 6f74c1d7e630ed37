#include "protocol/client_message/files.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::client_message {

// Staged uploads and session files
REC_CLIENT_PAYLOAD(StageUploadChunk, F(request_id).req(), F(upload_id).req(), F(offset).req(), F(data).req(),
                   F(last).req())
REC_CLIENT_PAYLOAD(SaveSessionFile, F(session_id).req(), F(request_id).req(), F(filename).req(), F(upload_id).req())
// Project files
REC_CLIENT_PAYLOAD(ListProjectFiles, F(project_id).req(), F(path).opt_or_none())
REC_CLIENT_PAYLOAD(ReadProjectFile, F(project_id).req(), F(path).req())
REC_CLIENT_PAYLOAD(ReadProjectFileBinary, F(project_id).req(), F(path).req())
REC_CLIENT_PAYLOAD(ReadProjectFileChunk, F(request_id).req(), F(project_id).req(), F(path).req(), F(offset).req(),
                   F(len).req())
// Git on a project
REC_CLIENT_PAYLOAD(GitStatus, F(project_id).req(), F(repo).opt_or_none().omit_absent(),
                   F(include_ignored).def().omit_false())
REC_CLIENT_PAYLOAD(GitDiff, F(project_id).req(), F(repo).opt_or_none().omit_absent(), F(path).req(), F(staged).def())
REC_CLIENT_PAYLOAD(GitCommit, F(project_id).req(), F(repo).opt_or_none().omit_absent(), F(message).req(),
                   F(amend).def().omit_false())
REC_CLIENT_PAYLOAD(GitPush, F(project_id).req(), F(repo).opt_or_none().omit_absent())
REC_CLIENT_PAYLOAD(GitPull, F(project_id).req(), F(repo).opt_or_none().omit_absent())
REC_CLIENT_PAYLOAD(GitStage, F(project_id).req(), F(repo).opt_or_none().omit_absent(), F(paths).req())
REC_CLIENT_PAYLOAD(GitUnstage, F(project_id).req(), F(repo).opt_or_none().omit_absent(), F(paths).req())
REC_CLIENT_PAYLOAD(GitLog, F(request_id).req(), F(project_id).req(), F(repo).opt_or_none().omit_absent(),
                   F(filter).def(), F(skip).req(), F(limit).req())
REC_CLIENT_PAYLOAD(GitRefs, F(request_id).req(), F(project_id).req(), F(repo).opt_or_none().omit_absent())
REC_CLIENT_PAYLOAD(GitListRepos, F(request_id).req(), F(project_id).req())
REC_CLIENT_PAYLOAD(GitCommitDetails, F(request_id).req(), F(project_id).req(), F(repo).opt_or_none().omit_absent(),
                   F(hash).req())
REC_CLIENT_PAYLOAD(GitCommitDiff, F(request_id).req(), F(project_id).req(), F(repo).opt_or_none().omit_absent(),
                   F(hash).req(), F(path).opt_or_none().omit_absent())
REC_CLIENT_PAYLOAD(GitRefOperation, F(project_id).req(), F(repo).opt_or_none().omit_absent(), F(op).req())
// Project file changes, uploads, watches, worktrees
REC_CLIENT_PAYLOAD(WriteProjectFile, F(project_id).req(), F(path).req(), F(content).req(),
                   F(base_sha256).opt_or_none().omit_absent())
REC_CLIENT_PAYLOAD(CreateProjectFile, F(project_id).req(), F(path).req(), F(request_id).req())
REC_CLIENT_PAYLOAD(CreateProjectDirectory, F(project_id).req(), F(path).req(), F(request_id).req())
REC_CLIENT_PAYLOAD(MoveProjectEntry, F(project_id).req(), F(from).req(), F(to).req(), F(request_id).req())
REC_CLIENT_PAYLOAD(CopyProjectEntry, F(project_id).req(), F(from).req(), F(to).req(), F(request_id).req())
REC_CLIENT_PAYLOAD(DeleteProjectEntry, F(project_id).req(), F(path).req(), F(request_id).req())
REC_CLIENT_PAYLOAD(UploadProjectFileChunk, F(request_id).req(), F(project_id).req(), F(upload_id).req(),
                   F(path).req(), F(offset).req(), F(data).req(), F(last).req())
REC_CLIENT_PAYLOAD(WatchProjectFiles, F(project_id).req())
REC_CLIENT_PAYLOAD(UnwatchProjectFiles, F(project_id).req())
REC_CLIENT_PAYLOAD(WatchClusterMetrics, F(enabled).req())
REC_CLIENT_PAYLOAD(CreateWorktree, F(project_id).req(), F(short_desc).req(), F(base_ref).opt_or_none().omit_absent())
REC_CLIENT_PAYLOAD(ListWorktrees, F(project_id).req())
REC_CLIENT_PAYLOAD(RemoveWorktree, F(project_id).req(), F(path).req(), F(force).def())
// Notes vaults and notes
REC_CLIENT_PAYLOAD(ListVaults, F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(CreateVault, F(name).req(), F(request_id).req(), F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(DeleteVault, F(vault_id).req(), F(request_id).req(), F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(ListNotes, F(node_id).opt_or_none(), F(vault_id).opt_or_none())
REC_CLIENT_PAYLOAD(ReadNote, F(path).req(), F(node_id).opt_or_none(), F(vault_id).opt_or_none())
REC_CLIENT_PAYLOAD(ReadNoteBinary, F(path).req(), F(node_id).opt_or_none(), F(vault_id).opt_or_none())
REC_CLIENT_PAYLOAD(WriteNote, F(path).req(), F(content).req(), F(base_sha256).opt_or_none().omit_absent(),
                   F(node_id).opt_or_none(), F(vault_id).opt_or_none())
REC_CLIENT_PAYLOAD(CreateNote, F(path).req(), F(request_id).req(), F(node_id).opt_or_none(),
                   F(vault_id).opt_or_none())
REC_CLIENT_PAYLOAD(ReadNoteChunk, F(request_id).req(), F(path).req(), F(offset).req(), F(len).req(),
                   F(node_id).opt_or_none(), F(vault_id).opt_or_none())
REC_CLIENT_PAYLOAD(UploadNote, F(path).req(), F(upload_id).req(), F(request_id).req(), F(node_id).opt_or_none(),
                   F(vault_id).opt_or_none())
REC_CLIENT_PAYLOAD(DeleteNote, F(path).req(), F(request_id).req(), F(node_id).opt_or_none(),
                   F(vault_id).opt_or_none())
REC_CLIENT_PAYLOAD(RenameNote, F(from).req(), F(to).req(), F(request_id).req(), F(node_id).opt_or_none(),
                   F(vault_id).opt_or_none())
REC_CLIENT_PAYLOAD(CopyNote, F(from).req(), F(to).req(), F(request_id).req(), F(node_id).opt_or_none(),
                   F(vault_id).opt_or_none())
REC_CLIENT_PAYLOAD(CreateFolder, F(path).req(), F(request_id).req(), F(node_id).opt_or_none(),
                   F(vault_id).opt_or_none())
REC_CLIENT_PAYLOAD(SetFolderColor, F(path).req(), F(color).opt(), F(request_id).req(), F(node_id).opt_or_none(),
                   F(vault_id).opt_or_none())
REC_CLIENT_PAYLOAD(SearchNotes, F(query).req(), F(request_id).req(), F(node_id).opt_or_none(),
                   F(vault_id).opt_or_none())
REC_CLIENT_PAYLOAD(GetNotesSettings, F(node_id).opt_or_none(), F(vault_id).opt_or_none())
// Notes and OpenRouter settings
REC_CLIENT_PAYLOAD(SetNotesSettings, F(vault_id).req(), F(name).def(), F(enabled).req(), F(local_dir).req(),
                   F(user).def(), F(bucket).req(), F(prefix).def(), F(endpoint).req(), F(region).req(),
                   F(access_key).opt_or_none().secret(), F(secret_key).opt_or_none().secret(), F(sync_interval_secs).req(),
                   F(nodes).def(), F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(SetOpenRouterSettings, F(api_key).opt_or_none().secret())
REC_CLIENT_PAYLOAD(SyncNotes, F(direction).req(), F(node_id).opt_or_none(), F(vault_id).opt_or_none())
REC_CLIENT_PAYLOAD(TestNotesS3, F(node_id).opt_or_none(), F(vault_id).opt_or_none())
// Node file system and archives
REC_CLIENT_PAYLOAD(FsList, F(path).opt_or_none(), F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(FsTree, F(path).req(), F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(FsSearch, F(request_id).req(), F(path).req(), F(query).req(), F(case_sensitive).req(),
                   F(whole_word).req(), F(regex).req(), F(file_mask).opt_or_none(), F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(FsReadText, F(path).req(), F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(FsReadBinary, F(path).req(), F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(FsReadChunk, F(request_id).req(), F(path).req(), F(offset).req(), F(len).req(),
                   F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(FsPrepareArchive, F(request_id).req(), F(paths).req(), F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(PrepareProjectArchive, F(request_id).req(), F(project_id).req(), F(paths).req())
REC_CLIENT_PAYLOAD(ReadArchiveChunk, F(request_id).req(), F(archive_id).req(), F(offset).req(), F(len).req(),
                   F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(FsWriteText, F(path).req(), F(content).req(), F(base_sha256).opt_or_none().omit_absent(),
                   F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(FsCreateFile, F(path).req(), F(request_id).req(), F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(FsCreateDir, F(path).req(), F(request_id).req(), F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(FsMove, F(from).req(), F(to).req(), F(request_id).req(), F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(FsCopy, F(from).req(), F(to).req(), F(request_id).req(), F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(FsDelete, F(path).req(), F(request_id).req(), F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(FsUploadChunk, F(request_id).req(), F(upload_id).req(), F(path).req(), F(offset).req(),
                   F(data).req(), F(last).req(), F(node_id).opt_or_none())

}  // namespace wendro::client_message
