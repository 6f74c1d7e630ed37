#pragma once
// Registers the project and node file requests, the download archive requests and the folder
// search with the server core. Every one of them runs its file work on the blocking pool and
// answers exactly one reply; a blocking task that throws is answered with its kind's error
// reply ("read task failed: {}" and the like) instead of being lost. A request for files that
// another node holds is forwarded there (`file_forwarding`).

#include <map>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "daemon/files/files_services.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::files {

void add_file_handlers(server::HandlerTable& table, std::shared_ptr<const FilesServices> services);

// One file request as a client of this node sent it: served here or forwarded. `request` must
// live until the answer. A request of another kind is answered with an `error`.
boost::asio::awaitable<ServerMessage> handle_file_request(std::shared_ptr<const FilesServices> services,
                                                          const ClientMessage& request);

// A file request that a peer forwarded here (a search, an archive build or read, or any other
// file request): served here with the same steps, limits and texts as a local one and never
// forwarded again; its one reply names this node.
boost::asio::awaitable<ServerMessage> serve_forwarded(std::shared_ptr<const FilesServices> services,
                                                      const ClientMessage& request);

// The handlers a peer's forwarded file requests are served with: `serve_forwarded` for every
// file request kind, so that a node whose view of a project's place differs from the sender's
// serves it rather than sending it on. Empty without services.
std::map<ClientMessageKind, server::RequestHandler> forwarded_file_handlers(std::shared_ptr<const FilesServices> services);

}  // namespace wendro::daemon::files
