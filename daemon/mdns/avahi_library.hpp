#pragma once
// The Avahi client's functions, loaded when the daemon first announces itself (see
// util/platform/shared_library.hpp). The client library pulls in D-Bus and, through it,
// systemd's and libgcrypt's libraries: loaded at exec they slowed every start, and a daemon
// bound to loopback never announces.

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/alternative.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include "util/error.hpp"

namespace wendro::daemon::mdns {

// The Avahi functions the responder calls, each typed by its declaration in Avahi's headers;
// `client_new` is avahi_client_new, and so on.
struct AvahiLibrary {
  decltype(&::avahi_strerror) strerror = nullptr;
  decltype(&::avahi_free) free = nullptr;
  decltype(&::avahi_alternative_service_name) alternative_service_name = nullptr;
  decltype(&::avahi_is_valid_domain_name) is_valid_domain_name = nullptr;
  decltype(&::avahi_is_valid_service_name) is_valid_service_name = nullptr;
  decltype(&::avahi_is_valid_service_type_strict) is_valid_service_type_strict = nullptr;
  decltype(&::avahi_string_list_add_pair) string_list_add_pair = nullptr;
  decltype(&::avahi_string_list_reverse) string_list_reverse = nullptr;
  decltype(&::avahi_string_list_free) string_list_free = nullptr;
  decltype(&::avahi_threaded_poll_new) threaded_poll_new = nullptr;
  decltype(&::avahi_threaded_poll_get) threaded_poll_get = nullptr;
  decltype(&::avahi_threaded_poll_start) threaded_poll_start = nullptr;
  decltype(&::avahi_threaded_poll_stop) threaded_poll_stop = nullptr;
  decltype(&::avahi_threaded_poll_free) threaded_poll_free = nullptr;
  decltype(&::avahi_threaded_poll_lock) threaded_poll_lock = nullptr;
  decltype(&::avahi_threaded_poll_unlock) threaded_poll_unlock = nullptr;
  decltype(&::avahi_client_new) client_new = nullptr;
  decltype(&::avahi_client_free) client_free = nullptr;
  decltype(&::avahi_client_errno) client_errno = nullptr;
  decltype(&::avahi_entry_group_new) entry_group_new = nullptr;
  decltype(&::avahi_entry_group_free) entry_group_free = nullptr;
  decltype(&::avahi_entry_group_add_service_strlst) entry_group_add_service_strlst = nullptr;
  decltype(&::avahi_entry_group_commit) entry_group_commit = nullptr;
  decltype(&::avahi_entry_group_reset) entry_group_reset = nullptr;
  decltype(&::avahi_entry_group_get_client) entry_group_get_client = nullptr;
  // Browsing, for node discovery.
  decltype(&::avahi_service_browser_new) service_browser_new = nullptr;
  decltype(&::avahi_service_browser_free) service_browser_free = nullptr;
  decltype(&::avahi_service_resolver_new) service_resolver_new = nullptr;
  decltype(&::avahi_service_resolver_free) service_resolver_free = nullptr;
  decltype(&::avahi_address_snprint) address_snprint = nullptr;
  decltype(&::avahi_string_list_get_next) string_list_get_next = nullptr;
  decltype(&::avahi_string_list_get_pair) string_list_get_pair = nullptr;
};

// Loads the Avahi client library once per process; later calls return the same table, or the
// same error when it could not be loaded.
Result<const AvahiLibrary*> avahi_library();

}  // namespace wendro::daemon::mdns
