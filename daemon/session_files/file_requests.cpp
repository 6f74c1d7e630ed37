/*
 * Turns two client requests into blocking file work and packs each outcome into a reply message.
 * Each handler is a coroutine that hands a lambda to the pool, suspends until it is done and then
 * builds a success or an error reply from the returned Result. Staging has to come first: a save
 * finds its bytes by the upload id under which earlier chunks were stored.
 */
#include "daemon/session_files/file_requests.hpp"

#include "daemon/core/logging.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "daemon/session_files/attachments.hpp"
#include "daemon/session_files/staging.hpp"
#include "protocol/server_message/files/files.hpp"
#include "protocol/server_message/files/uploads.hpp"
#include "util/run_blocking.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::session_files {
namespace asio = boost::asio;
namespace {

const Log& handler_log() {
  static const Log l("wendro_daemon::server::session_handlers");
  return l;
}

// An unset function is answered as an error, because calling an empty std::function would throw
// inside the pool work.
Result<std::filesystem::path> data_dir_of(const FileServices& services) {
  if (!services.data_dir) return fail("failed to create data directory");
  return services.data_dir();
}

}  // namespace

asio::awaitable<std::vector<ServerMessage>> stage_upload_chunk(const FileServices& services,
                                                               const client_message::StageUploadChunk& request) {
  // This is a view and not a copy: the lambda reads the request's own bytes on the pool, so the
  // request has to stay alive and unchanged until the co_await returns.
  const std::string_view data(reinterpret_cast<const char*>(request.data.bytes.data()), request.data.bytes.size());
  auto staged = co_await run_blocking(*services.blocking, [&]() -> Result<void> {
    auto dir = data_dir_of(services);
    if (!dir) return std::unexpected(std::move(dir.error()));
    return stage_upload(*dir, {.upload_id = request.upload_id, .offset = request.offset, .data = data, .last = request.last},
                               wendro::Clock::real().now_system());
  });
  std::vector<ServerMessage> replies;
  if (staged) {
    replies.push_back(ServerMessage::make(server_message::UploadChunkStaged{request.request_id, request.upload_id}));
  } else {
    replies.push_back(ServerMessage::make(
        server_message::UploadChunkError{request.request_id, request.upload_id, staged.error().to_string()}));
  }
  co_return replies;
}

asio::awaitable<std::vector<ServerMessage>> save_session_file(const FileServices& services,
                                                              const client_message::SaveSessionFile& request) {
  const std::string id_text = request.session_id.to_string();
  std::vector<ServerMessage> replies;
  auto refused = [&](std::string message) {
    replies.push_back(
        ServerMessage::make(server_message::SessionFileError{request.session_id, request.request_id, std::move(message)}));
  };
  // Checked before any file work, so a request for an unknown session leaves the staged upload
  // where it is.
  if (auto s = services.sessions->get_session(request.session_id); !s) {
    refused("session not found: " + s.error().to_string());
    co_return replies;
  }
  auto saved = co_await run_blocking(*services.blocking, [&]() -> Result<std::string> {
    auto dir = data_dir_of(services);
    if (!dir) return std::unexpected(Error(dir.error()).context("failed to resolve attachments dir"));
    // The upload is resolved before the filename is split, since refusing a bad filename needs the
    // resolved path to delete the staged file. After that refusal the client has to upload again,
    // whereas an upload that is missing or not a regular file is reported without deleting
    // anything.
    auto upload = resolve_uploaded_file(*dir, request.upload_id);
    if (!upload) return std::unexpected(std::move(upload.error()));
    auto path = split_attachment_path(request.filename);
    if (!path) {
      remove_staged_upload(*upload);
      return std::unexpected(std::move(path.error()));
    }
    return write_session_attachment(dir, id_text, *path, *upload);
  });
  if (!saved) {
    refused(saved.error().to_string());
    co_return replies;
  }
  handler_log().info("save_session_file: wrote attachment", {kv("session_id", id_text), kv("path", *saved)});
  replies.push_back(ServerMessage::make(server_message::SessionFileSaved{request.session_id, request.request_id, *saved}));
  co_return replies;
}

void add_session_file_handlers(server::HandlerTable& table, std::shared_ptr<const FileServices> services) {
  namespace cm = client_message;
  // The returned coroutine refers to the captured services and to the message rather than owning
  // them, so the registered handler and the message must both outlive the await. The same holds
  // for the save handler below.
  table.on<cm::StageUploadChunk>(
      [services](server::RequestContext, const cm::StageUploadChunk& chunk) { return stage_upload_chunk(*services, chunk); });
  table.on<cm::SaveSessionFile>(
      [services](server::RequestContext, const cm::SaveSessionFile& save) { return save_session_file(*services, save); });
}

}  // namespace wendro::daemon::session_files
