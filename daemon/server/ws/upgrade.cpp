#include "daemon/server/ws/upgrade.hpp"

#include "daemon/core/logging.hpp"
#include "daemon/server/http/pre_auth_limiter.hpp"
#include "daemon/server/ws/conn_transport.hpp"
#include "daemon/server/ws/connection_loop.hpp"
#include "daemon/core/warn_throttle.hpp"
#include "util/net/byte_stream.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::server {

namespace {

const Log& upgrade_log() {
  static const Log log("wendro_daemon::server");
  return log;
}

// A comma-separated header list holds the token, in any letter case.
bool lists_token(const Fields& fields, std::string_view name, std::string_view token) {
  for (auto value : fields.all(name)) {
    while (!value.empty()) {
      auto comma = value.find(',');
      auto item = text::trim_space(value.substr(0, comma));
      if (text::iequals_ascii(item, token)) return true;
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  return false;
}

}  // namespace

unsigned upgrade_request_status(const Request& req) {
  if (req.method != Method::get) return status::method_not_allowed;
  if (req.version < 11) return status::upgrade_required;
  if (!lists_token(req.fields, "Upgrade", "websocket")) return status::bad_request;
  if (!lists_token(req.fields, "Connection", "upgrade")) return status::bad_request;
  if (req.fields.get("Sec-WebSocket-Version").value_or("") != "13") return status::bad_request;
  if (req.fields.get("Sec-WebSocket-Key").value_or("").empty()) return status::bad_request;
  return 0;
}

Handler websocket_upgrade_route(WsUpgradeInputs in) {
  auto shared = std::make_shared<const WsUpgradeInputs>(std::move(in));
  // A client can open refused connections at will: their warnings are held back.
  auto refusals = std::make_shared<WarnThrottle>();
  return [shared, refusals](const Request& req, const Params&) -> boost::asio::awaitable<Response> {
    if (unsigned refusal = upgrade_request_status(req)) {
      auto res = Response::empty(req, refusal);
      if (refusal == status::method_not_allowed) res.fields.set("Allow", "GET");
      if (refusal == status::upgrade_required) {
        res.fields.set("Upgrade", "websocket");
        res.fields.set("Sec-WebSocket-Version", "13");
      }
      co_return res;
    }
    const ConnTransport transport = req.transport ? *req.transport : ConnTransport{};
    if (shared->draining && shared->draining->load()) {
      upgrade_log().info("rejecting new connection - daemon is draining", {kv("peer", peer_text(transport))});
      co_return Response::empty(req, status::service_unavailable);
    }
    auto admitted = shared->pre_auth->try_admit(transport.peer);
    if (!admitted) {
      refusals->warn(upgrade_log(), "pre-auth connection limit reached - connection rejected",
                     kv("peer", peer_text(transport)), kv("limit", refusal_text(admitted.error())));
      co_return Response::empty(req, admitted.error() == PreAuthRefusal::node_wide ? status::service_unavailable
                                                                                   : status::too_many_requests);
    }
    net::WebSocket::UpgradeRequest upgrade{.target = req.target, .fields = {}};
    for (const auto& field : req.fields.list()) upgrade.fields.emplace_back(field.name, field.value);
    auto permit = std::make_shared<PreAuthPermit>(std::move(*admitted));
    Response res;
    res.takeover = [shared, transport, permit, upgrade = std::move(upgrade)](
                       std::unique_ptr<net::ByteStream> stream) -> boost::asio::awaitable<void> {
      net::WebSocket ws(std::move(stream));
      auto ec = co_await ws.accept(upgrade, kMaxPreAuthMessageBytes);
      if (ec) {
        upgrade_log().debug("WebSocket upgrade failed", {kv("error", ec.message())});
        co_return;
      }
      // Named, not temporaries: nothing with a destructor shares the co_await's expression.
      auto context = shared->context;
      PreAuthPermit held = std::move(*permit);
      ConnTransport carried = transport;
      co_await run_client_connection(std::move(context), std::move(ws), std::move(carried), std::move(held));
    };
    co_return res;
  };
}

}  // namespace wendro::daemon::server
