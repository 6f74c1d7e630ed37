/*
 * Streams locally staged files to another node ahead of the request that needs them. For each id
 * it resolves the file, then alternates between reading a window on the pool and sending it as
 * JSON, waiting for the answer before reading on. The first failure ends the whole relay, so
 * uploads later in the list stay untouched on this node. The receiving side feeds each window
 * through the same staging code as a client's chunk.
 */
#include "daemon/session_files/upload_relay.hpp"

#include <sys/stat.h>

#include <exception>

#include "daemon/session_files/file_requests.hpp"
#include "daemon/session_files/staging.hpp"
#include "daemon/session_files/upload_ids.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/files/uploads.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::session_files {

namespace asio = boost::asio;
namespace sm = server_message;

namespace {

struct Window {
  std::string bytes;
  std::uint64_t size = 0;  // of the staged file, as it was before the first window
};

// Sends one window and reads the serving node's answer.
asio::awaitable<Result<void>> send_window(server::PeerForwarder& peers, const Uuid& node, client_message::StageUploadChunk chunk) {
  std::string text = to_json(ClientMessage::make(std::move(chunk)));
  auto answer = co_await peers.forward_to_peer(node, std::move(text), kUploadWindowTimeout);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  auto replies = read_server_message_list(*answer);
  if (!replies) co_return fail("invalid reply to an upload window");
  if (replies->empty()) co_return fail("unexpected reply to an upload window");
  const ServerMessage& first = replies->front();
  if (first.get<sm::UploadChunkStaged>()) co_return Result<void>{};
  if (const auto* refused = first.get<sm::UploadChunkError>()) co_return fail(refused->message);
  if (const auto* error = first.get<sm::Error>()) co_return fail(error->message);
  co_return fail("unexpected reply to an upload window");
}

// Moves one resolved upload, window after window.
asio::awaitable<Result<void>> move_upload(server::PeerForwarder& peers, const Uuid& node, const StagedUpload& upload,
                                          asio::thread_pool& blocking) {
  std::uint64_t size = 0;
  // The offset doubles as the sequence number: the receiver accepts a window only if it equals the
  // bytes already in its part file, so windows cannot be sent in parallel or out of order.
  for (std::uint64_t offset = 0;;) {
    auto window = co_await run_blocking(blocking, [&]() -> Result<Window> {
      try {
        // The size is taken once, ahead of the first read, and kept outside the loop so that later
        // windows are compared with the same value.
        if (offset == 0) {
          struct stat st {};
          if (::lstat(upload.path.c_str(), &st) != 0)
            return std::unexpected(Error(platform::FsError{errno}.message()).context("failed to open staged upload " + upload.path.string()));
          size = static_cast<std::uint64_t>(st.st_size);
        }
        auto bytes = read_staged_upload_window(upload.path, offset);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        return Window{std::move(*bytes), size};
      } catch (const std::exception& e) {
        // An exception in the read, such as a failed allocation of the window buffer, becomes an
        // ordinary error here, so the caller still reaches its removal of the local file.
        return std::unexpected(Error(e.what()).context("upload relay read task failed"));
      }
    });
    if (!window) co_return std::unexpected(std::move(window.error()));
    const std::uint64_t length = window->bytes.size();
    // A file of 20 MiB read in windows of 8 MiB goes out at offsets 0, 8 and 16 MiB, and the third
    // is last because 16 + 4 reaches 20. An empty file still sends one empty window marked last,
    // without which the receiver would never create it. The test for zero length also stops the
    // loop if a read finds no more bytes.
    const bool last = length == 0 || offset + length >= window->size;
    client_message::StageUploadChunk chunk{.request_id = Uuid::v4().to_string(), .upload_id = upload.upload_id, .offset = offset,
                                           .data = {std::vector<std::uint8_t>(window->bytes.begin(), window->bytes.end())}, .last = last};
    auto sent = co_await send_window(peers, node, std::move(chunk));
    if (!sent) co_return sent;
    if (last) co_return Result<void>{};
    offset += length;
  }
}

}  // namespace

asio::awaitable<Result<void>> relay_upload_to_serving_node(server::PeerForwarder& peers, const Uuid& node,
                                                           const ClientMessage& request,
                                                           const std::filesystem::path& data_dir, asio::thread_pool& blocking) {
  for (const Uuid& id : client_message_target_ids(request)) {
    auto upload = resolve_uploaded_file(data_dir, id);
    if (!upload) co_return std::unexpected(std::move(upload.error()));
    auto moved = co_await move_upload(peers, node, *upload, blocking);
    // The removal stands before the check of the result so that it happens on both outcomes.
    remove_staged_upload(*upload);
    if (!moved) co_return std::unexpected(std::move(moved.error()).context("failed to move the uploaded file to the node that serves it"));
  }
  co_return Result<void>{};
}

asio::awaitable<ServerMessage> serve_stage_upload_chunk(const FileServices& services,
                                                        const client_message::StageUploadChunk& request) {
  auto replies = co_await stage_upload_chunk(services, request);
  // Taking the front is valid because stage_upload_chunk adds one reply on either branch.
  co_return std::move(replies.front());
}

}  // namespace wendro::daemon::session_files
