#include "daemon/files/file_handlers.hpp"

#include <exception>

#include "daemon/files/archive_requests.hpp"
#include "daemon/files/fs_search.hpp"
#include "daemon/files/node_requests.hpp"
#include "daemon/files/project_requests.hpp"
#include "protocol/server_message/files.hpp"
#include "protocol/server_message/node_fs.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::files {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;

namespace {

using Services = std::shared_ptr<const FilesServices>;

// What a request answers when its blocking task failed to finish.
template <class P>
ServerMessage task_failed(const FilesServices& services, const P& request, const std::string& why) {
  using namespace std::string_literals;
  if constexpr (std::is_same_v<P, cm::FsSearch>) {
    return ServerMessage::make(
        sm::FsSearchResult{request.request_id, services.label(), request.path, {}, 0, false, "search task failed: " + why});
  } else if constexpr (std::is_same_v<P, cm::FsPrepareArchive> || std::is_same_v<P, cm::PrepareProjectArchive>) {
    return ServerMessage::make(sm::ArchiveError{request.request_id, "archive task failed: " + why});
  } else if constexpr (std::is_same_v<P, cm::ReadArchiveChunk>) {
    return ServerMessage::make(sm::FsChunkError{request.request_id, services.label(), "archive read task failed: " + why});
  } else if constexpr (std::is_same_v<P, cm::ReadProjectFileChunk>) {
    return ServerMessage::make(sm::ProjectFileChunkError{request.request_id, "read task failed: " + why});
  } else if constexpr (std::is_same_v<P, cm::FsReadChunk>) {
    return ServerMessage::make(sm::FsChunkError{request.request_id, services.label(), "read task failed: " + why});
  } else if constexpr (std::is_same_v<P, cm::UploadProjectFileChunk> || std::is_same_v<P, cm::CreateProjectFile> ||
                       std::is_same_v<P, cm::CreateProjectDirectory> || std::is_same_v<P, cm::MoveProjectEntry> ||
                       std::is_same_v<P, cm::CopyProjectEntry> || std::is_same_v<P, cm::DeleteProjectEntry>) {
    const char* what = std::is_same_v<P, cm::UploadProjectFileChunk> ? "upload task failed: " : "file task failed: ";
    return ServerMessage::make(sm::ProjectFsActionError{request.project_id, request.request_id, what + why});
  } else if constexpr (requires { request.project_id; }) {
    std::string path;
    if constexpr (requires { request.path.value_or(""); }) path = request.path.value_or("");
    else path = request.path;
    return ServerMessage::make(sm::ProjectFileError{request.project_id, path, "file task failed: " + why});
  } else if constexpr (requires { request.request_id; }) {
    const char* what = std::is_same_v<P, cm::FsUploadChunk> ? "upload task failed: " : "file task failed: ";
    return ServerMessage::make(sm::FsActionError{services.label(), request.request_id, what + why});
  } else {
    std::string path;
    if constexpr (requires { request.path.value_or(""); }) path = request.path.value_or("");
    else path = request.path;
    return ServerMessage::make(sm::FsError{services.label(), path, "file task failed: " + why});
  }
}

// Serves kind P with the blocking call `fn` on the pool.
template <class P>
void serve(server::HandlerTable& table, const Services& services, ServerMessage (*fn)(const FilesServices&, const P&)) {
  table.on<P>([services, fn](server::RequestContext, const P& request) -> asio::awaitable<ServerMessage> {
    auto call = [&]() -> ServerMessage {
      try {
        return fn(*services, request);
      } catch (const std::exception& e) {
        return task_failed(*services, request, e.what());
      }
    };
    if (!services->blocking) co_return call();
    co_return co_await run_blocking(*services->blocking, call);
  });
}

}  // namespace

void add_file_handlers(server::HandlerTable& table, Services services) {
  serve(table, services, &list_project_files);
  serve(table, services, &read_project_file);
  serve(table, services, &read_project_file_binary);
  serve(table, services, &read_project_file_chunk);
  serve(table, services, &write_project_file);
  serve(table, services, &create_project_file);
  serve(table, services, &create_project_directory);
  serve(table, services, &move_project_entry);
  serve(table, services, &copy_project_entry);
  serve(table, services, &delete_project_entry);
  serve(table, services, &upload_project_file_chunk);

  serve(table, services, &fs_list);
  serve(table, services, &fs_tree);
  serve(table, services, &fs_read_text);
  serve(table, services, &fs_read_binary);
  serve(table, services, &fs_read_chunk);
  serve(table, services, &fs_write_text);
  serve(table, services, &fs_create_file);
  serve(table, services, &fs_create_dir);
  serve(table, services, &fs_move);
  serve(table, services, &fs_copy);
  serve(table, services, &fs_delete);
  serve(table, services, &fs_upload_chunk);

  serve(table, services, &fs_prepare_archive);
  serve(table, services, &prepare_project_archive);
  serve(table, services, &read_archive_chunk_reply);
  serve(table, services, &fs_search);
}

}  // namespace wendro::daemon::files
