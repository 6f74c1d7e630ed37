#pragma once
// Joining a share on the partner's node: from the invite link to a stored guest share whose
// link the gateways then start.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory_share/services.hpp"
#include "protocol/client_message/factory/factory_company.hpp"
#include "util/error.hpp"

namespace wendro::factory_share {

inline constexpr std::chrono::seconds kJoinAnswerLimit{16};

// "Joined {name} from {home label}", or why not.
boost::asio::awaitable<Result<std::string>> accept_factory_share(std::shared_ptr<const ShareServices> s,
                                                                client_message::AcceptFactoryShare request);

}  // namespace wendro::factory_share
