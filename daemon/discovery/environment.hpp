#pragma once
// Where node discovery looks: the places and programs of its sources, kept apart from the
// sources so that tests point them at stand-ins (the defaults are the real places).

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/mdns/mdns_browse.hpp"
#include "util/error.hpp"
#include "util/platform/process/process.hpp"

namespace wendro::daemon::discovery {

struct DiscoveryEnvironment {
  // Where the outside programs run (their waits block).
  boost::asio::thread_pool* blocking = nullptr;
  // The Tailscale client's local API, then its command line, tried in this order (the last two
  // are the Windows install places; here they simply fail to start, and the note names the last).
  std::string tailscale_api = "127.0.0.1:41112";
  std::vector<std::string> tailscale_commands = {"tailscale", "C:\\Program Files\\Tailscale\\tailscale.exe",
                                                 "C:\\Program Files (x86)\\Tailscale\\tailscale.exe"};
  std::string docker_command = "docker";
  // No outside program may hold a discovery longer than this.
  std::chrono::milliseconds command_limit{10'000};
  std::function<std::vector<boost::asio::ip::address_v4>()> private_ipv4s;  // none: local_private_ipv4s
  std::function<Result<std::unique_ptr<mdns::Browser>>()> mdns_browser;     // none: the Avahi browser
  std::chrono::milliseconds browse_time{3'000};
};

// A source's program (`run_command_with_timeout` under the environment's limit) run on the
// blocking pool, or here when there is none.
boost::asio::awaitable<Result<platform::RunOutput>> run_source_command(const DiscoveryEnvironment& env,
                                                                      std::string program,
                                                                      std::vector<std::string> args);

}  // namespace wendro::daemon::discovery
