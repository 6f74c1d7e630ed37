#pragma once
// The guest's live link to a share's home: one task per joined share that connects as a client,
// authenticates with the share's credential, follows the shared board, keeps the connection
// alive and carries the guest's requests one at a time; it reconnects with a growing back-off
// and ends when the share stops on either side.

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory_share/registry.hpp"
#include "daemon/factory_share/services.hpp"
#include "protocol/factory/share.hpp"

namespace wendro::factory_share {

inline constexpr std::chrono::seconds kFirstBackoff{5};
inline constexpr std::chrono::seconds kMaxBackoff{300};
inline constexpr std::chrono::seconds kAuthAnswerLimit{16};
inline constexpr std::chrono::seconds kKeepaliveEvery{30};

// The wait after `current`: doubled, at most 300 s.
std::chrono::seconds next_backoff(std::chrono::seconds current);

boost::asio::awaitable<void> share_link_task(std::shared_ptr<const ShareServices> s, StoredShare stored,
                                             std::shared_ptr<ShareLink> link);

}  // namespace wendro::factory_share
