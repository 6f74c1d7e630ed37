#pragma once
// Factory requests on a project shared in from a partner's node go to that node (the share's
// home): over the share's link from the node that holds it, from any other node of this
// cluster first to that node. What may not cross is refused here.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory_share/services.hpp"
#include "daemon/server/identity.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/error.hpp"

namespace wendro::factory_share {

struct ShareRoute {
  std::string project_name;
  std::string home_label;
  std::vector<std::string> run_as_users;
  Uuid share_id;
  Uuid gateway_node_id;
};

// None when the request concerns no shared project; an error when it mixes one with others.
Result<std::optional<ShareRoute>> share_route_for_request(const factory::FactoryEngine& engine, const ClientMessage& request);
// The reason a kind may not cross a share, or none when it may.
std::optional<std::string_view> share_crossing_refusal(const ClientMessage& request);
// The copy sent to the home: a saved project without its share mark.
ClientMessage prepare_request_for_home(const ClientMessage& request);
// The reply, or none when the request is served here.
boost::asio::awaitable<std::optional<ServerMessage>> forward_to_share_home(std::shared_ptr<const ShareServices> s,
                                                                           ClientMessage request, bool local_only);

// The factory's request hook: a partner's request on the home checked against its share, the
// share requests served, and requests on shared projects forwarded; none: served as ever.
boost::asio::awaitable<std::optional<ServerMessage>> serve_share_matters(std::shared_ptr<const ShareServices> s,
                                                                         ClientMessage request,
                                                                         daemon::IdentityHandle identity, bool local_only);

}  // namespace wendro::factory_share
