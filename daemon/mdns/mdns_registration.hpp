#pragma once
// Announcing the client port on the local network by mDNS, so that other nodes and clients can
// find the daemon: the responder interface the daemon registers through, and the start-up step
// that decides what to announce.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "util/error.hpp"

namespace wendro::daemon::mdns {

// The former type comes first so that older peers, which browse only that one, find us as
// early as newer ones.
inline constexpr std::string_view kLegacyServiceType = "_zaph._tcp.local.";
inline constexpr std::string_view kServiceType = "_wendro._tcp.local.";

struct TxtProperty {
  std::string key;
  std::string value;
  bool operator==(const TxtProperty&) const = default;
};

// One service as the daemon announces it.
struct ServiceRecord {
  std::string service_type;  // "_name._tcp.local."
  std::string instance_name;
  std::string host_name;                             // "<instance name>.local."
  std::vector<boost::asio::ip::address> addresses;  // empty: the responder answers with its own
  std::uint16_t port = 0;
  std::vector<TxtProperty> properties;
  bool operator==(const ServiceRecord&) const = default;
};

// A local mDNS responder. It runs on its own: registering hands a record over and returns
// without waiting for answers from the network. Dropping it withdraws what it announced.
class Responder {
 public:
  virtual ~Responder() = default;
  // Builds the record of one service, refusing what this responder cannot announce (a
  // malformed service type, an overlong name or property).
  virtual Result<ServiceRecord> build_record(std::string_view service_type, std::string_view instance_name,
                                             std::string_view host_name,
                                             std::span<const boost::asio::ip::address> addresses, std::uint16_t port,
                                             std::span<const TxtProperty> properties) = 0;
  virtual Result<void> register_service(const ServiceRecord& record) = 0;
  // Withdraws every service and stops the responder. Safe to call more than once.
  virtual void shutdown() = 0;
};

using ResponderFactory = std::function<Result<std::unique_ptr<Responder>>()>;
using HostNameReader = std::function<std::optional<std::string>()>;

// The machine's host name as the operating system reports it; none when it cannot be read, is
// empty or is not valid UTF-8.
std::optional<std::string> dns_host_name();

struct Announcement {
  std::string_view bind;                       // the client listener's address setting, as text
  std::uint16_t port = 0;                      // the client port
  std::optional<std::string> cluster_node_id;  // lowercase hyphenated UUID text
};

// Registers the legacy and the current service type for the client port, logging each outcome.
// A bind on a loopback address announces nothing (and logs nothing). Returns the responder to
// keep while the daemon runs, or null when not one registration succeeded.
std::unique_ptr<Responder> register_mdns(const Announcement& announcement, const ResponderFactory& create,
                                         const HostNameReader& host_name = dns_host_name);

}  // namespace wendro::daemon::mdns
