#include "daemon/mdns/avahi_library.hpp"

#include "util/platform/shared_library.hpp"

namespace wendro::daemon::mdns {
namespace {

Result<AvahiLibrary> load() {
  // The client library brings the common one in as its dependency, and a look-up through its
  // handle finds the functions of both.
  return platform::load_function_table<AvahiLibrary>("libavahi-client.so.3", [](platform::SharedLibrary& library,
                                                                                AvahiLibrary& table) {
    // The member and the exported name side by side, so that no slot gets another's function.
#define WENDRO_AVAHI_BIND(member) library.bind(table.member, "avahi_" #member)
    WENDRO_AVAHI_BIND(strerror);
    WENDRO_AVAHI_BIND(free);
    WENDRO_AVAHI_BIND(alternative_service_name);
    WENDRO_AVAHI_BIND(is_valid_domain_name);
    WENDRO_AVAHI_BIND(is_valid_service_name);
    WENDRO_AVAHI_BIND(is_valid_service_type_strict);
    WENDRO_AVAHI_BIND(string_list_add_pair);
    WENDRO_AVAHI_BIND(string_list_reverse);
    WENDRO_AVAHI_BIND(string_list_free);
    WENDRO_AVAHI_BIND(threaded_poll_new);
    WENDRO_AVAHI_BIND(threaded_poll_get);
    WENDRO_AVAHI_BIND(threaded_poll_start);
    WENDRO_AVAHI_BIND(threaded_poll_stop);
    WENDRO_AVAHI_BIND(threaded_poll_free);
    WENDRO_AVAHI_BIND(threaded_poll_lock);
    WENDRO_AVAHI_BIND(threaded_poll_unlock);
    WENDRO_AVAHI_BIND(client_new);
    WENDRO_AVAHI_BIND(client_free);
    WENDRO_AVAHI_BIND(client_errno);
    WENDRO_AVAHI_BIND(entry_group_new);
    WENDRO_AVAHI_BIND(entry_group_free);
    WENDRO_AVAHI_BIND(entry_group_add_service_strlst);
    WENDRO_AVAHI_BIND(entry_group_commit);
    WENDRO_AVAHI_BIND(entry_group_reset);
    WENDRO_AVAHI_BIND(entry_group_get_client);
    WENDRO_AVAHI_BIND(service_browser_new);
    WENDRO_AVAHI_BIND(service_browser_free);
    WENDRO_AVAHI_BIND(service_resolver_new);
    WENDRO_AVAHI_BIND(service_resolver_free);
    WENDRO_AVAHI_BIND(address_snprint);
    WENDRO_AVAHI_BIND(string_list_get_next);
    WENDRO_AVAHI_BIND(string_list_get_pair);
#undef WENDRO_AVAHI_BIND
  });
}

}  // namespace

Result<const AvahiLibrary*> avahi_library() {
  static const Result<AvahiLibrary> loaded = load();
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace wendro::daemon::mdns
