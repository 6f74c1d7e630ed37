#include "client/commands/plugins/commands.hpp"

#include <filesystem>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/commands/cluster/member_commands.hpp"
#include "protocol/client_message/plugins_time_usage.hpp"
#include "protocol/rec/enum_name.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/plugins.hpp"
#include "util/json/writer.hpp"

namespace wendro::client {

namespace sm = server_message;
namespace cm = client_message;

namespace {

std::string sub_of(const cli::Matches& c) { return c.path.size() > 1 ? c.path[1] : ""; }

std::optional<Uuid> uuid_arg(const cli::Matches& c, std::string_view id) {
  auto text = c.one(id);
  if (!text) return std::nullopt;
  auto parsed = Uuid::parse(*text);
  return parsed ? std::optional<Uuid>(*parsed) : std::nullopt;
}

bool is_plugin_reply(const ServerMessage& m) {
  switch (m.kind) {
    case ServerMessageKind::Plugins:
    case ServerMessageKind::PluginInspected:
    case ServerMessageKind::PluginSaved:
    case ServerMessageKind::PluginRemoved:
    case ServerMessageKind::PluginStatus:
    case ServerMessageKind::PluginLog:
    case ServerMessageKind::PluginViewRendered:
    case ServerMessageKind::PluginCommandFinished:
    case ServerMessageKind::PluginError:
    case ServerMessageKind::Error:
      return true;
    default:
      return false;
  }
}

Task<Result<ServerMessage>> ask(DaemonConnection& conn, const Console& console, ClientMessage request) {
  if (auto sent = co_await conn.send(std::move(request)); !sent) co_return std::unexpected(std::move(sent.error()));
  auto reply = co_await conn.recv_response(is_plugin_reply, console);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (const auto* e = reply->get<sm::Error>()) co_return fail("error: " + e->message);
  if (const auto* e = reply->get<sm::PluginError>()) co_return fail(e->message);
  co_return std::move(*reply);
}

Task<Result<std::vector<PluginRecord>>> list(DaemonConnection& conn, const Console& console) {
  ClientMessage request = ClientMessage::of(ClientMessageKind::ListPlugins);
  auto reply = co_await ask(conn, console, std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return reply->get<sm::Plugins>()->plugins;
}

Task<Result<PluginRecord>> find_record(DaemonConnection& conn, const Console& console, const std::string& id) {
  auto records = co_await list(conn, console);
  if (!records) co_return std::unexpected(std::move(records.error()));
  for (auto& record : *records)
    if (record.id == id) co_return std::move(record);
  co_return failf("plugin '{}' is not installed", id);
}

// The connected node's id, as its plugin status names it.
Task<Result<Uuid>> connected_node(DaemonConnection& conn, const Console& console) {
  ClientMessage request = ClientMessage::make(cm::GetPluginStatus{});
  auto reply = co_await ask(conn, console, std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto id = Uuid::parse(reply->get<sm::PluginStatus>()->node_id);
  if (!id) co_return fail("the node did not name itself");
  co_return *id;
}

std::string contributions_text(const sm::PluginInspected& shown) {
  const auto& m = shown.manifest;
  std::string out = fmt::format("Plugin {} ({}) {}\n", m.id, m.name, m.version);
  if (shown.commit) out += fmt::format("  Commit: {}\n", *shown.commit);
  out += fmt::format("  Manifest: {}\n", shown.manifest_hash);
  auto line = [&](std::string_view what, const std::vector<std::string>& items) {
    if (!items.empty()) out += fmt::format("  {}: {}\n", what, fmt::join(items, ", "));
  };
  std::vector<std::string> views, hooks, commands, connectors, accounts;
  for (const auto& v : m.views) views.push_back(v.id);
  for (const auto& h : m.hooks) hooks.push_back(std::string(rec::enum_name(h.event)) + " -> " + fmt::format("{}", fmt::join(h.run, " ")));
  for (const auto& c : m.commands) commands.push_back(c.id);
  for (const auto& t : m.time_connectors) connectors.push_back(t.id);
  for (auto a : m.accounts) accounts.push_back(std::string(rec::enum_name(a)));
  line("Views", views);
  line("Hooks", hooks);
  if (m.mcp) out += fmt::format("  MCP server: {}\n", fmt::join(m.mcp->run, " "));
  line("Commands", commands);
  line("Time connectors", connectors);
  line("Account kinds", accounts);
  return out;
}

Task<Result<sm::PluginInspected>> inspect(DaemonConnection& conn, const Console& console, PluginSource source,
                                          std::optional<std::string> ref) {
  ClientMessage request = ClientMessage::make(cm::InspectPlugin{std::move(source), std::move(ref), std::nullopt});
  auto reply = co_await ask(conn, console, std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return *reply->get<sm::PluginInspected>();
}

// The approval: the contributions shown, then --yes or an answer on the terminal.
Result<void> approve(const cli::Matches& c, const Console& console, const sm::PluginInspected& shown) {
  console.print(contributions_text(shown));
  if (c.flag("yes")) return {};
  return confirm_on_terminal(console, "Plugin programs run on every targeted node as its session account.",
                             "Approve this manifest? [y/N] ", read_stdin_line);
}

Task<Result<void>> save(DaemonConnection& conn, const Console& console, PluginRecord record, std::string_view done) {
  ClientMessage request = ClientMessage::make(cm::SavePlugin{std::move(record)});
  auto reply = co_await ask(conn, console, std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const auto& saved = reply->get<sm::PluginSaved>()->plugin;
  console.print(fmt::format("Plugin {} {}{}.\n", saved.id, done, saved.commit ? " at " + saved.commit->substr(0, 12) : ""));
  co_return Result<void>{};
}

std::string source_text(const PluginSource& s) {
  if (const auto* git = std::get_if<PluginSource::Git>(&s.v)) return git->url;
  return std::get<PluginSource::Local>(s.v).path;
}

}  // namespace

bool is_plugin_command(const cli::Matches& c) { return c.is({"plugin"}); }

PluginSource plugin_source_of(std::string_view text, const Uuid& connected_node) {
  const auto colon = text.find(':');
  const bool scp_form = text.find("://") == std::string_view::npos && colon != std::string_view::npos && colon > 0 &&
                        text.substr(0, colon).find('/') == std::string_view::npos && !text.starts_with('/');
  if (text.find("://") != std::string_view::npos || scp_form) return PluginSource{PluginSource::Git{std::string(text)}};
  return PluginSource{PluginSource::Local{std::filesystem::absolute(std::string(text)).lexically_normal().string(), connected_node}};
}

Task<Result<void>> run_plugin_command(const cli::Matches& c, DaemonConnection& conn, const Console& console) {
  const std::string sub = sub_of(c);
  const auto node = uuid_arg(c, "node");
  if (sub == "ls") {
    auto records = co_await list(conn, console);
    if (!records) co_return std::unexpected(std::move(records.error()));
    if (records->empty()) {
      console.print("No plugins installed.\n");
      co_return Result<void>{};
    }
    std::string out = fmt::format("{:<24} {:<12} {:<9} {}\n", "ID", "VERSION", "STATE", "SOURCE");
    for (const auto& r : *records)
      out += fmt::format("{:<24} {:<12} {:<9} {}\n", r.id, r.manifest.version, r.enabled ? "enabled" : "disabled",
                         source_text(r.source));
    console.print(out);
    co_return Result<void>{};
  }
  if (sub == "inspect" || sub == "install") {
    auto here = co_await connected_node(conn, console);
    if (!here) co_return std::unexpected(std::move(here.error()));
    const PluginSource source = plugin_source_of(c.one("source").value_or(""), *here);
    auto shown = co_await inspect(conn, console, source, c.one("git_ref"));
    if (!shown) co_return std::unexpected(std::move(shown.error()));
    if (sub == "inspect") {
      console.print(contributions_text(*shown));
      co_return Result<void>{};
    }
    if (auto ok = approve(c, console, *shown); !ok) co_return std::unexpected(std::move(ok.error()));
    PluginRecord record{.id = shown->manifest.id,
                        .source = shown->source,
                        .commit = shown->commit,
                        .manifest = shown->manifest,
                        .manifest_hash = shown->manifest_hash,
                        .enabled = true};
    for (const auto& text : c.many("on"))
      if (auto id = Uuid::parse(text)) record.applies_to.nodes.push_back(*id);
    if (auto run_as = c.one("run_as")) record.run_as_users["*"] = *run_as;
    co_return co_await save(conn, console, std::move(record), "installed");
  }
  const std::string id = c.one("id").value_or("");
  if (sub == "update") {
    auto record = co_await find_record(conn, console, id);
    if (!record) co_return std::unexpected(std::move(record.error()));
    auto shown = co_await inspect(conn, console, record->source, c.one("git_ref"));
    if (!shown) co_return std::unexpected(std::move(shown.error()));
    if (shown->manifest.id != record->id) co_return failf("the source now holds plugin '{}', not '{}'", shown->manifest.id, id);
    if (auto ok = approve(c, console, *shown); !ok) co_return std::unexpected(std::move(ok.error()));
    record->commit = shown->commit;
    record->manifest = shown->manifest;
    record->manifest_hash = shown->manifest_hash;
    co_return co_await save(conn, console, std::move(*record), "updated");
  }
  if (sub == "enable" || sub == "disable") {
    auto record = co_await find_record(conn, console, id);
    if (!record) co_return std::unexpected(std::move(record.error()));
    record->enabled = sub == "enable";
    const std::string_view done = record->enabled ? "enabled" : "disabled";
    co_return co_await save(conn, console, std::move(*record), done);
  }
  if (sub == "rm") {
    ClientMessage request = ClientMessage::make(cm::RemovePlugin{id});
    auto reply = co_await ask(conn, console, std::move(request));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    console.print(fmt::format("Plugin {} removed.\n", id));
    co_return Result<void>{};
  }
  if (sub == "status") {
    ClientMessage request = ClientMessage::make(cm::GetPluginStatus{node});
    auto reply = co_await ask(conn, console, std::move(request));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    const auto& items = reply->get<sm::PluginStatus>()->items;
    std::string out = fmt::format("{:<24} {:<13} {:<12} {:>5} {:>8} {:>7}  {}\n", "ID", "STATE", "COMMIT", "HOOKS", "FAILURES",
                                  "DROPPED", "ERROR");
    for (const auto& s : items)
      out += fmt::format("{:<24} {:<13} {:<12} {:>5} {:>8} {:>7}  {}\n", s.plugin_id, rec::enum_name(s.state),
                         s.commit ? s.commit->substr(0, 12) : "-", s.hook_runs, s.hook_failures, s.hook_dropped,
                         s.error.value_or(""));
    console.print(items.empty() ? std::string("No plugins on this node.\n") : out);
    co_return Result<void>{};
  }
  if (sub == "logs") {
    ClientMessage request = ClientMessage::make(cm::GetPluginLog{id, node});
    auto reply = co_await ask(conn, console, std::move(request));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    console.print(reply->get<sm::PluginLog>()->text);
    co_return Result<void>{};
  }
  if (sub == "view") {
    std::map<std::string, std::string> params;
    for (const auto& pair : c.many("params")) {
      const auto eq = pair.find('=');
      params[pair.substr(0, eq)] = pair.substr(eq + 1);
    }
    ClientMessage request = ClientMessage::make(cm::RenderPluginView{id, c.one("view").value_or(""), node, std::move(params)});
    auto reply = co_await ask(conn, console, std::move(request));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    console.print(rec::to_pretty(reply->get<sm::PluginViewRendered>()->reply) + "\n");
    co_return Result<void>{};
  }
  if (sub == "run") {
    PluginCommandTarget target{.session_id = uuid_arg(c, "session"), .project_id = uuid_arg(c, "project"), .dir = std::nullopt};
    ClientMessage request = ClientMessage::make(cm::RunPluginCommand{id, c.one("command").value_or(""), node, target});
    auto reply = co_await ask(conn, console, std::move(request));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    const auto& done = *reply->get<sm::PluginCommandFinished>();
    if (done.launch) {
      console.print(fmt::format("The command runs in a terminal session: {} {}\n", done.launch->command,
                                fmt::join(done.launch->arguments, " ")));
      co_return Result<void>{};
    }
    if (!done.output.empty()) console.print(done.output.ends_with('\n') ? done.output : done.output + "\n");
    if (done.toast) console.print(done.toast->message + "\n");
    if (done.exit_code != 0)
      co_return done.exit_code ? failf("command {} exited with code {}", done.command_id, *done.exit_code)
                               : failf("command {} ended without an exit code", done.command_id);
    co_return Result<void>{};
  }
  co_return failf("`wendro plugin {}` is not a plugin command", sub);
}

}  // namespace wendro::client
