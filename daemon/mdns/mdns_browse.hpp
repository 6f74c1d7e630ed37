#pragma once
// Browsing the local network for announced services through the system's avahi-daemon: what
// node discovery reads of each resolved announcement (its addresses, port and TXT items).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "util/clock.hpp"
#include "util/error.hpp"

namespace wendro::daemon::mdns {

struct TxtItem {
  std::string key;
  std::optional<std::string> value;  // none: the key stands alone, without "="
  bool operator==(const TxtItem&) const = default;
};

// One resolution of an announced service: the responder resolves an announcement once per
// interface and address family, so one service may arrive several times with other addresses.
struct ResolvedService {
  std::string name, type, domain;  // the instance name, "_name._tcp" and "local"
  std::vector<std::string> addresses;  // IP address texts
  std::uint16_t port = 0;
  std::vector<TxtItem> txt;
};

// What a browse delivers, filled by the responder's event thread and read on the loop.
class BrowseEvents : public std::enable_shared_from_this<BrowseEvents> {
 public:
  explicit BrowseEvents(boost::asio::any_io_executor executor, Clock& clock = Clock::real())
      : clock_(clock), wake_(executor, clock) {}
  // The next resolved service, waiting until `deadline`; none when the deadline came first or
  // the browse was closed with nothing left.
  boost::asio::awaitable<std::optional<ResolvedService>> next(Clock::SteadyTime deadline);
  bool closed() const;

  // From the responder's thread.
  void push(ResolvedService service);
  void close();

 private:
  mutable std::mutex mutex_;
  std::vector<ResolvedService> pending_;
  bool closed_ = false;
  Clock& clock_;
  Timer wake_;  // cancelled to wake a waiting next()
};

class Browser {
 public:
  virtual ~Browser() = default;
  // Starts browsing "_name._tcp.local." and hands the resolved announcements to the events
  // returned; the facility's error text when the browse cannot start.
  virtual Result<std::shared_ptr<BrowseEvents>> browse(std::string_view service_type,
                                                       boost::asio::any_io_executor executor) = 0;
  // Ends every browse and closes their events.
  virtual void shutdown() = 0;
};

// Loads the Avahi client library and connects to avahi-daemon; the error when either fails.
Result<std::unique_ptr<Browser>> create_avahi_browser();

}  // namespace wendro::daemon::mdns
