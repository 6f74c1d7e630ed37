// The archive and search requests (daemon/files/handlers/serving.hpp).

#include "daemon/files/handlers/serving.hpp"

#include "daemon/files/archive_requests.hpp"
#include "daemon/files/fs_search.hpp"

namespace wendro::daemon::files::serving {

namespace {

// Calls `each(fn)` with the local call of every request kind of the group.
template <class Each>
void for_each_request(Each&& each) {
  // A function's request parameter type tells the templates in serving.hpp which kind it serves,
  // so one line here is enough for local handling, message serving and requests forwarded by
  // peers.
  each(&prepare_archive_from_paths);
  each(&prepare_project_archive);
  each(&read_archive_chunk_reply);
  each(&fs_search);
}

}  // namespace

// The list travels as a generic lambda because a function template like `for_each_request` cannot
// itself be passed as an argument.
void add_archive_handlers(server::HandlerTable& table, Services services) {
  add_group_handlers([](auto&& each) { for_each_request(each); }, table, std::move(services));
}

std::optional<boost::asio::awaitable<ServerMessage>> serve_archive_message(Services services, const ClientMessage& request,
                                                                           bool forwarded) {
  // The optional is empty when the request's kind is not in the list above.
  return serve_group_message([](auto&& each) { for_each_request(each); }, std::move(services), request, forwarded);
}

void add_forwarded_archive_handlers(std::map<ClientMessageKind, server::RequestHandler>& out, Services services) {
  add_group_forwarded_handlers([](auto&& each) { for_each_request(each); }, out, std::move(services));
}

}  // namespace wendro::daemon::files::serving
