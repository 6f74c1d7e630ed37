/*
 * Runs plugin programs and turns what they print into typed results. call_plugin does the run for
 * the view and time connector calls, which first look up the enabled plugin and the definition
 * that names the program. It reports a finished run as a success even when the exit code is not
 * zero, so its callers must check `exit_code` themselves. The parsing functions work on the output
 * alone and need no registry.
 */
#include "daemon/plugins/calls.hpp"

#include <mutex>

#include <fmt/format.h>

#include "daemon/plugins/logs.hpp"
#include "daemon/plugins/plugin_log_target.hpp"
#include "daemon/plugins/plugin_command.hpp"
#include "protocol/rec/rec.hpp"
#include "util/crypto/random.hpp"
#include "util/json/parser.hpp"
#include "util/platform/process/confinement.hpp"
#include "util/json/writer.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::plugins {

namespace asio = boost::asio;

namespace {

// The 32 bytes become 64 hex digits. If the random source fails there is no token, rather than a
// weaker one.
std::optional<std::string> random_token() {
  std::array<std::uint8_t, 32> bytes{};
  if (!crypto::fill_random(bytes)) return std::nullopt;
  std::string hex;
  for (auto b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

std::string_view trim(std::string_view s) { return text::trim_space(s); }

}  // namespace

// Three outcomes to tell apart: an error, an empty optional (run without rules), or a descriptor
// holding the rules. An unknown plugins root gives the empty optional, not an error.
Result<std::optional<platform::UniqueFd>> plugin_confinement(const PluginRegistry& registry, const InstalledPlugin& plugin) {
  auto root = registry.plugins_root(plugin.run_as_user);
  if (!root) return std::optional<platform::UniqueFd>();
  // Static, so the warning appears once per process and not once per plugin.
  static std::once_flag warned;
  auto ruleset = platform::confinement_hiding(*root, {*root / plugin.record.id});
  if (ruleset && !*ruleset)
    std::call_once(warned, [] {
      plugins_log().warn("this kernel has no Landlock: plugins of one account can read each other's folders");
    });
  return ruleset;
}

std::optional<PluginApiGrantGuard> grant_plugin_api_token(PluginRegistry& registry, const InstalledPlugin& plugin,
                                                          std::map<std::string, std::string>& env) {
  // Each early return comes before add_api_grant, so none of them leaves a grant behind or a
  // variable in `env`.
  if (plugin.record.manifest.accounts.empty()) return std::nullopt;
  auto address = registry.plugin_api_address();
  if (!address) return std::nullopt;
  auto token = random_token();
  if (!token) return std::nullopt;
  registry.add_api_grant({*token, plugin.record.id, plugin.record.manifest.accounts});
  env["WENDRO_PLUGIN_API"] = "http://" + *address;
  env["WENDRO_PLUGIN_API_TOKEN"] = *token;
  // Moving the guard into the result clears the temporary's registry pointer, so the grant is
  // withdrawn once, when the caller's guard goes.
  return PluginApiGrantGuard(registry, *token);
}

asio::awaitable<Result<platform::CapturedOutput>> call_plugin(PluginRegistry& registry, const InstalledPlugin& plugin,
                                                              const std::vector<std::string>& run, const std::string& label,
                                                              const json::Value& request, std::chrono::seconds timeout) {
  auto [program, args] = resolve_plugin_program(plugin.dir, run);
  auto env = registry.plugin_environment(plugin);
  // Held until the run has ended, whatever its outcome.
  const auto grant = grant_plugin_api_token(registry, plugin, env);
  // Must follow the grant, which may add its two variables to `env`.
  auto command = plugin_command(plugin.run_as_user, program, std::move(args), plugin.dir, env);
  if (!command) co_return std::unexpected(command.error());
  // Plugins of one account share its rights: each is kept out of the others' folders.
  auto confinement = plugin_confinement(registry, plugin);
  if (!confinement) co_return failf("{}: {}", label, confinement.error().to_string());
  // The command only borrows the descriptor. `confinement` owns it and lives in this coroutine
  // until the run is over.
  if (*confinement) command->confinement_fd = (*confinement)->get();
  std::string input = json::to_canonical(request);
  auto ran = co_await platform::run_captured(std::move(*command), std::move(input), timeout);
  // No finished run, so there is no captured output; the runner's own message goes to the plugin's
  // log in place of standard error.
  if (!ran) {
    append_plugin_log(registry.logs_dir(), plugin.record.id, label, ran.error().message());
    co_return failf("{}: {}", label, ran.error().message());
  }
  append_plugin_log(registry.logs_dir(), plugin.record.id, label, ran->err);
  co_return std::move(*ran);
}

asio::awaitable<Result<PluginViewReply>> call_plugin_view(PluginRegistry& registry, const std::string& plugin_id,
                                                          const std::string& view_id, const json::Value& request) {
  auto plugin = registry.get_enabled_plugin(plugin_id);
  if (!plugin) co_return std::unexpected(plugin.error());
  // Points into `plugin`, which this coroutine holds for the whole call. If two views had the same
  // id, the last would win.
  const PluginViewDef* view = nullptr;
  for (const auto& v : plugin->record.manifest.views)
    if (v.id == view_id) view = &v;
  if (!view) co_return failf("plugin '{}' has no view '{}'", plugin_id, view_id);
  const std::string label = "view " + view_id;
  auto ran = co_await call_plugin(registry, *plugin, view->run, label, request, kViewTimeout);
  if (!ran) co_return std::unexpected(ran.error());
  // Output is parsed only after exit code 0; what a failing view printed is never read as a reply.
  if (ran->exit_code != 0) co_return fail(platform::command_failure_text(label, *ran));
  co_return parse_view_reply(ran->out);
}

asio::awaitable<Result<json::Value>> call_time_connector(PluginRegistry& registry, const std::string& plugin_id,
                                                         const std::string& connector_id, json::Value request,
                                                         std::chrono::seconds timeout) {
  auto plugin = registry.get_enabled_plugin(plugin_id);
  if (!plugin) co_return std::unexpected(plugin.error());
  const PluginTimeConnectorDef* connector = nullptr;
  for (const auto& c : plugin->record.manifest.time_connectors)
    if (c.id == connector_id) connector = &c;
  if (!connector) co_return failf("plugin '{}' has no time connector '{}'", plugin_id, connector_id);
  // The three identity members are set here whatever the caller sent. Old ones are erased first,
  // because appending alone would leave the same key twice. A request that is not an object goes
  // out unchanged.
  if (request.is_object()) {
    auto& members = request.as_object();
    std::erase_if(members, [](const json::Member& m) { return m.key == "plugin" || m.key == "connector" || m.key == "node_id"; });
    members.push_back({"plugin", json::Value(plugin_id)});
    members.push_back({"connector", json::Value(connector_id)});
    members.push_back({"node_id", json::Value(registry.node_id().to_string())});
  }
  const std::string label = "time connector " + connector_id;
  auto ran = co_await call_plugin(registry, *plugin, connector->run, label, request, timeout);
  if (!ran) co_return std::unexpected(ran.error());
  // Parsed before the exit code is looked at, because a failing connector may print JSON too.
  // Invalid JSON is an error of its own only after exit code 0.
  auto parsed = json::parse(trim(ran->out));
  if (ran->exit_code == 0) {
    if (!parsed) co_return failf("{} printed invalid JSON: {}", label, parsed.error().message);
    co_return std::move(*parsed);
  }
  // A failing connector can give its own reason: exit code 2 with {"error": "no login"} from
  // connector "x" becomes "time connector x: no login". Without such a string the general failure
  // text is used.
  if (parsed && parsed->is_object())
    if (const auto* error = parsed->find("error"); error && error->is_string())
      co_return failf("{}: {}", label, error->as_string());
  co_return fail(platform::command_failure_text(label, *ran));
}

std::vector<PluginBlock> read_plugin_view_blocks(const json::Array& elements) {
  std::vector<PluginBlock> blocks;
  blocks.reserve(elements.size());
  for (const auto& element : elements) {
    // The type is looked up before the full read, so that an element that fails to read can still
    // be named in its error block.
    const auto* type = element.is_object() ? element.find("type") : nullptr;
    const std::string kind = type && type->is_string() ? type->as_string() : std::string("?");
    auto block = rec::read<PluginBlock>(element);
    if (!block) {
      blocks.push_back(PluginBlock{PluginBlock::Error{fmt::format("invalid '{}' block: {}", kind, block.error().message())}});
      continue;
    }
    // A plugin's own error block is shown as the plugin's, never as the host's.
    if (auto* error = std::get_if<PluginBlock::Error>(&block->v)) error->message = "plugin error block: " + error->message;
    blocks.push_back(std::move(*block));
  }
  return blocks;
}

Result<PluginViewReply> parse_view_reply(std::string_view out) {
  auto parsed = json::parse(trim(out));
  if (!parsed) return failf("view did not print a JSON reply: {}", parsed.error().message);
  if (!parsed->is_object()) return fail("view reply must be a JSON object");
  PluginViewReply reply;
  if (const auto* toast = parsed->find("toast"); toast && !toast->is_null()) {
    auto read = rec::read<PluginToast>(*toast);
    if (!read) return failf("invalid toast: {}", read.error().message());
    reply.toast = std::move(*read);
  }
  const auto* view = parsed->find("view");
  // A reply without a view is valid and may carry just a toast, or nothing.
  if (!view || view->is_null()) return reply;
  if (!view->is_object()) return fail("view must be a JSON object");
  // The blocks are taken out of a copy and read one by one, then put back into the document. Read
  // together with the rest, a single bad block could fail the whole view.
  json::Value rest = *view;
  std::vector<PluginBlock> blocks;
  if (const auto* raw = view->find("blocks"); raw && !raw->is_null()) {
    if (!raw->is_array()) return fail("view.blocks must be an array");
    blocks = read_plugin_view_blocks(raw->as_array());
  }
  std::erase_if(rest.as_object(), [](const json::Member& m) { return m.key == "blocks"; });
  auto doc = rec::read<PluginViewDoc>(rest);
  if (!doc) return failf("invalid view: {}", doc.error().message());
  // Any blocks read into `doc` are replaced here, so the list always comes from
  // read_plugin_view_blocks.
  doc->blocks = std::move(blocks);
  reply.view = std::move(*doc);
  return reply;
}

// Unlike parse_view_reply, this drops every problem silently: a command may print plain text, and
// that just means no toast.
std::optional<PluginToast> plugin_toast(std::string_view out) {
  auto parsed = json::parse(trim(out));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto* toast = parsed->find("toast");
  if (!toast) return std::nullopt;
  auto read = rec::read<PluginToast>(*toast);
  if (!read) return std::nullopt;
  return std::move(*read);
}

}  // namespace wendro::daemon::plugins
