/*
 * Binds the file, process and project file replies to their wire keys, one declaration per payload
 * struct. Every key is required, so none of these replies has a key that may be left out, and a
 * special case has to be told by its value instead.
 */
#include "protocol/server_message/files/files.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::server_message {

// A key added to a struct must be listed here too, or it does not travel. A write conflict on a
// file that is gone still carries `current_sha256`, as an empty text.
REC_SERVER_PAYLOAD(SessionFileError, F(session_id).req(), F(request_id).req(), F(message).req())
REC_SERVER_PAYLOAD(SessionActivity, F(session_id).req(), F(request_id).req(), F(processes).req())
REC_SERVER_PAYLOAD(SessionActivityError, F(session_id).req(), F(request_id).req(), F(message).req())
REC_SERVER_PAYLOAD(ProjectFileList, F(project_id).req(), F(path).req(), F(entries).req())
REC_SERVER_PAYLOAD(ProjectFileContent, F(project_id).req(), F(path).req(), F(content).req(), F(sha256).req())
REC_SERVER_PAYLOAD(ProjectFileBinary, F(project_id).req(), F(path).req(), F(data).req(), F(mime).req(),
                   F(sha256).req())
REC_SERVER_PAYLOAD(ProjectFileChunk, F(request_id).req(), F(data).req(), F(offset).req(), F(total_size).req(),
                   F(eof).req())
REC_SERVER_PAYLOAD(ProjectFileChunkError, F(request_id).req(), F(message).req())
REC_SERVER_PAYLOAD(ProjectFileError, F(project_id).req(), F(path).req(), F(message).req())
REC_SERVER_PAYLOAD(ProjectFileSaved, F(project_id).req(), F(path).req(), F(sha256).req())
REC_SERVER_PAYLOAD(ProjectFileWriteConflict, F(project_id).req(), F(path).req(), F(current_sha256).req())
REC_SERVER_PAYLOAD(ProjectFsActionResult, F(project_id).req(), F(request_id).req(), F(path).req())
REC_SERVER_PAYLOAD(ProjectFsActionError, F(project_id).req(), F(request_id).req(), F(message).req())
REC_SERVER_PAYLOAD(ProjectFilesChanged, F(project_id).req(), F(changes).req())

}  // namespace wendro::server_message
