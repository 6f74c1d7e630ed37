#include "daemon/server/http/routes/core_routes.hpp"

#include <unistd.h>

#include "daemon/config/live_targets.hpp"
#include "daemon/core/logging.hpp"
#include "util/json/writer.hpp"
#include "util/text/unicode.hpp"
#include "util/version.hpp"

namespace wendro::daemon::server {

std::optional<std::string> machine_host_name() {
  char buf[256] = {};
  // Passing one byte less than the buffer keeps its last zero as terminator, even if a long name
  // is cut off without one.
  if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return std::nullopt;
  return text::lossy_utf8(buf);
}

std::string identify_body(std::string_view identity_hex, const std::optional<std::string>& name) {
  json::Writer w;
  w.begin_object();
  w.key("identity");
  w.string(identity_hex);
  w.key("name");
  // The key is written either way, so readers find an explicit null rather than a missing name.
  if (name) w.string(*name);
  else w.null();
  w.key("version");
  w.string(kVersion);
  w.end_object();
  return w.take();
}

Handler health_route() {
  return [](const Request& req, const Params&) -> boost::asio::awaitable<Response> {
    co_return Response::text(req, status::ok, "text/plain; charset=utf-8", "ok");
  };
}

Handler identify_route(const RouterState& state) {
  // Read on every request, so that a reload of the display name shows at once.
  return [config = state.config, hex = state.identity_hex](const Request& req,
                                                            const Params&) -> boost::asio::awaitable<Response> {
    std::optional<std::string> name;
    // The name is copied out because the configuration snapshot is not held beyond this statement.
    if (config) name = config->snapshot()->display_name;
    if (!name) name = machine_host_name();
    co_return Response::text(req, status::ok, "application/json", identify_body(hex, name));
  };
}

Handler ws_stand_in_route(const RouterState& state) {
  return [draining = state.draining](const Request& req, const Params&) -> boost::asio::awaitable<Response> {
    static const Log log("wendro_daemon::server");
    // The flag is read per request, so draining takes effect on a handler already installed;
    // without a flag the daemon counts as not draining.
    if (draining && draining->load()) {
      log.info("rejecting new connection - daemon is draining");
      co_return Response::empty(req, status::service_unavailable);
    }
    co_return Response::empty(req, status::not_implemented);
  };
}

}  // namespace wendro::daemon::server
