// The project file requests that make, move, copy, delete and upload entries (daemon/files/handlers/serving.hpp).

#include "daemon/files/handlers/serving.hpp"

#include "daemon/files/project_requests.hpp"

namespace wendro::daemon::files::serving {

namespace {

// Calls `each(fn)` with the local call of every request kind of the group.
template <class Each>
void for_each_request(Each&& each) {
  each(&handle_create_project_file);
  each(&handle_create_project_directory);
  each(&handle_move_project_entry);
  each(&handle_copy_project_entry);
  each(&handle_delete_project_entry);
  each(&handle_upload_project_file_chunk);
}

}  // namespace

void add_project_entry_handlers(server::HandlerTable& table, Services services) {
  add_group_handlers([](auto&& each) { for_each_request(each); }, table, std::move(services));
}

std::optional<boost::asio::awaitable<ServerMessage>> serve_project_entry_message(Services services, const ClientMessage& request,
                                                                                 bool forwarded) {
  return serve_group_message([](auto&& each) { for_each_request(each); }, std::move(services), request, forwarded);
}

void add_forwarded_project_entry_handlers(std::map<ClientMessageKind, server::RequestHandler>& out, Services services) {
  add_group_forwarded_handlers([](auto&& each) { for_each_request(each); }, out, std::move(services));
}

}  // namespace wendro::daemon::files::serving
