/*
 * Answers time tracking requests, each with a list of messages that the registered handler sends
 * back. Requests aimed at one connector are split off first, since they may belong to another
 * node; the others need this node's database. A change is stored first and then announced, and the
 * announced message doubles as the reply. `now` is read once per request and shared by the writes
 * it causes. A failed operation becomes an error reply, not a failed handler.
 */
#include "daemon/time_tracking/handlers/requests.hpp"

#include <fmt/format.h>

#include "daemon/plugins/registry.hpp"
#include "daemon/time_tracking/announce.hpp"
#include "daemon/time_tracking/entries.hpp"
#include "daemon/time_tracking/handlers/connector_requests.hpp"
#include "daemon/time_tracking/handlers/replies.hpp"
#include "daemon/time_tracking/projects.hpp"
#include "daemon/time_tracking/store.hpp"
#include "daemon/time_tracking/toggl/import.hpp"
#include "protocol/client_message/plugins_time_usage.hpp"
#include "protocol/server_message/time_usage.hpp"

namespace wendro::daemon::time_tracking {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;

namespace {

using Replies = std::vector<ServerMessage>;

// An initializer list would copy the message, whereas `push_back` moves it.
Replies one(ServerMessage m) {
  Replies out;
  out.push_back(std::move(m));
  return out;
}

// The connectors the installed plugins offer: for each enabled, live plugin record, its time
// connectors in manifest order, with the nodes the plugin is meant for.
Result<std::vector<TimeConnectorInfo>> available_time_connectors(const TimeServices& services) {
  // A node without a plugin registry offers no connectors: an empty list, not an error.
  if (!services.registry) return std::vector<TimeConnectorInfo>{};
  auto records = services.registry->load_plugin_records();
  if (!records) return std::unexpected(std::move(records.error()));
  std::vector<TimeConnectorInfo> out;
  for (const auto& record : *records) {
    if (!record.enabled || record.removed) continue;
    std::vector<Uuid> nodes;
    // A plugin from a local source is listed for the one node that holds it, whatever its
    // `applies_to` says; for other sources that list is used as it stands.
    if (const auto* local = std::get_if<PluginSource::Local>(&record.source.v)) nodes.push_back(local->node_id);
    else nodes = record.applies_to.nodes;
    for (const auto& c : record.manifest.time_connectors)
      out.push_back(TimeConnectorInfo{.plugin_id = record.id,
                                      .connector_id = c.id,
                                      .name = c.name,
                                      .search = c.search,
                                      .pull = c.pull,
                                      .view = c.view,
                                      .node_ids = nodes});
  }
  return out;
}

// `stored` is taken by value so that it lives in this coroutine's frame while the announcement
// holds a reference to the record. An error becomes the reply and nothing is announced.
template <class T, class Announce>
asio::awaitable<Replies> stored_then(const TimeServices& services, const ClientMessage& request, Result<T> stored, Announce announce) {
  if (!stored) co_return one(time_error_reply(request, stored.error().message()));
  co_return one(co_await announce(services, *stored));
}

}  // namespace

ServerMessage time_error_reply(const ClientMessage& request, std::string message) {
  std::optional<std::string> request_id;
  // For other kinds the id stays empty.
  if (const auto* search = request.get<cm::SearchTimeTasks>()) request_id = search->request_id;
  return ServerMessage::make(sm::TimeError{std::move(message), std::move(request_id)});
}

// The request is owned by this coroutine, so the `r` pointers into it below remain valid across
// the awaits.
asio::awaitable<Replies> handle_time_request(const TimeServices& services, ClientMessage request) {
  switch (request.kind) {
    case ClientMessageKind::SyncTimeConnector:
    case ClientMessageKind::SearchTimeTasks:
    // Handled ahead of the database check and the clock read, because the routing does its own
    // checks. The request is moved away here, and nothing after this reads it.
    case ClientMessageKind::ListTimeSyncLog: co_return co_await route_connector_request(services, std::move(request));
    default: break;
  }
  if (!services.db) co_return one(time_error_reply(request, "no database on this node"));
  db::Database& db = *services.db;
  const Timestamp now = Timestamp::now();

  if (const auto* r = request.get<cm::ListTimeData>()) {
    auto data = list_time_data(db, r->from, r->to);
    if (!data) co_return one(time_error_reply(request, data.error().message()));
    co_return one(ServerMessage::make(
        sm::TimeData{r->from, r->to, std::move(data->projects), std::move(data->entries), std::move(data->syncs)}));
  }
  if (const auto* r = request.get<cm::SaveTimeProject>()) {
    auto saved = save_project(db, r->project, now);
    co_return co_await stored_then(services, request, std::move(saved), announce_project);
  }
  if (const auto* r = request.get<cm::RemoveTimeProject>()) {
    auto removed = remove_project(db, r->id, now);
    co_return co_await stored_then(services, request, std::move(removed), announce_project);
  }
  if (const auto* r = request.get<cm::SaveTimeEntry>()) {
    auto saved = save_entry(db, r->entry, now);
    co_return co_await stored_then(services, request, std::move(saved), announce_entry);
  }
  if (const auto* r = request.get<cm::RemoveTimeEntry>()) {
    auto removed = remove_entry(db, r->id, now);
    // A removal goes out through the same announcement as a save: the record carries `removed`
    // set, and receivers learn of the removal from that flag.
    co_return co_await stored_then(services, request, std::move(removed), announce_entry);
  }
  if (const auto* r = request.get<cm::StartTimer>()) {
    auto written = start_timer(db, TimerStart{r->description, r->project_id, r->tags, r->owner, r->links}, now);
    if (!written) co_return one(time_error_reply(request, written.error().message()));
    Replies out;
    // The stopped timers come before the new one in `written`, and each announcement is awaited
    // before the next, so the stops go out ahead of the start. With two timers stopped, the reply
    // holds three messages.
    for (const auto& e : *written) out.push_back(co_await announce_entry(services, e));
    co_return out;
  }
  if (const auto* r = request.get<cm::StopTimer>()) {
    auto stopped = stop_timer(db, r->id, now);
    co_return co_await stored_then(services, request, std::move(stopped), announce_entry);
  }
  if (request.kind == ClientMessageKind::ListTimeConnectors) {
    // The reply holds two lists that are not matched against each other: the stored settings, and
    // the connectors that plugins offer. A connector can be in one and not in the other.
    auto configs = store::all_connectors(db);
    // The read's own message, not the causes below it.
    if (!configs) {
      const auto chain = configs.error().chain();
      // `front()` on an empty chain would be undefined, so in that case the text ends after the
      // prefix.
      co_return one(time_error_reply(request, "failed to read connector settings: " + (chain.empty() ? std::string() : chain.front())));
    }
    auto available = available_time_connectors(services);
    if (!available) co_return one(time_error_reply(request, fmt::format("failed to read plugins: {}", available.error().to_string())));
    co_return one(ServerMessage::make(sm::TimeConnectors{std::move(*configs), std::move(*available)}));
  }
  if (const auto* r = request.get<cm::SaveTimeConnector>()) {
    auto saved = save_connector(db, r->config, now);
    co_return co_await stored_then(services, request, std::move(saved), announce_connector);
  }
  if (const auto* r = request.get<cm::ImportToggl>()) {
    auto imported = co_await toggl::import_toggl(services, *r, now);
    if (!imported) co_return one(time_error_reply(request, imported.error().message()));
    co_return one(ServerMessage::make(*imported));
  }
  // Reached when the kind has no branch above.
  co_return one(time_error_reply(request, "not a time tracking request"));
}

// Each handler captures the shared pointer by value, so the table keeps the services alive. A new
// kind needs both an entry in this list and a branch in `handle_time_request`; with the entry
// alone it would get the "not a time tracking request" reply.
void add_time_handlers(server::HandlerTable& table, std::shared_ptr<const TimeServices> services) {
  for (auto kind : {ClientMessageKind::ListTimeData, ClientMessageKind::SaveTimeProject, ClientMessageKind::RemoveTimeProject,
                    ClientMessageKind::SaveTimeEntry, ClientMessageKind::RemoveTimeEntry, ClientMessageKind::StartTimer,
                    ClientMessageKind::StopTimer, ClientMessageKind::ListTimeConnectors, ClientMessageKind::SaveTimeConnector,
                    ClientMessageKind::SyncTimeConnector, ClientMessageKind::SearchTimeTasks, ClientMessageKind::ListTimeSyncLog,
                    ClientMessageKind::ImportToggl})
    table.add(kind, [services](server::RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
      // The replies are collected in full before the send, so a client sees none of them until the
      // whole request is done.
      Replies replies = co_await handle_time_request(*services, std::move(request));
      co_return server::handler_detail::send(ctx, replies);
    });
}

}  // namespace wendro::daemon::time_tracking
