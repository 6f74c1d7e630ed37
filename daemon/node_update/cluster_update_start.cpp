// Cluster updates: the start of a run, the signed manifest fetched before the run is driven.
#include "daemon/node_update/self_update.hpp"

#include "daemon/core/spawn_logged.hpp"
#include "util/log/log.hpp"
#include "util/run_blocking.hpp"
#include "util/update/remote_update.hpp"

namespace wendro::daemon::node_update {
namespace asio = boost::asio;
namespace {

void ack(const NodeUpdateServices& s, std::optional<std::string> node_id, bool ok, std::string message) {
  s.state->acks.send(server_message::DaemonUpdateAck{std::move(node_id), ok, std::move(message)});
}

asio::awaitable<void> run_cluster_update(std::shared_ptr<const NodeUpdateServices> s, std::optional<std::string> url,
                                         std::optional<std::string> token, bool refresh,
                                         std::optional<std::vector<std::string>> node_ids) {
  auto source = resolve_update_source(*s, url, token);
  if (!source) {
    ack(*s, std::nullopt, false, source.error().to_string());
    co_return;
  }
  auto fetched = co_await run_blocking(*s->blocking, [&]() -> Result<update::VerifiedManifest> {
    auto client = update::update_http_client(source->second ? std::optional<std::string_view>(*source->second) : std::nullopt);
    if (!client) return std::unexpected(std::move(client.error()).context("build http client failed"));
    auto m = update::fetch_remote_manifest(*client, source->first);
    if (!m) return std::unexpected(std::move(m.error()).context("manifest fetch failed"));
    return m;
  });
  if (!fetched) {
    ack(*s, std::nullopt, false, fetched.error().to_string());
    co_return;
  }
  co_await drive_cluster_update(s, source->first, source->second, refresh, *fetched, std::move(node_ids));
}

}  // namespace

void start_cluster_update(std::shared_ptr<const NodeUpdateServices> s, std::optional<std::string> url,
                          std::optional<std::string> token, bool refresh, std::optional<std::vector<std::string>> node_ids) {
  spawn_logged(s->tasks, "cluster update", run_cluster_update(s, std::move(url), std::move(token), refresh, std::move(node_ids)));
}

}  // namespace wendro::daemon::node_update
