/*
 * Turns a list of plain functions, each taking the services and one request type, into table
 * handlers, one-off message serving and handlers for peers' requests. All three end in `serve`,
 * which forwards the request when its node or project is elsewhere and otherwise runs the function
 * through `serve_here`. The request type, deduced from the function pointer, selects the routing
 * field, the error reply and the failure text at compile time. Requests are passed by reference
 * through the coroutines, so whoever starts a serving must keep the request alive until it has
 * finished.
 */
#pragma once
// Serving one file request kind, shared by the files of the request groups (project files,
// node files, archives and search): here on the blocking pool, or forwarded to the node that
// holds what the request names; and each group's handler registration, message serving and
// handlers for requests peers forward, over the group's list of local calls. Each group
// compiles its request kinds in its own file (daemon/files/handlers/project.cpp,
// daemon/files/handlers/project_entries.cpp, daemon/files/handlers/fs.cpp, daemon/files/handlers/fs_entries.cpp,
// daemon/files/handlers/archive.cpp); file_handlers.cpp joins them.

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>

#include "daemon/files/handlers/forwarding.hpp"
#include "daemon/files/files_services.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/server_message/files/files.hpp"
#include "protocol/server_message/files/node_fs.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::files::serving {

namespace cm = client_message;
namespace sm = server_message;

using Services = std::shared_ptr<const FilesServices>;

// Reads the path from whatever shape the request has: an optional field, a plain field, or none.
// The optional form is tested first because a request with an optional `path` would also satisfy
// the second test.
template <class P>
std::string path_of(const P& request) {
  if constexpr (requires { request.path.value_or(""); }) return request.path.value_or("");
  else if constexpr (requires { request.path; }) return request.path;
  else return {};
}

// The request's own error reply carrying `message`.
template <class P>
ServerMessage error_for(const FilesServices& services, const P& request, std::string message) {
  // Order matters here: exact types come before tests on fields. `MoveProjectEntry`, for example,
  // has both a `project_id` and a `request_id`, so without its own branch it would fall into the
  // `project_id` test and be answered with `ProjectFileError`, which does not carry the
  // `request_id`.
  if constexpr (std::is_same_v<P, cm::FsSearch>) {
    // A failed search is answered with the ordinary result type: no hits, zero files searched, not
    // truncated, and the message in the last field.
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
    // Tested before `request_id`, so a remaining kind that has both fields is answered by project
    // and path.
    return ServerMessage::make(sm::ProjectFileError{request.project_id, path_of(request), std::move(message)});
  } else if constexpr (requires { request.request_id; }) {
    return ServerMessage::make(sm::FsActionError{local_node_label(services), request.request_id, std::move(message)});
  } else {
    // With neither id to echo, the node label and the path are what tie the error to its request.
    return ServerMessage::make(sm::FsError{local_node_label(services), path_of(request), std::move(message)});
  }
}

// What a request answers when its blocking task failed to finish.
template <class P>
ServerMessage task_failed(const FilesServices& services, const P& request, const std::string& why) {
  // Kinds without a branch below keep this prefix. A search that throws "x" is answered "search
  // task failed: x", wrapped in the reply that `error_for` picks for it.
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

// A plain function pointer lets the groups list their calls as `&fn` and lets `P` be deduced from
// the second parameter.
template <class P>
using LocalCall = ServerMessage (*)(const FilesServices&, const P&);

// Serves the request here, its file work on the blocking pool.
template <class P>
boost::asio::awaitable<ServerMessage> serve_here(Services services, const P& request, LocalCall<P> fn) {
  // Exceptions are caught inside the callable, on whichever thread runs it, so they become a reply
  // in the request's own form. Capturing by reference works because this coroutine's frame holds
  // `services` and stays suspended while the pool runs the call; `request` belongs to the caller.
  auto call = [&]() -> ServerMessage {
    try {
      return fn(*services, request);
    } catch (const std::exception& e) {
      return task_failed(*services, request, e.what());
    }
  };
  // Without a pool the call runs inline and holds up the current thread until the file work is
  // done.
  if (!services->blocking) co_return call();
  co_return co_await run_blocking(*services->blocking, call);
}

// Where the request is served: here, or forwarded to the node that holds what it names. A
// request a peer forwarded here is always served here.
template <class P>
boost::asio::awaitable<ServerMessage> serve(Services services, const P& request, LocalCall<P> fn, bool forwarded) {
  // Skipping the lookup for forwarded requests keeps two nodes that disagree about the holder from
  // passing a request back and forth.
  if (!forwarded) {
    std::optional<Uuid> node;
    std::string_view fallback = kRemoteTargetStandalone;
    // The field's presence in the type decides, not its value: a kind that has a `node_id` is
    // never routed by project, even when the id is not set.
    if constexpr (requires { request.node_id; }) {
      node = node_elsewhere(*services, request.node_id);
    } else if constexpr (requires { request.project_id; }) {
      // If the lookup is not configured, no project counts as held elsewhere and the request is
      // served here.
      if (services->project_elsewhere) node = services->project_elsewhere(request.project_id);
      fallback = kRemoteProjectStandalone;
    }
    if (node) {
      // The forwarding functions take a whole message, so the payload is wrapped again; the
      // message lives in this frame until the reply has arrived.
      const ClientMessage message = ClientMessage::make(request);
      // Archive kinds get their refusals built in forwarding.cpp; the remaining kinds use
      // `error_for` below.
      if constexpr (std::is_same_v<P, cm::FsPrepareArchive> || std::is_same_v<P, cm::PrepareProjectArchive>) {
        ServerMessage reply = co_await forward_archive_build(*services, *node, message, fallback);
        co_return reply;
      } else if constexpr (std::is_same_v<P, cm::ReadArchiveChunk>) {
        ServerMessage reply = co_await forward_archive_request(*services, *node, message, fallback);
        co_return reply;
      } else {
        // The reference captures stay valid because the forward is awaited before this scope ends.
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

// The group's handlers, one per request kind.
template <class ForEach>
void add_group_handlers(ForEach for_each, server::HandlerTable& table, Services services) {
  for_each([&]<class P>(LocalCall<P> fn) {
    // Each handler keeps its own share of the services, and `serve` takes another for its frame,
    // so they outlive a request still in progress.
    table.on<P>([services, fn](server::RequestContext, const P& request) { return serve(services, request, fn, false); });
  });
}

// The serving of `request` when it is one of the group's kinds, else none.
template <class ForEach>
std::optional<boost::asio::awaitable<ServerMessage>> serve_group_message(ForEach for_each, Services services,
                                                                         const ClientMessage& request, bool forwarded) {
  // The list cannot be left early, so the `!pending` test keeps the first match while the rest is
  // walked. An awaitable does not start until it is awaited, so `request` must still exist when
  // the caller awaits the result.
  std::optional<boost::asio::awaitable<ServerMessage>> pending;
  for_each([&]<class P>(LocalCall<P> fn) {
    if (const P* payload = request.get<P>(); payload && !pending) pending.emplace(serve(services, *payload, fn, forwarded));
  });
  return pending;
}

// The group's handlers of requests a peer forwarded here.
template <class ForEach>
void add_group_forwarded_handlers(ForEach for_each, std::map<ClientMessageKind, server::RequestHandler>& out, Services services) {
  for_each([&]<class P>(LocalCall<P> fn) {
    // A default payload is made just to learn the kind used as key. `emplace` leaves an existing
    // entry alone, so the first handler added for a kind stays.
    out.emplace(ClientMessage::make(P{}).kind,
                [services, fn](server::RequestContext ctx, ClientMessage request) -> boost::asio::awaitable<Result<void>> {
                  // Points into `request`, a by-value parameter stored in this coroutine's frame,
                  // so it stays valid across the await below.
                  const P* payload = request.get<P>();
                  if (!payload) co_return fail(fmt::format("{} is not a file request", request.tag()));
                  ServerMessage reply = co_await serve(services, *payload, fn, true);
                  // Unlike the table handlers, which return the reply, this one sends it itself
                  // and returns the outcome of the send.
                  co_return server::send_to_client(ctx.out, reply);
                });
  });
}

// The groups' entry points.
void add_project_file_handlers(server::HandlerTable& table, Services services);
// A filled optional must be awaited while `request` and whatever it refers to are still alive.
std::optional<boost::asio::awaitable<ServerMessage>> serve_project_file_message(Services services, const ClientMessage& request,
                                                                                bool forwarded);
void add_forwarded_project_file_handlers(std::map<ClientMessageKind, server::RequestHandler>& out, Services services);

void add_project_entry_handlers(server::HandlerTable& table, Services services);
std::optional<boost::asio::awaitable<ServerMessage>> serve_project_entry_message(Services services, const ClientMessage& request,
                                                                                 bool forwarded);
void add_forwarded_project_entry_handlers(std::map<ClientMessageKind, server::RequestHandler>& out, Services services);

void add_fs_handlers(server::HandlerTable& table, Services services);
std::optional<boost::asio::awaitable<ServerMessage>> serve_fs_message(Services services, const ClientMessage& request,
                                                                      bool forwarded);
void add_forwarded_fs_handlers(std::map<ClientMessageKind, server::RequestHandler>& out, Services services);

void add_fs_entry_handlers(server::HandlerTable& table, Services services);
std::optional<boost::asio::awaitable<ServerMessage>> serve_fs_entry_message(Services services, const ClientMessage& request,
                                                                            bool forwarded);
void add_forwarded_fs_entry_handlers(std::map<ClientMessageKind, server::RequestHandler>& out, Services services);

void add_archive_handlers(server::HandlerTable& table, Services services);
std::optional<boost::asio::awaitable<ServerMessage>> serve_archive_message(Services services, const ClientMessage& request,
                                                                           bool forwarded);
void add_forwarded_archive_handlers(std::map<ClientMessageKind, server::RequestHandler>& out, Services services);

}  // namespace wendro::daemon::files::serving
