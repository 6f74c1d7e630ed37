/*
 * Answers the plugin messages of clients and peers, which fall into two groups. Node-bound ones
 * inspect, run or report on plugins at one node and are forwarded when the request names another.
 * The rest list, save or remove plugin records in this node's database. The registered handler
 * sends a client's request through handle_plugin_request and a peer's through
 * handle_forwarded_plugin_request, and both end in handle_node_plugin_request for work done here.
 * Failures on these paths become error replies rather than failed results.
 */
#include "daemon/plugins/handlers/requests.hpp"

#include <fmt/format.h>

#include "daemon/db/general/record_tables.hpp"
#include "daemon/plugins/calls.hpp"
#include "daemon/plugins/logs.hpp"
#include "daemon/plugins/manifest_file.hpp"
#include "daemon/plugins/source.hpp"
#include "daemon/server/dispatch/forward/forward.hpp"
#include "daemon/small_operations/plugin_checks.hpp"
#include "protocol/client_message/plugins_time_usage.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/plugins.hpp"
#include "util/json/writer.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/text/ascii.hpp"
#include "util/text/utf8.hpp"
#include "util/version.hpp"

namespace wendro::daemon::plugins {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;
namespace fs = std::filesystem;

namespace {

ServerMessage error_reply(const ClientMessage& request, std::string message) { return plugin_message_reply(request, std::move(message)); }

json::Value text_map(const std::map<std::string, std::string>& map) {
  json::Object members;
  for (const auto& [key, value] : map) members.push_back({key, json::Value(value)});
  return json::Value(std::move(members));
}

json::Value sorted(std::vector<json::Member> members) {
  json::Value v{json::Object(std::move(members))};
  json::normalise(v);
  return v;
}

// Covers the same six messages as node_bound. One added only there would have its node id ignored
// when the target is chosen.
std::optional<Uuid> named_node(const ClientMessage& request) {
  if (const auto* r = request.get<cm::InspectPlugin>()) return r->node_id;
  if (const auto* r = request.get<cm::GetPluginStatus>()) return r->node_id;
  if (const auto* r = request.get<cm::GetPluginLog>()) return r->node_id;
  if (const auto* r = request.get<cm::RenderPluginView>()) return r->node_id;
  if (const auto* r = request.get<cm::PluginViewAction>()) return r->node_id;
  if (const auto* r = request.get<cm::RunPluginCommand>()) return r->node_id;
  return std::nullopt;
}

// Decides between the two groups: true leads to the node that the request names, false to
// record_request on this node.
bool node_bound(ClientMessageKind kind) {
  switch (kind) {
    case ClientMessageKind::InspectPlugin:
    case ClientMessageKind::GetPluginStatus:
    case ClientMessageKind::GetPluginLog:
    case ClientMessageKind::RenderPluginView:
    case ClientMessageKind::PluginViewAction:
    case ClientMessageKind::RunPluginCommand:
      return true;
    default:
      return false;
  }
}

asio::awaitable<ServerMessage> inspect_plugin_source(PluginRegistry& registry, const ClientMessage& request, const cm::InspectPlugin& r) {
  // Stays empty for a local source; only a git source has a commit to report.
  std::optional<std::string> commit;
  PluginManifest manifest;
  if (const auto* local = std::get_if<PluginSource::Local>(&r.source.v)) {
    // A path means something only on the node that holds the folder, so another node's path is
    // refused even if the same path exists here.
    if (local->node_id != registry.node_id()) co_return error_reply(request, "a local plugin source is read on its own node");
    if (!small_operations::is_absolute_any_platform(local->path))
      co_return error_reply(request, "a local plugin path must be absolute");
    auto read = read_plugin_manifest(local->path);
    if (!read) co_return error_reply(request, read.error().message());
    manifest = std::move(*read);
  } else {
    const auto& git = std::get<PluginSource::Git>(r.source.v);
    // The git source is inspected as the default session user, under that user's plugins folder.
    const auto account = registry.default_session_user();
    auto root = registry.plugins_root(account);
    if (!root) co_return error_reply(request, root.error().message());
    auto found = co_await inspect_git_source(account, *root, git.url, r.git_ref);
    if (!found) co_return error_reply(request, found.error().message());
    commit = std::move(found->first);
    manifest = std::move(found->second);
  }
  // Applies to both kinds of source. The message dereferences `min_wendro`, so version_satisfies
  // must accept a manifest that sets no minimum.
  if (!version_satisfies(manifest.min_wendro, kVersion))
    co_return error_reply(request,
                          fmt::format("plugin needs Wendro {} or newer (this node runs {})", *manifest.min_wendro, kVersion));
  // Computed before the reply moves `manifest` away; hashing later would see an emptied object.
  std::string hash = small_operations::plugin_manifest_hash(manifest);
  co_return ServerMessage::make(sm::PluginInspected{registry.node_id().to_string(), r.source, std::move(commit),
                                                    std::move(manifest), std::move(hash)});
}

// The session a "session" command runs in: the client program's "internal plugin-exec" with
// the plugin environment and the request, then the command's own run list.
PluginSessionLaunch build_plugin_session_launch(const PluginRegistry& registry, const InstalledPlugin& plugin,
                                   const PluginCommandDef& command, const std::optional<std::string>& folder,
                                   const json::Value& request) {
  auto env = registry.plugin_environment(plugin);
  env["WENDRO_PLUGIN_REQUEST"] = json::to_canonical(request);
  // The finished list reads: internal plugin-exec --env A=1 --env B=2 -- program arg1 arg2. The
  // request travels as one of the variables, since a session's standard input is not used to carry
  // it here.
  std::vector<std::string> args{"internal", "plugin-exec"};
  for (const auto& [name, value] : env) {
    args.emplace_back("--env");
    args.push_back(name + "=" + value);
  }
  // Marks where the command's own words begin, so that an argument of it starting with "-" is not
  // taken for an option of plugin-exec.
  args.emplace_back("--");
  auto [program, rest] = resolve_plugin_program(plugin.dir, command.run);
  args.push_back(std::move(program));
  args.insert(args.end(), rest.begin(), rest.end());
  // If the client program is not found, its bare name is used instead of failing the command.
  auto client = platform::find_cli_exe();
  return PluginSessionLaunch{client ? client->string() : std::string("wendro"), std::move(args),
                             folder.value_or(plugin.dir.string()), plugin.run_as_user, command.title};
}

asio::awaitable<ServerMessage> run_command(PluginRegistry& registry, const ClientMessage& request,
                                           const cm::RunPluginCommand& r) {
  auto plugin = registry.get_enabled_plugin(r.plugin_id);
  if (!plugin) co_return error_reply(request, plugin.error().message());
  // Points into `plugin`, which stays in this coroutine until the reply is made. With a repeated
  // id the last command would win.
  const PluginCommandDef* command = nullptr;
  for (const auto& c : plugin->record.manifest.commands)
    if (c.id == r.command_id) command = &c;
  if (!command) co_return error_reply(request, fmt::format("plugin '{}' has no command '{}'", r.plugin_id, r.command_id));
  const json::Value object = sorted({{"command", json::Value(r.command_id)},
                                     {"node_id", json::Value(registry.node_id().to_string())},
                                     {"plugin", json::Value(r.plugin_id)},
                                     {"target", rec::to_value(r.target)},
                                     {"type", json::Value("command")}});
  const std::string node = registry.node_id().to_string();
  // A session command is not run here. The reply carries the launch for the receiver to start,
  // with no exit code and an empty output.
  if (command->mode == PluginCommandMode::Session) {
    co_return ServerMessage::make(sm::PluginCommandFinished{node, r.plugin_id, r.command_id, std::nullopt, "", std::nullopt,
                                                            build_plugin_session_launch(registry, *plugin, *command, r.target.dir, object)});
  }
  const std::string label = "command " + r.command_id;
  auto ran = co_await call_plugin(registry, *plugin, command->run, label, object, kCommandTimeout);
  if (!ran) co_return error_reply(request, ran.error().message());
  std::string out;
  // The program may print any bytes; they are made valid UTF-8 before the toast is read and the
  // text goes into a reply.
  text::append_lossy_utf8(out, ran->out, false);
  // Must come before `out` is moved into `output` below.
  auto toast = plugin_toast(out);
  std::string output;
  // Whatever the command printed is shown as it is, even after a failure: exit code 3 with "disk
  // full" shows "disk full". Only a failure with blank output gets the general failure text. Both
  // cases are a finished command with its exit code, not an error reply.
  if (ran->exit_code == 0 || !text::trim_space(out).empty()) output = std::move(out);
  else output = platform::command_failure_text(label, *ran);
  co_return ServerMessage::make(sm::PluginCommandFinished{node, r.plugin_id, r.command_id, ran->exit_code,
                                                          cap_command_output(std::move(output)), std::move(toast), std::nullopt});
}

// Works on this node's database alone. Removed plugins stay there as rows marked `removed`, so
// every branch has to tell such a row from a live one.
asio::awaitable<ServerMessage> record_request(const PluginServices& services, const ClientMessage& request) {
  auto& registry = *services.registry;
  if (!registry.db()) co_return error_reply(request, "no database on this node");
  auto& db = *registry.db();
  if (request.kind == ClientMessageKind::ListPlugins) {
    auto rows = db::load_plugins(db);
    if (!rows) co_return plugin_failure_reply(request, "list plugins", rows.error().message());
    std::vector<PluginRecord> live;
    for (const auto& row : *rows) {
      auto record = rec::read<PluginRecord>(row);
      // One unreadable row fails the whole list, so a client never takes a partial list for the
      // full one.
      if (!record) co_return error_reply(request, "failed to list plugins: invalid plugin record JSON");
      if (!record->removed) live.push_back(std::move(*record));
    }
    co_return ServerMessage::make(sm::Plugins{std::move(live)});
  }
  // Three outcomes: an error, an empty optional when there is no row, or the record. The record
  // may be a removed one, so callers must check `removed` as well.
  auto stored_record = [&](const std::string& id) -> Result<std::optional<PluginRecord>> {
    auto row = db::load_plugin(db, id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<PluginRecord>();
    auto record = rec::read<PluginRecord>(**row);
    if (!record) return fail("invalid plugin record JSON");
    return std::optional<PluginRecord>(std::move(*record));
  };
  // The order matters: the row is written first, and only then are peers told and the reconciler
  // woken. A failed write returns before either, so no peer hears of a record that this node did
  // not store.
  auto store = [&](const PluginRecord& record, std::string_view action) -> Result<void> {
    if (auto ok = db::upsert_plugin(db, rec::to_value(record)); !ok)
      return failf("failed to {}: {}", action, ok.error().message());
    // The gossip callback may be unset; the record is then just stored here.
    if (registry.gossip_record) registry.gossip_record(record);
    registry.wake_plugin_reconciler();
    return {};
  };
  if (const auto* save = request.get<cm::SavePlugin>()) {
    // Checked before the database is touched, so a bad record changes nothing.
    if (auto bad = small_operations::validate_plugin_record(save->plugin, kVersion)) co_return error_reply(request, *bad);
    auto existing = stored_record(save->plugin.id);
    if (!existing) co_return plugin_failure_reply(request, "read the existing plugin", existing.error().message());
    PluginRecord record = save->plugin;
    const Timestamp now = Timestamp::now();
    // Both times are set here and the client's values are ignored. Saving over a live plugin keeps
    // its creation time; saving over a removed one counts as a new install and starts again at
    // `now`.
    record.created_at = *existing && !(*existing)->removed ? (*existing)->created_at : now;
    record.updated_at = now;
    // Saving is also what brings a removed plugin back, so the mark is cleared whatever the client
    // sent.
    record.removed = false;
    if (auto ok = store(record, "save plugin"); !ok) co_return error_reply(request, ok.error().message());
    co_return ServerMessage::make(sm::PluginSaved{std::move(record)});
  }
  if (const auto* remove = request.get<cm::RemovePlugin>()) {
    auto existing = stored_record(remove->id);
    if (!existing) co_return plugin_failure_reply(request, "read the plugin", existing.error().message());
    // Removing twice is an error: the second time the row is there but already marked.
    if (!*existing || (*existing)->removed) co_return error_reply(request, fmt::format("plugin '{}' is not installed", remove->id));
    // The full record is kept and only marked, then stored and gossiped like any other change, so
    // that peers learn of the removal. Deleting the row would leave nothing to send them.
    PluginRecord record = **existing;
    record.enabled = false;
    record.removed = true;
    record.updated_at = Timestamp::now();
    if (auto ok = store(record, "remove plugin"); !ok) co_return error_reply(request, ok.error().message());
    co_return ServerMessage::make(sm::PluginRemoved{remove->id});
  }
  co_return error_reply(request, "not a plugin list request");
}

}  // namespace

ServerMessage plugin_failure_reply(const ClientMessage& request, std::string_view action, std::string_view error) {
  return plugin_message_reply(request, fmt::format("failed to {}: {}", action, error));
}

ServerMessage plugin_message_reply(const ClientMessage& request, std::string message) {
  return small_operations::plugin_error_reply(request, std::move(message));
}

// Counts UTF-8 units, not bytes, and cuts only between them, so no character is split. With a
// limit of 3, "abcd" becomes "abc" plus the marker line, while "abc" is returned whole: the loop
// ends before the limit is tested again. The marker comes on top of the limit.
std::string cap_command_output(std::string text) {
  std::size_t chars = 0, at = 0;
  while (at < text.size()) {
    if (chars == kCommandOutputChars) {
      text.resize(at);
      return text + "\n[output truncated]";
    }
    // At least one byte per step, so that the loop ends even if a unit of size 0 is reported.
    at += std::max<std::size_t>(1, text::next_utf8_unit(std::string_view(text).substr(at)).size);
    ++chars;
  }
  return text;
}

// Does the work on this node without looking at where the request was meant to go; callers settle
// that first. The node id is put into the replies so that a client can tell which node answered.
asio::awaitable<ServerMessage> handle_node_plugin_request(PluginRegistry& registry, const ClientMessage& request) {
  const std::string node = registry.node_id().to_string();
  if (const auto* r = request.get<cm::InspectPlugin>()) co_return co_await inspect_plugin_source(registry, request, *r);
  if (request.kind == ClientMessageKind::GetPluginStatus)
    co_return ServerMessage::make(sm::PluginStatus{node, registry.list_plugin_statuses()});
  if (const auto* r = request.get<cm::GetPluginLog>()) {
    auto text = read_plugin_log(registry.logs_dir(), r->plugin_id);
    if (!text) co_return error_reply(request, text.error().message());
    co_return ServerMessage::make(sm::PluginLog{node, r->plugin_id, std::move(*text)});
  }
  if (const auto* r = request.get<cm::RenderPluginView>()) {
    // Render and action requests go to the same view program, which tells them apart by "type". A
    // render carries "params", an action carries its name and "values".
    const json::Value object = sorted({{"node_id", json::Value(node)},
                                       {"params", text_map(r->params)},
                                       {"plugin", json::Value(r->plugin_id)},
                                       {"type", json::Value("render")},
                                       {"view", json::Value(r->view_id)}});
    auto reply = co_await call_plugin_view(registry, r->plugin_id, r->view_id, object);
    if (!reply) co_return error_reply(request, reply.error().message());
    co_return ServerMessage::make(sm::PluginViewRendered{node, r->plugin_id, r->view_id, std::move(*reply)});
  }
  if (const auto* r = request.get<cm::PluginViewAction>()) {
    const json::Value object = sorted({{"action", json::Value(r->action)},
                                       {"node_id", json::Value(node)},
                                       {"plugin", json::Value(r->plugin_id)},
                                       {"type", json::Value("action")},
                                       {"values", text_map(r->values)},
                                       {"view", json::Value(r->view_id)}});
    // An action is answered like a render, with whatever view or toast the program printed, so a
    // client handles both replies in one way.
    auto reply = co_await call_plugin_view(registry, r->plugin_id, r->view_id, object);
    if (!reply) co_return error_reply(request, reply.error().message());
    co_return ServerMessage::make(sm::PluginViewRendered{node, r->plugin_id, r->view_id, std::move(*reply)});
  }
  if (const auto* r = request.get<cm::RunPluginCommand>()) co_return co_await run_command(registry, request, *r);
  co_return error_reply(request, "not a node plugin request");
}

asio::awaitable<ServerMessage> handle_plugin_request(const PluginServices& services, ClientMessage request) {
  if (!services.registry) co_return error_reply(request, "plugins are not started on this node");
  // Record requests are settled here, before any target is worked out, and so are never forwarded.
  if (!node_bound(request.kind)) co_return co_await record_request(services, request);
  const std::optional<Uuid> here =
      services.cluster ? services.cluster->local_node() : std::optional<Uuid>(services.registry->node_id());
  const auto target = server::local_node_id_for_target(services.cluster ? here : std::nullopt, named_node(request));
  // Without a cluster no local node id is passed above, and a request that is not for elsewhere
  // runs here directly.
  if (!target.elsewhere) co_return co_await handle_node_plugin_request(*services.registry, request);
  // Holds `request` by reference, which is why the forward below is not given the request by move.
  // Both live in this coroutine until the forward has ended.
  auto refusal = [&request](std::string message) { return error_reply(request, std::move(message)); };
  co_return co_await server::forward_request_to_node_with_timeout(services.cluster.get(), *target.elsewhere, request,
                                                                  kPluginForwardTimeout, server::kNotInCluster, refusal);
}

// Never forwards, whatever node the request names, so a message cannot travel in circles between
// peers.
asio::awaitable<ServerMessage> handle_forwarded_plugin_request(const PluginServices& services, ClientMessage request) {
  if (!services.registry) co_return error_reply(request, "plugins are not started on this node");
  if (node_bound(request.kind)) co_return co_await handle_node_plugin_request(*services.registry, request);
  // The records replicate by themselves; a peer never reads or changes them through this node.
  co_return error_reply(request, "plugin list requests are not forwarded");
}

// Registers one handler for all nine kinds. The coroutine reads `services` through its closure, so
// the handler stored in the table must outlive every call still running.
void add_plugin_handlers(server::HandlerTable& table, std::shared_ptr<const PluginServices> services) {
  for (auto kind : {ClientMessageKind::ListPlugins, ClientMessageKind::InspectPlugin, ClientMessageKind::SavePlugin,
                    ClientMessageKind::RemovePlugin, ClientMessageKind::GetPluginStatus, ClientMessageKind::GetPluginLog,
                    ClientMessageKind::RenderPluginView, ClientMessageKind::PluginViewAction,
                    ClientMessageKind::RunPluginCommand})
    table.add(kind, [services](server::RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
      std::optional<ServerMessage> reply;
      // A peer's request takes the path that neither forwards again nor touches the plugin
      // records.
      if (ctx.forwarded_from)
        reply = co_await handle_forwarded_plugin_request(*services, std::move(request));
      else
        reply = co_await handle_plugin_request(*services, std::move(request));
      co_return server::handler_detail::send(ctx, *reply);
    });
}

}  // namespace wendro::daemon::plugins
