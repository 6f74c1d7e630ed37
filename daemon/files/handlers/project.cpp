// The project file requests that list and read, and write a file (daemon/files/handlers/serving.hpp).

#include "daemon/files/handlers/serving.hpp"

#include "daemon/files/project_requests.hpp"

namespace wendro::daemon::files::serving {

namespace {

// Calls `each(fn)` with the local call of every request kind of the group.
template <class Each>
void for_each_request(Each&& each) {
  each(&handle_list_project_files);
  each(&handle_read_project_file);
  each(&handle_read_project_file_binary);
  each(&handle_read_project_file_chunk);
  each(&handle_write_project_file);
}

}  // namespace

void add_project_file_handlers(server::HandlerTable& table, Services services) {
  add_group_handlers([](auto&& each) { for_each_request(each); }, table, std::move(services));
}

std::optional<boost::asio::awaitable<ServerMessage>> serve_project_file_message(Services services, const ClientMessage& request,
                                                                                bool forwarded) {
  return serve_group_message([](auto&& each) { for_each_request(each); }, std::move(services), request, forwarded);
}

void add_forwarded_project_file_handlers(std::map<ClientMessageKind, server::RequestHandler>& out, Services services) {
  add_group_forwarded_handlers([](auto&& each) { for_each_request(each); }, out, std::move(services));
}

}  // namespace wendro::daemon::files::serving
