/*
 * Decides at start-up whether the client port is announced, and under which name. The responder
 * comes from the caller's factory, and both service types are offered to it independently.
 * Failures are logged rather than returned, so the caller sees only a responder or null.
 */
#include "daemon/mdns/mdns_registration.hpp"

#include <unistd.h>

#include <array>

#include "daemon/config/bind_address.hpp"
#include "daemon/core/logging.hpp"
#include "util/text/unicode.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::mdns {
namespace {

// 127.0.0.0/8 and ::1. A bind that does not parse is not loopback: it goes on to announce.
bool is_loopback_bind(std::string_view bind) {
  auto address = config::parse_bind_address(bind);
  if (!address) return false;
  if (address->is_v4()) return address->to_v4().to_bytes()[0] == 127;
  return address->to_v6() == boost::asio::ip::address_v6::loopback();
}

}  // namespace

std::optional<std::string> dns_host_name() {
  // Only 255 of the 256 zeroed bytes are offered, so the text stays terminated even if a long name
  // is truncated.
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0') return std::nullopt;
  std::string text(name.data());
  if (!text::is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::unique_ptr<Responder> register_mdns(const Announcement& announcement, const ResponderFactory& create,
                                         const HostNameReader& host_name) {
  static const Log log("wendro_daemon");
  // Checked before the factory runs, so a loopback daemon never creates a responder.
  if (is_loopback_bind(announcement.bind)) return nullptr;

  auto responder = create();
  if (!responder) {
    log.warn("mDNS init failed", {kv("error", responder.error().to_string())});
    return nullptr;
  }

  auto instance = host_name();
  // A random name stands in for an unreadable host name and differs at each start.
  if (!instance) instance = Uuid::v4().to_string();
  const std::string host = *instance + ".local.";
  std::vector<TxtProperty> properties;
  if (announcement.cluster_node_id) properties.push_back({"node_id", *announcement.cluster_node_id});

  int registered = 0;
  for (std::string_view type : {kLegacyServiceType, kServiceType}) {
    auto record = (*responder)->build_record(type, *instance, host, {}, announcement.port, properties);
    if (!record) {
      log.warn("mDNS ServiceInfo creation failed", {kv("service_type", type), kv("error", record.error().to_string())});
      continue;
    }
    // Success means the responder accepted the record, which may be before the network has seen
    // it. A refused type does not stop the other.
    if (auto done = (*responder)->register_service(*record); !done) {
      log.warn("mDNS registration failed", {kv("service_type", type), kv("error", done.error().to_string())});
      continue;
    }
    ++registered;
    log.info("mDNS service registered as " + *instance, {kv("service_type", type), kv("port", announcement.port)});
  }

  if (registered == 0) {
    (*responder)->shutdown();
    return nullptr;
  }
  return std::move(*responder);
}

}  // namespace wendro::daemon::mdns
