#include "daemon/session_supervision/dev_server.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/session/info_update.hpp"
#include "daemon/session/session_access.hpp"
#include "daemon/session_supervision/timed_receive.hpp"
#include "util/json/parser.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::session_supervision {
namespace asio = boost::asio;

namespace {

const Log& log() {
  static const Log l("wendro_daemon::session::dev_urls");
  return l;
}

// Both patterns are constant: compiled once, on first use, and shared by every watcher.
const RE2& checked(const RE2& re, const char* what) {
  if (!re.ok()) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
  }
  return re;
}

const RE2& dev_server_regex() {
  static const RE2 re(R"((?:https?://)?(localhost|0\.0\.0\.0|127\.0\.0\.1|\d{1,3}(?:\.\d{1,3}){3}|\[[0-9a-fA-F:]+\]):(\d{2,5}))",
                      RE2::Quiet);
  return checked(re, "dev-server host:port regex is valid");
}

const RE2& ansi_regex() {
  static const RE2 re(R"(\x1b\[[0-9;?]*[ -/]*[@-~])", RE2::Quiet);
  return checked(re, "ansi regex is valid");
}

// The dot-separated piece after the first, as a number from 0 to 255.
std::optional<unsigned> second_piece(std::string_view address) {
  auto dot = address.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto rest = address.substr(dot + 1);
  rest = rest.substr(0, rest.find('.'));
  unsigned value = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec != std::errc() || end != rest.data() + rest.size() || value > 255) return std::nullopt;
  return value;
}

void push_url(std::vector<DevServerUrl>& urls, std::string_view host, std::uint16_t port, DevServerUrlKind kind) {
  std::string url = fmt::format("http://{}:{}", host, port);
  if (std::any_of(urls.begin(), urls.end(), [&](const DevServerUrl& u) { return u.url == url; })) return;
  urls.push_back({.kind = kind, .url = std::move(url)});
}

bool same_info(const DevServerInfo& a, const DevServerInfo& b) {
  if (a.port != b.port || a.bound_host != b.bound_host || a.urls.size() != b.urls.size()) return false;
  for (std::size_t i = 0; i < a.urls.size(); ++i)
    if (a.urls[i].kind != b.urls[i].kind || a.urls[i].url != b.urls[i].url) return false;
  return true;
}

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
  std::optional<std::uint16_t> last_port;
  using Kind = Broadcast<session::OutputChunk>::Received::Kind;
  for (;;) {
    auto got = co_await output.next(std::chrono::hours(24));
    if (!got) continue;
    if (got->kind == Kind::closed) co_return;
    if (got->kind != Kind::message) continue;  // lagged: the dropped chunks are skipped
    auto found = find_dev_server_address(got->message->data);
    if (!found || last_port == found->port) continue;
    last_port = found->port;
    std::vector<std::string> addresses;
    std::optional<std::string> dns;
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

std::optional<DevServerAddress> find_dev_server_address(std::string_view text) {
  std::string plain(text);
  RE2::GlobalReplace(&plain, ansi_regex(), "");
  std::string host, port_text;
  if (!RE2::PartialMatch(plain, dev_server_regex(), &host, &port_text)) return std::nullopt;
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc() || port == 0 || port > 65535) return std::nullopt;
  return DevServerAddress{.host = std::move(host), .port = static_cast<std::uint16_t>(port)};
}

bool is_tailnet_address(std::string_view address) {
  if (!address.starts_with("100.")) return false;
  auto second = second_piece(address);
  return second && *second >= 64 && *second <= 127;
}

bool is_internal_address(std::string_view address) {
  if (address.starts_with("127.")) return true;
  auto second = second_piece(address);
  if (address.starts_with("172.")) return second && *second >= 16 && *second <= 31;
  if (address.starts_with("10.")) return second && (*second == 42 || *second == 43);
  return false;
}

std::vector<DevServerUrl> dev_server_urls(std::uint16_t port, const std::vector<std::string>& addresses,
                                          const std::optional<std::string>& dns_name) {
  std::vector<DevServerUrl> urls;
  if (dns_name) {
    push_url(urls, *dns_name, port, DevServerUrlKind::Tailnet);
  } else if (auto it = std::find_if(addresses.begin(), addresses.end(), [](const std::string& a) { return is_tailnet_address(a); });
             it != addresses.end()) {
    push_url(urls, *it, port, DevServerUrlKind::Tailnet);
  }
  for (const auto& a : addresses)
    if (!is_tailnet_address(a) && !is_internal_address(a)) push_url(urls, a, port, DevServerUrlKind::Lan);
  push_url(urls, "localhost", port, DevServerUrlKind::Localhost);
  return urls;
}

std::optional<std::string> tailnet_dns_name(const std::optional<std::string>& status_text) {
  if (!status_text) return std::nullopt;
  auto doc = json::parse(*status_text);
  if (!doc) return std::nullopt;
  const json::Value* self = doc->find("Self");
  const json::Value* dns = self ? self->find("DNSName") : nullptr;
  if (!dns || !dns->is_string()) return std::nullopt;
  std::string name = dns->as_string();
  while (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty()) return std::nullopt;
  return name;
}

Result<void> set_dev_server(SessionManager& sessions, const Uuid& id, DevServerInfo info) {
  return session::update_session_info(sessions, id, [&](session::SessionState& st) {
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
  auto ex = services->session_loop ? services->session_loop : asio::any_io_executor(asio::system_executor());
  spawn_logged(asio::make_strand(ex), "dev server watch", [services, session_id]() -> asio::awaitable<void> {
    co_await watch_dev_server_urls(*services, session_id);
  });
}

}  // namespace wendro::daemon::session_supervision
