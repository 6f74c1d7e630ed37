/*
 * Guards HTTP routes with a token taken from the request header. The wrapper works out the peer,
 * the check compares the token with the admin token and the accepted cluster token, and the
 * request reaches the inner handler only if one matches. Wrong tokens are counted per source in
 * the shared limiter, which turns a 401 into a 429 while that source is locked out.
 */
#include "daemon/auth/http_token.hpp"

#include <algorithm>

#include "daemon/auth/auth_result.hpp"
#include "daemon/auth/token_compare.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/server/ws/conn_transport.hpp"
#include "util/clock.hpp"

namespace wendro::daemon {

std::string presented_http_token(const server::Fields& headers) {
  auto value = headers.get("Authorization");
  if (!value) return {};
  if (!std::all_of(value->begin(), value->end(), [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); }))
    return {};
  std::string_view v = *value;
  // The prefix goes before the trimming, and only once: "Bearer  abc " gives "abc", while "bearer
  // abc" is kept whole and will not match as a token.
  if (v.starts_with("Bearer ")) v.remove_prefix(7);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return std::string(v);
}

std::optional<unsigned> check_http_token(const AuthServices& services, const boost::asio::ip::address& peer,
                                         const server::Fields& headers, bool in_session) {
  constexpr unsigned kUnauthorized = 401, kTooMany = 429;
  std::string presented = presented_http_token(headers);
  const AuthSource source = auth_source_for(peer, in_session, presented);
  // A lockout refuses wrong tokens only: the right one always passes.
  auto refuse = [&](unsigned status) -> unsigned {
    if (auth_rate_limit_check(*services.limiter, source)) {
      audit::audit_auth_rate_limited(services.audit, peer);
      return kTooMany;
    }
    return status;
  };
  // A missing or unusable token is refused but not recorded as a failure, so it does not bring a
  // lockout nearer.
  if (presented.empty()) return refuse(kUnauthorized);
  std::optional<std::string> cluster;
  // Read from a fresh snapshot on each check, so a changed cluster token applies from the next
  // request.
  if (services.config) cluster = accepted_cluster_token(*services.config->snapshot());
  const PresentedToken token(presented);
  bool ok = token.matches(services.admin_token) || (cluster && token.matches(*cluster));
  if (ok) {
    record_auth_success(*services.limiter, source);
    return std::nullopt;
  }
  // The status is settled before this failure is recorded, so it reflects earlier failures only.
  const unsigned status = refuse(kUnauthorized);
  audit::audit_auth_failure(services.audit, peer, "invalid_token");
  record_auth_failure(*services.limiter, source);
  return status;
}

server::Handler require_http_token(std::shared_ptr<const AuthServices> services, server::Handler inner) {
  if (!inner) return {};
  // The captures live in the handler object, not in the coroutine's frame, so the handler must
  // outlive a response still being produced, as must `req` and `params`.
  return [services = std::move(services), inner = std::move(inner)](
             const server::Request& req, const server::Params& params) -> boost::asio::awaitable<server::Response> {
    // A request with no readable peer address is checked as the unspecified address, whose
    // failure record it then shares.
    const auto peer = req.transport && req.transport->peer ? *req.transport->peer : boost::asio::ip::address();
    const bool in_session = req.transport && req.transport->in_session;
    if (auto refusal = check_http_token(*services, peer, req.fields, in_session)) {
      // A locked-out client is told why and for how long.
      if (*refusal == 429) {
        // Built from the same inputs as in the check, so it names the source that was locked out.
        // The lockout may run out in between, hence the fallback of one second.
        const AuthSource source = auth_source_for(peer, in_session, presented_http_token(req.fields));
        const auto left = services->limiter->lockout_left(auth_source_key(source), Clock::real().now_steady());
        co_return server::Response::text(req, *refusal, "text/plain; charset=utf-8",
                                         lockout_message(left.value_or(std::chrono::seconds(1))) + "\n");
      }
      co_return server::Response::empty(req, *refusal);
    }
    co_return co_await inner(req, params);
  };
}

}  // namespace wendro::daemon
