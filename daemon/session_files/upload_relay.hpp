#pragma once
// Moving staged uploads to the node that serves the request naming them. Before such a request
// is forwarded, each upload it names goes to that node window by window, as `stage_upload_chunk`
// requests of this node's own, one window in flight; the serving node stages them under the same
// upload id, where the forwarded request then finds them. The local copy is removed afterwards,
// whether the move succeeded or not (a failed move needs a new upload from the client).

#include <chrono>
#include <filesystem>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/server/dispatch/forward/forward.hpp"
#include "daemon/session_files/file_services.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::session_files {

inline constexpr std::chrono::seconds kUploadWindowTimeout{600};

// Relays every upload `request` names to `node` (nothing for a request naming none). Errors: the
// resolver's own text for an upload no longer here (nothing removed); otherwise "failed to move
// the uploaded file to the node that serves it" over "upload relay read task failed", the read's
// error, the link's error, "invalid reply to an upload window", the serving node's own message,
// or "unexpected reply to an upload window".
boost::asio::awaitable<Result<void>> relay_upload_to_serving_node(server::PeerForwarder& peers, const Uuid& node,
                                                                  const ClientMessage& request,
                                                                  const std::filesystem::path& data_dir,
                                                                  boost::asio::thread_pool& blocking);

// A window a peer relayed here, staged like a client's: exactly one reply, `upload_chunk_staged`
// or `upload_chunk_error`.
boost::asio::awaitable<ServerMessage> serve_stage_upload_chunk(const FileServices& services,
                                                               const client_message::StageUploadChunk& request);

}  // namespace wendro::daemon::session_files
