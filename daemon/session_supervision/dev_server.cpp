// The dev-server watcher of a session: reads its output for the address a server announces
// and records the URLs it is reached at; dev_server_text.cpp reads the addresses.
#include "daemon/session_supervision/dev_server.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/session/info_update.hpp"
#include "daemon/session/access.hpp"
#include "daemon/core/timed_receive.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::session_supervision {
namespace asio = boost::asio;

namespace {

const Log& log() {
  static const Log l("wendro_daemon::session::dev_urls");
  return l;
}

// Compares the URLs position by position, so the same URLs in another order count as a change. The
// size check comes first and keeps the index valid for both lists.
bool same_info(const DevServerInfo& a, const DevServerInfo& b) {
  if (a.port != b.port || a.bound_host != b.bound_host || a.urls.size() != b.urls.size()) return false;
  for (std::size_t i = 0; i < a.urls.size(); ++i)
    if (a.urls[i].kind != b.urls[i].kind || a.urls[i].url != b.urls[i].url) return false;
  return true;
}

// Runs until the output closes, the subscription fails or the session can no longer be updated.
// The caller must keep `services` and `id` alive for that long, as both are held by reference
// across the waits.
asio::awaitable<void> watch_dev_server_urls(const SupervisionServices& services, const Uuid& id) {
  auto& sessions = *services.sessions;
  auto subscribed = session::subscribe_session_output(sessions, id);
  if (!subscribed) {
    log().warn("dev-server watcher: subscribe failed",
               {kv("session_id", id.to_string()), kv("error", subscribed.error().to_string())});
    co_return;
  }
  const auto strand = co_await asio::this_coro::executor;
  TimedReceiver<session::OutputChunk> output(*subscribed, strand);
  // Remembers only the port: a server that prints the same port again under another host name does
  // not trigger a new lookup.
  std::optional<std::uint16_t> last_port;
  using Kind = Broadcast<session::OutputChunk>::Received::Kind;
  for (;;) {
    auto got = co_await output.next(std::chrono::hours(24));
    // A wait that brings nothing does not end the watch; the loop simply waits again.
    if (!got) continue;
    if (got->kind == Kind::closed) co_return;
    if (got->kind != Kind::message) continue;  // lagged: the dropped chunks are skipped
    auto found = find_dev_server_address(got->message->data);
    // An empty `last_port` equals no port, so the first address found always passes. For the ports
    // 5173, 5173, 3000, 5173 only the second is skipped, because just the latest one is
    // remembered.
    if (!found || last_port == found->port) continue;
    last_port = found->port;
    std::vector<std::string> addresses;
    std::optional<std::string> dns;
    // Without a blocking pool both lookups are left out, and the list comes down to the localhost
    // URL. An unset lookup function likewise counts as an empty result instead of being called.
    if (services.blocking) {
      addresses = co_await run_blocking(*services.blocking, [&] {
        return services.local_addresses ? services.local_addresses() : std::vector<std::string>{};
      });
      auto status = co_await run_blocking(*services.blocking, [&] {
        return services.tailscale_status ? services.tailscale_status() : std::optional<std::string>{};
      });
      dns = tailnet_dns_name(status);
    }
    DevServerInfo info{.port = found->port, .bound_host = found->host, .urls = dev_server_urls(found->port, addresses, dns)};
    if (auto set = set_dev_server(sessions, id, std::move(info)); !set) {
      log().debug("dev-server watcher: session gone, stopping",
                  {kv("session_id", id.to_string()), kv("error", set.error().to_string())});
      co_return;
    }
  }
}

}  // namespace

Result<void> set_dev_server(SessionManager& sessions, const Uuid& id, DevServerInfo info) {
  return session::update_session_info(sessions, id, [&](session::SessionState& st) {
    // Returning false reports no change, which also leaves `last_active` alone, so a server that
    // repeats its banner does not make the session look active. The comparison must come before
    // the move below, which empties `info`.
    if (st.info.dev_server && same_info(*st.info.dev_server, info)) return false;
    st.info.dev_server = std::move(info);
    st.info.last_active = Timestamp::now();
    return true;
  });
}

bool has_dev_server_tag(const std::vector<std::string>& tags) {
  return std::find(tags.begin(), tags.end(), kDevServerTag) != tags.end();
}

void spawn_dev_server_watcher(std::shared_ptr<const SupervisionServices> services, const Uuid& session_id) {
  // Falls back to the system executor when no session loop is set. That one may run work on
  // several threads, so the strand is what keeps the watcher's steps from overlapping.
  auto ex = services->session_loop ? services->session_loop : asio::any_io_executor(asio::system_executor());
  // The captures are copies: the shared pointer keeps the services alive while the watcher runs,
  // and the id outlives the caller's reference.
  spawn_logged(asio::make_strand(ex), "dev server watch", [services, session_id]() -> asio::awaitable<void> {
    co_await watch_dev_server_urls(*services, session_id);
  });
}

}  // namespace wendro::daemon::session_supervision
