#pragma once
// Keeping the node's local address list current after start, and telling whether an address
// is one of this host's own.

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/config/fwd.hpp"
#include "daemon/startup/services.hpp"
#include "util/error.hpp"

namespace wendro::daemon {

// Replaces the stored list when `fresh` differs from it (length or any entry at the same
// place), with INFO "local addresses changed"; true when it did.
bool store_local_addresses(LocalAddressList& list, std::vector<std::string> fresh);

// Every `period` (the first pass one period after the start, whose detection filled the list
// already) detects the addresses again on the pool and stores them. The DNS name is wanted
// while the configuration has both tls_cert and tls_key. Runs until its loop stops.
boost::asio::awaitable<void> local_address_watch_task(boost::asio::thread_pool& pool,
                                                      std::shared_ptr<config::SharedConfig> config,
                                                      std::shared_ptr<LocalAddressList> list,
                                                      std::chrono::milliseconds period = std::chrono::minutes(10));

// Every address assigned to one of the host's interfaces.
using InterfaceAddresses = std::function<Result<std::vector<boost::asio::ip::address>>()>;
Result<std::vector<boost::asio::ip::address>> host_interface_addresses();

// Loopback (127/8, ::1, and their IPv4-mapped forms) without asking the interfaces; otherwise
// whether an interface carries exactly this address. An interface list that cannot be read
// leaves only loopback local, with a WARN.
bool is_local_address(const boost::asio::ip::address& address,
                      const InterfaceAddresses& interfaces = host_interface_addresses);

}  // namespace wendro::daemon
