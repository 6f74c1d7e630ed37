#include "daemon/files/file_handlers.hpp"

#include <exception>

#include <fmt/format.h>

#include "daemon/files/archive_requests.hpp"
#include "daemon/files/claude_processes.hpp"
#include "daemon/files/file_forwarding.hpp"
#include "daemon/files/fs_search.hpp"
#include "daemon/files/node_requests.hpp"
#include "daemon/files/project_requests.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "protocol/server_message/files.hpp"
#include "protocol/server_message/node_inspection.hpp"
#include "protocol/server_message/node_fs.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::files {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;

namespace {

using Services = std::shared_ptr<const FilesServices>;

template <class P>
std::string path_of(const P& request) {
  if constexpr (requires { request.path.value_or(""); }) return request.path.value_or("");
  else if constexpr (requires { request.path; }) return request.path;
  else return {};
}

// The request's own error reply carrying `message`.
template <class P>
ServerMessage error_for(const FilesServices& services, const P& request, std::string message) {
  if constexpr (std::is_same_v<P, cm::FsSearch>) {
    return ServerMessage::make(
        sm::FsSearchResult{request.request_id, local_node_label(services), request.path, {}, 0, false, std::move(message)});
  } else if constexpr (std::is_same_v<P, cm::FsPrepareArchive> || std::is_same_v<P, cm::PrepareProjectArchive>) {
    return ServerMessage::make(sm::ArchiveError{request.request_id, std::move(message)});
  } else if constexpr (std::is_same_v<P, cm::ReadArchiveChunk> || std::is_same_v<P, cm::FsReadChunk>) {
    return ServerMessage::make(sm::FsChunkError{request.request_id, local_node_label(services), std::move(message)});
  } else if constexpr (std::is_same_v<P, cm::ReadProjectFileChunk>) {
    return ServerMessage::make(sm::ProjectFileChunkError{request.request_id, std::move(message)});
  } else if constexpr (std::is_same_v<P, cm::UploadProjectFileChunk> || std::is_same_v<P, cm::CreateProjectFile> ||
                       std::is_same_v<P, cm::CreateProjectDirectory> || std::is_same_v<P, cm::MoveProjectEntry> ||
                       std::is_same_v<P, cm::CopyProjectEntry> || std::is_same_v<P, cm::DeleteProjectEntry>) {
    return ServerMessage::make(sm::ProjectFsActionError{request.project_id, request.request_id, std::move(message)});
  } else if constexpr (requires { request.project_id; }) {
    return ServerMessage::make(sm::ProjectFileError{request.project_id, path_of(request), std::move(message)});
  } else if constexpr (requires { request.request_id; }) {
    return ServerMessage::make(sm::FsActionError{local_node_label(services), request.request_id, std::move(message)});
  } else {
    return ServerMessage::make(sm::FsError{local_node_label(services), path_of(request), std::move(message)});
  }
}

// What a request answers when its blocking task failed to finish.
template <class P>
ServerMessage task_failed(const FilesServices& services, const P& request, const std::string& why) {
  const char* what = "file task failed: ";
  if constexpr (std::is_same_v<P, cm::FsSearch>) what = "search task failed: ";
  else if constexpr (std::is_same_v<P, cm::FsPrepareArchive> || std::is_same_v<P, cm::PrepareProjectArchive>)
    what = "archive task failed: ";
  else if constexpr (std::is_same_v<P, cm::ReadArchiveChunk>) what = "archive read task failed: ";
  else if constexpr (std::is_same_v<P, cm::ReadProjectFileChunk> || std::is_same_v<P, cm::FsReadChunk>) what = "read task failed: ";
  else if constexpr (std::is_same_v<P, cm::UploadProjectFileChunk> || std::is_same_v<P, cm::FsUploadChunk>)
    what = "upload task failed: ";
  return error_for(services, request, what + why);
}

template <class P>
using LocalCall = ServerMessage (*)(const FilesServices&, const P&);

// Serves the request here, its file work on the blocking pool.
template <class P>
asio::awaitable<ServerMessage> serve_here(Services services, const P& request, LocalCall<P> fn) {
  auto call = [&]() -> ServerMessage {
    try {
      return fn(*services, request);
    } catch (const std::exception& e) {
      return task_failed(*services, request, e.what());
    }
  };
  if (!services->blocking) co_return call();
  co_return co_await run_blocking(*services->blocking, call);
}

// Where the request is served: here, or forwarded to the node that holds what it names. A
// request a peer forwarded here is always served here.
template <class P>
asio::awaitable<ServerMessage> serve(Services services, const P& request, LocalCall<P> fn, bool forwarded) {
  if (!forwarded) {
    std::optional<Uuid> node;
    std::string_view fallback = kRemoteTargetStandalone;
    if constexpr (requires { request.node_id; }) {
      node = node_elsewhere(*services, request.node_id);
    } else if constexpr (requires { request.project_id; }) {
      if (services->project_elsewhere) node = services->project_elsewhere(request.project_id);
      fallback = kRemoteProjectStandalone;
    }
    if (node) {
      const ClientMessage message = ClientMessage::make(request);
      if constexpr (std::is_same_v<P, cm::FsPrepareArchive> || std::is_same_v<P, cm::PrepareProjectArchive>) {
        ServerMessage reply = co_await forward_archive_build(*services, *node, message, fallback);
        co_return reply;
      } else if constexpr (std::is_same_v<P, cm::ReadArchiveChunk>) {
        ServerMessage reply = co_await forward_archive_request(*services, *node, message, fallback);
        co_return reply;
      } else {
        std::function<ServerMessage(std::string)> refusal = [&](std::string text) {
          return error_for(*services, request, std::move(text));
        };
        ServerMessage reply = co_await forward_file_request(*services, *node, message, fallback, std::move(refusal));
        co_return reply;
      }
    }
  }
  ServerMessage reply = co_await serve_here(std::move(services), request, fn);
  co_return reply;
}

// Calls `each(fn)` with the local call of every file request kind.
template <class Each>
void for_each_file_request(Each&& each) {
  each(&handle_list_project_files);
  each(&handle_read_project_file);
  each(&handle_read_project_file_binary);
  each(&handle_read_project_file_chunk);
  each(&handle_write_project_file);
  each(&handle_create_project_file);
  each(&handle_create_project_directory);
  each(&handle_move_project_entry);
  each(&handle_copy_project_entry);
  each(&handle_delete_project_entry);
  each(&handle_upload_project_file_chunk);

  each(&fs_list);
  each(&fs_tree);
  each(&fs_read_text);
  each(&fs_read_binary);
  each(&handle_fs_read_chunk);
  each(&fs_write_text);
  each(&fs_create_file);
  each(&fs_create_dir);
  each(&fs_move);
  each(&fs_copy);
  each(&fs_delete);
  each(&handle_fs_upload_chunk);

  each(&prepare_archive_from_paths);
  each(&prepare_project_archive);
  each(&read_archive_chunk_reply);
  each(&fs_search);
}

asio::awaitable<ServerMessage> serve_message(Services services, const ClientMessage& request, bool forwarded) {
  std::optional<asio::awaitable<ServerMessage>> pending;
  for_each_file_request([&]<class P>(LocalCall<P> fn) {
    if (const P* payload = request.get<P>(); payload && !pending) pending.emplace(serve(services, *payload, fn, forwarded));
  });
  if (!pending) co_return server::error_reply(fmt::format("{} is not a file request", request.tag()));
  ServerMessage reply = co_await std::move(*pending);
  co_return reply;
}

}  // namespace

void add_file_handlers(server::HandlerTable& table, Services services) {
  for_each_file_request([&]<class P>(LocalCall<P> fn) {
    table.on<P>([services, fn](server::RequestContext, const P& request) { return serve(services, request, fn, false); });
  });
  table.on<ClientMessageKind::ListProcesses>([services](server::RequestContext) -> asio::awaitable<ServerMessage> {
    auto list = []() -> std::vector<ProcessInfo> {
      try {
        return list_claude_processes();
      } catch (const std::exception&) {
        return {};  // an unreadable process table reads as no Claude process
      }
    };
    std::vector<ProcessInfo> processes;
    if (services->blocking) processes = co_await run_blocking(*services->blocking, list);
    else processes = list();
    co_return ServerMessage::make(sm::ProcessList{std::move(processes)});
  });
}

asio::awaitable<ServerMessage> handle_file_request(Services services, const ClientMessage& request) {
  return serve_message(std::move(services), request, false);
}

asio::awaitable<ServerMessage> serve_forwarded(Services services, const ClientMessage& request) {
  return serve_message(std::move(services), request, true);
}

std::map<ClientMessageKind, server::RequestHandler> forwarded_file_handlers(Services services) {
  std::map<ClientMessageKind, server::RequestHandler> out;
  if (!services) return out;
  for_each_file_request([&]<class P>(LocalCall<P> fn) {
    out.emplace(ClientMessage::make(P{}).kind,
                [services, fn](server::RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
                  const P* payload = request.get<P>();
                  if (!payload) co_return fail(fmt::format("{} is not a file request", request.tag()));
                  ServerMessage reply = co_await serve(services, *payload, fn, true);
                  co_return server::send_to_client(ctx.out, reply);
                });
  });
  return out;
}

}  // namespace wendro::daemon::files
