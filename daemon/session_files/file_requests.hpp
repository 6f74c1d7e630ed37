#pragma once
// The client requests of staged uploads and session files: `stage_upload_chunk` writes one
// window of an upload into the node's staging folder, and `save_session_file` copies a staged
// upload into the session's attachments folder and answers the written file's path (which the
// client types into the terminal). Both answer exactly one reply; the file work runs on the
// blocking pool.

#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/dispatch/request_handlers.hpp"
#include "daemon/session_files/file_services.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::session_files {

// `upload_chunk_staged`, or `upload_chunk_error` with the failure and its causes.
boost::asio::awaitable<std::vector<ServerMessage>> stage_upload_chunk(const FileServices& services,
                                                                      const client_message::StageUploadChunk& request);

// `session_file_saved` with the path, or `session_file_error` with the failure and its causes.
boost::asio::awaitable<std::vector<ServerMessage>> save_session_file(const FileServices& services,
                                                                     const client_message::SaveSessionFile& request);

// Registers both kinds on the routes the server core gives them.
void add_session_file_handlers(server::HandlerTable& table, std::shared_ptr<const FileServices> services);

}  // namespace wendro::daemon::session_files
