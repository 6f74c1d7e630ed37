#include "protocol/client_message/files/files.hpp"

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

}  // namespace wendro::client_message
