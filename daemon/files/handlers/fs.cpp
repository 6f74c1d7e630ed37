// The node file requests that list and read, and write a text (daemon/files/handlers/serving.hpp).

#include "daemon/files/handlers/serving.hpp"

#include "daemon/files/node_requests.hpp"

namespace wendro::daemon::files::serving {

namespace {

// Calls `each(fn)` with the local call of every request kind of the group.
template <class Each>
void for_each_request(Each&& each) {
  each(&fs_list);
  each(&fs_tree);
  each(&fs_read_text);
  each(&fs_read_binary);
  each(&handle_fs_read_chunk);
  each(&fs_write_text);
}

}  // namespace

void add_fs_handlers(server::HandlerTable& table, Services services) {
  add_group_handlers([](auto&& each) { for_each_request(each); }, table, std::move(services));
}

std::optional<boost::asio::awaitable<ServerMessage>> serve_fs_message(Services services, const ClientMessage& request,
                                                                      bool forwarded) {
  return serve_group_message([](auto&& each) { for_each_request(each); }, std::move(services), request, forwarded);
}

void add_forwarded_fs_handlers(std::map<ClientMessageKind, server::RequestHandler>& out, Services services) {
  add_group_forwarded_handlers([](auto&& each) { for_each_request(each); }, out, std::move(services));
}

}  // namespace wendro::daemon::files::serving
