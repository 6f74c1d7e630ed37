#include "protocol/server_message/files/node_fs.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::server_message {

// A listing's `truncated` is written only when true; a search's always, with `error` as null
// when the search ran.
REC_SERVER_PAYLOAD(FsListResult, F(node_id).req(), F(path).req(), F(parent).opt_or_none().omit_absent(),
                   F(entries).req(), F(truncated).def().omit_false())
REC_SERVER_PAYLOAD(FsTreeResult, F(node_id).req(), F(path).req(), F(files).req(), F(truncated).def().omit_false())
REC_SERVER_PAYLOAD(FsSearchResult, F(request_id).req(), F(node_id).req(), F(path).req(), F(hits).req(),
                   F(files_searched).req(), F(truncated).req(), F(error).opt_or_none())
REC_SERVER_PAYLOAD(FsTextContent, F(node_id).req(), F(path).req(), F(content).req(), F(sha256).req())
REC_SERVER_PAYLOAD(FsBinaryContent, F(node_id).req(), F(path).req(), F(data).req(), F(mime).req(), F(sha256).req())
REC_SERVER_PAYLOAD(FsChunk, F(request_id).req(), F(node_id).req(), F(data).req(), F(offset).req(),
                   F(total_size).req(), F(eof).req())
REC_SERVER_PAYLOAD(FsChunkError, F(request_id).req(), F(node_id).req(), F(message).req())
REC_SERVER_PAYLOAD(ArchiveReady, F(request_id).req(), F(node_id).req(), F(archive_id).req(), F(total_size).req(),
                   F(file_count).req())
REC_SERVER_PAYLOAD(ArchiveError, F(request_id).req(), F(message).req())
REC_SERVER_PAYLOAD(FsError, F(node_id).req(), F(path).req(), F(message).req())
REC_SERVER_PAYLOAD(FsSaved, F(node_id).req(), F(path).req(), F(sha256).req())
REC_SERVER_PAYLOAD(FsWriteConflict, F(node_id).req(), F(path).req(), F(current_sha256).req())
REC_SERVER_PAYLOAD(FsActionResult, F(node_id).req(), F(request_id).req(), F(path).req())
REC_SERVER_PAYLOAD(FsActionError, F(node_id).req(), F(request_id).req(), F(message).req())

}  // namespace wendro::server_message
