/*
 * Connects file requests to the code that serves them, both through handler tables and through
 * direct calls. A direct call ends in serve_message, which offers the request to each group in
 * turn, with a flag telling whether a peer forwarded it. Process listing and folder creation are
 * registered here directly and are not among the groups serve_message tries.
 */
#include "daemon/files/file_handlers.hpp"

#include <fmt/format.h>

#include "daemon/files/claude_processes.hpp"
#include "daemon/files/create_directory.hpp"
#include "protocol/client_message/sessions.hpp"
#include "daemon/files/handlers/serving.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "protocol/server_message/node/inspection.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::files {

namespace asio = boost::asio;
namespace sm = server_message;

namespace {

using Services = std::shared_ptr<const FilesServices>;

// The request groups in the order their kinds were listed: project files, node files,
// archives and search.
asio::awaitable<ServerMessage> serve_message(Services services, const ClientMessage& request, bool forwarded) {
  // A group that does not know the kind returns nothing and the next is asked; the first to return
  // an awaitable gets the request. Nothing is awaited until the search is over.
  auto pending = serving::serve_project_file_message(services, request, forwarded);
  if (!pending) pending = serving::serve_project_entry_message(services, request, forwarded);
  if (!pending) pending = serving::serve_fs_message(services, request, forwarded);
  if (!pending) pending = serving::serve_fs_entry_message(services, request, forwarded);
  if (!pending) pending = serving::serve_archive_message(services, request, forwarded);
  if (!pending) co_return server::error_reply(fmt::format("{} is not a file request", request.tag()));
  ServerMessage reply = co_await std::move(*pending);
  co_return reply;
}

}  // namespace

void add_file_handlers(server::HandlerTable& table, Services services) {
  serving::add_project_file_handlers(table, services);
  serving::add_project_entry_handlers(table, services);
  serving::add_fs_handlers(table, services);
  serving::add_fs_entry_handlers(table, services);
  serving::add_archive_handlers(table, services);
  table.on<ClientMessageKind::ListProcesses>([services](server::RequestContext) -> asio::awaitable<ServerMessage> {
    // Without a blocking pool the work runs right here and holds up this thread until it is done.
    if (!services->blocking) co_return process_list_reply();
    co_return co_await run_blocking(*services->blocking, [] { return process_list_reply(); });
  });
  table.on<client_message::CreateDirectory>(
      [services](server::RequestContext, const client_message::CreateDirectory& request) -> asio::awaitable<ServerMessage> {
        // The pool task captures its own copy of the path, so it does not depend on the lifetime
        // of the request.
        const std::string path = request.path;
        if (!services->blocking) co_return create_directory_reply(path);
        co_return co_await run_blocking(*services->blocking, [path] { return create_directory_reply(path); });
      });
}

asio::awaitable<ServerMessage> handle_file_request(Services services, const ClientMessage& request) {
  // False marks a client's own request, which a group may send on to another node; serve_forwarded
  // passes true.
  return serve_message(std::move(services), request, false);
}

asio::awaitable<ServerMessage> serve_forwarded(Services services, const ClientMessage& request) {
  return serve_message(std::move(services), request, true);
}

std::map<ClientMessageKind, server::RequestHandler> forwarded_file_handlers(Services services) {
  std::map<ClientMessageKind, server::RequestHandler> out;
  // A null pointer is caught here because the group functions below are handed the services.
  if (!services) return out;
  serving::add_forwarded_project_file_handlers(out, services);
  serving::add_forwarded_project_entry_handlers(out, services);
  serving::add_forwarded_fs_handlers(out, services);
  serving::add_forwarded_fs_entry_handlers(out, services);
  serving::add_forwarded_archive_handlers(out, services);
  return out;
}

}  // namespace wendro::daemon::files
