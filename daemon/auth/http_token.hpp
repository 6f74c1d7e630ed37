#pragma once
// The credential check of the plain HTTP routes that hand out node data ("/notifications",
// "/metrics", the client downloads): the admin token, or the accepted cluster token, in the
// `Authorization` header ("Bearer " optional), under the same failure limit as the handshake.

#include <optional>

#include <boost/asio/ip/address.hpp>

#include "daemon/auth/auth_services.hpp"
#include "daemon/server/http/message.hpp"
#include "daemon/server/http/routes/router.hpp"

namespace wendro::daemon {

// None: allowed. Else the refusal status: 401, or 429 for a wrong token while its source is
// locked out (the right token is never refused for a lockout). Failures count against the
// peer's source (`in_session`: the credential's claimed session on the in-session listener).
std::optional<unsigned> check_http_token(const AuthServices& services, const boost::asio::ip::address& peer,
                                         const server::Fields& headers, bool in_session = false);

// The presented token: the first header's value when it is tab or visible ASCII only, with a
// leading "Bearer " (that exact case) taken off, trimmed; empty otherwise.
std::string presented_http_token(const server::Fields& headers);

// `inner` behind the token check: a refused request is answered with the bare status (a 429
// with the lockout's reason as text) and never reaches `inner`. An empty `inner` stays empty, so a route this build
// does not serve keeps answering 404.
server::Handler require_http_token(std::shared_ptr<const AuthServices> services, server::Handler inner);

}  // namespace wendro::daemon
