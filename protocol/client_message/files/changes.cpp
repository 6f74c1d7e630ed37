#include "protocol/client_message/files/files.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::client_message {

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
