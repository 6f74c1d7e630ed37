#pragma once
// The mDNS responder on the system's avahi-daemon, reached over the D-Bus system bus. The
// daemon never answers mDNS itself: one responder per machine owns port 5353.

#include <memory>
#include <string>
#include <string_view>

#include "daemon/mdns/mdns_registration.hpp"
#include "util/error.hpp"

namespace wendro::daemon::mdns {

// A DNS-SD service type split the way Avahi takes it: "_wendro._tcp.local." is the type
// "_wendro._tcp" in the domain "local". A type without a domain is in "local".
struct AvahiServiceType {
  std::string type;
  std::string domain;
  bool operator==(const AvahiServiceType&) const = default;
};
Result<AvahiServiceType> avahi_service_type(std::string_view service_type);

// The checks of the Avahi responder's build_record, which need no avahi-daemon: a valid service
// type and instance name, no explicit addresses and TXT items of printable keys without "=" that
// fit in 255 bytes. The record's host name is not announced: the service points at Avahi's own
// host name, the one name it publishes addresses for, and Avahi answers with that host's
// addresses.
Result<ServiceRecord> avahi_record(ServiceRecord record);

// Loads the Avahi client library, connects to avahi-daemon and starts the responder's event
// thread. Fails when the library is not installed or no avahi-daemon is reachable.
Result<std::unique_ptr<Responder>> create_avahi_responder();

}  // namespace wendro::daemon::mdns
