/*
 * Lists, inspects, installs, changes and runs plugins by exchanging messages with the daemon.
 * Every request goes through one helper that turns error replies into failures, and small wrappers
 * around it fetch, inspect and save records. Installing and updating first have the daemon inspect
 * the source, show the result and get approval, and then save a record built from that inspection.
 * Enabling and disabling rewrite the fetched record in the same way. Results go to standard
 * output, while prompts and warnings go to standard error.
 */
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
#include "util/text/ascii.hpp"

namespace wendro::client {

namespace sm = server_message;
namespace cm = client_message;

namespace {

std::string sub_of(const cli::Matches& c) { return c.path.size() > 1 ? c.path[1] : ""; }

// Text that is not a UUID gives nullopt just as an absent option does, so callers cannot tell the
// two apart.
std::optional<Uuid> uuid_arg(const cli::Matches& c, std::string_view id) {
  auto text = c.one(id);
  if (!text) return std::nullopt;
  auto parsed = Uuid::parse(*text);
  return parsed ? std::optional<Uuid>(*parsed) : std::nullopt;
}

// Lists the replies that can end a plugin request. Both error kinds are included so that exchange
// receives them and can turn them into failures; a new plugin reply has to be added here to be
// accepted.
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

// Sends one request and waits for its reply. Both general and plugin errors become failures here
// with the same prefix, so callers only handle replies that are not errors.
Task<Result<ServerMessage>> exchange(DaemonConnection& conn, const Console& console, ClientMessage request) {
  if (auto sent = co_await conn.send(std::move(request)); !sent) co_return std::unexpected(std::move(sent.error()));
  auto reply = co_await conn.recv_response(is_plugin_reply, console);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (const auto* e = reply->get<sm::Error>()) co_return fail("error: " + e->message);
  if (const auto* e = reply->get<sm::PluginError>()) co_return fail("error: " + e->message);
  co_return std::move(*reply);
}

Task<Result<std::vector<PluginRecord>>> fetch_plugins(DaemonConnection& conn, const Console& console) {
  ClientMessage request = ClientMessage::of(ClientMessageKind::ListPlugins);
  auto reply = co_await exchange(conn, console, std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return reply->get<sm::Plugins>()->plugins;
}

// Fetches the whole list and picks the record with exactly this id. The full record matters
// because update, enable and disable change a few fields and send all of it back.
Task<Result<PluginRecord>> find_installed_plugin(DaemonConnection& conn, const Console& console, const std::string& id) {
  auto records = co_await fetch_plugins(conn, console);
  if (!records) co_return std::unexpected(std::move(records.error()));
  for (auto& record : *records)
    if (record.id == id) co_return std::move(record);
  co_return failf("plugin '{}' is not installed", id);
}

// The connected node's id, as its plugin status names it.
Task<Result<Uuid>> connected_node(DaemonConnection& conn, const Console& console) {
  ClientMessage request = ClientMessage::make(cm::GetPluginStatus{});
  auto reply = co_await exchange(conn, console, std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const std::string& text = reply->get<sm::PluginStatus>()->node_id;
  // The status message carries the id as text, while a local plugin source needs a Uuid.
  auto id = Uuid::parse(text);
  if (!id) co_return failf("node id '{}' is not a UUID", text);
  co_return *id;
}

// Joins a program and its arguments with spaces for display, without quoting.
std::string joined(const std::vector<std::string>& run) { return fmt::format("{}", fmt::join(run, " ")); }

// A local source shows its path. A git source shows its address and, when a commit is known, the
// first 12 characters of it, as in "address @ 0123456789ab".
std::string source_label(const PluginSource& source, const std::optional<std::string>& commit) {
  if (const auto* local = std::get_if<PluginSource::Local>(&source.v)) return local->path + " (local)";
  const auto& url = std::get<PluginSource::Git>(source.v).url;
  return commit ? fmt::format("{} @ {}", url, commit->substr(0, 12)) : url;
}

// The summary shown by inspect and before an approval. It lists the command line behind each view,
// hook, MCP server and command, so the user can see what would run; parts the manifest does not
// have get no line.
std::string describe_manifest(const PluginManifest& m, const std::string& label) {
  std::string out = fmt::format("Plugin {} {} - {}\n  Source:   {}\n", m.id, m.version, m.name, label);
  if (!m.description.empty()) out += fmt::format("  About:    {}\n", m.description);
  for (const auto& v : m.views) out += fmt::format("  View:     {} ({}) -> {}\n", v.id, v.title, joined(v.run));
  for (const auto& h : m.hooks) out += fmt::format("  Hook:     {} -> {}\n", rec::enum_name(h.event), joined(h.run));
  if (m.mcp) out += fmt::format("  MCP:      {}\n", joined(m.mcp->run));
  for (const auto& c : m.commands) out += fmt::format("  Command:  {} ({}) -> {}\n", c.id, rec::enum_name(c.context), joined(c.run));
  return out;
}

constexpr std::string_view kNativeCodeWarning =
    "Plugins are native code. They run with the full permissions of their run-as account on every node they are installed on.";

// "{question} [y/N] " on standard error and one line read: only y, Y and yes approve.
Result<void> ask(const Console& console, std::string_view question) {
  // The question goes to standard error, which keeps standard output for results when it is
  // redirected.
  console.eprint(fmt::format("{} [y/N] ", question));
  // The prompt does not end in a newline, so it is flushed to be visible before the read blocks.
  std::fflush(console.err);
  auto line = read_stdin_line();
  // End of input counts as a refusal, so a run without a terminal does not approve anything unless
  // --yes was given.
  if (!line) return fail("cancelled");
  const auto answer = text::trim_space(*line);
  if (answer == "y" || answer == "Y" || answer == "yes") return {};
  return fail("cancelled");
}

// n is the full width in bytes including the dots, and must be at least 3 for the subtraction.
// With n = 22, a text of 30 bytes keeps 19 and gains "...".
std::string truncated(const std::string& text, std::size_t n) {
  if (text.size() <= n) return text;
  return text.substr(0, n - 3) + "...";
}

Task<Result<sm::PluginInspected>> request_plugin_inspection(DaemonConnection& conn, const Console& console, PluginSource source,
                                          std::optional<std::string> ref) {
  std::optional<Uuid> node;
  // A local folder exists on one node, so the inspection is addressed to that node; a git source
  // names none. This is read before source is moved into the request below.
  if (const auto* local = std::get_if<PluginSource::Local>(&source.v)) node = local->node_id;
  ClientMessage request = ClientMessage::make(cm::InspectPlugin{std::move(source), std::move(ref), node});
  auto reply = co_await exchange(conn, console, std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return *reply->get<sm::PluginInspected>();
}

// Used for new and changed records alike. It returns the record from the daemon's reply, which the
// callers use for their closing message.
Task<Result<PluginRecord>> save_plugin_record(DaemonConnection& conn, const Console& console, PluginRecord record) {
  ClientMessage request = ClientMessage::make(cm::SavePlugin{std::move(record)});
  auto reply = co_await exchange(conn, console, std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return reply->get<sm::PluginSaved>()->plugin;
}

// A folder of this machine is taken to be one of the connected node; anything else is a git
// address, sent as typed.
Task<Result<PluginSource>> resolve_plugin_source(DaemonConnection& conn, const Console& console, const std::string& text) {
  std::error_code ec;
  // The error code version does not throw; a path that cannot be examined counts as no folder.
  // Testing this first also means that a git address does not cost a request for the node id.
  if (!std::filesystem::is_directory(text, ec)) co_return PluginSource{PluginSource::Git{text}};
  auto here = co_await connected_node(conn, console);
  if (!here) co_return std::unexpected(std::move(here.error()));
  co_return plugin_source_of(text, *here);
}

}  // namespace

bool is_plugin_command(const cli::Matches& c) { return c.is({"plugin"}); }

PluginSource plugin_source_of(std::string_view text, const Uuid& connected_node) {
  const auto colon = text.find(':');
  // Recognises the short git form host:path, which has a colon but no scheme and no slash before
  // the colon. "git@host:team/repo" matches, while "./a:b" does not because its slash comes first.
  const bool scp_form = text.find("://") == std::string_view::npos && colon != std::string_view::npos && colon > 0 &&
                        text.substr(0, colon).find('/') == std::string_view::npos && !text.starts_with('/');
  if (text.find("://") != std::string_view::npos || scp_form) return PluginSource{PluginSource::Git{std::string(text)}};
  // A relative path is resolved against the current folder of this process and then tidied as
  // text: "work/../demo" typed in /srv becomes "/srv/demo". The result no longer depends on where
  // the daemon runs.
  return PluginSource{PluginSource::Local{std::filesystem::absolute(std::string(text)).lexically_normal().string(), connected_node}};
}

// Handles one subcommand per block, and each block returns, so the end is reached only by an
// unknown name. Options a subcommand does not use are simply left unread.
Task<Result<void>> run_plugin_subcommand(const cli::Matches& c, DaemonConnection& conn, const Console& console) {
  const std::string sub = sub_of(c);
  const auto node = uuid_arg(c, "node");
  const std::string id = c.one("id").value_or("");
  if (sub == "ls") {
    auto records = co_await fetch_plugins(conn, console);
    if (!records) co_return std::unexpected(std::move(records.error()));
    if (records->empty()) {
      console.print("No plugins.\n");
      co_return Result<void>{};
    }
    std::string out = fmt::format("{:<24} {:<10} {:<8} SOURCE\n", "ID", "VERSION", "ENABLED");
    for (const auto& r : *records)
      out += fmt::format("{:<24} {:<10} {:<8} {}\n", truncated(r.id, 22), truncated(r.manifest.version, 9),
                         r.enabled ? "yes" : "no", source_label(r.source, r.commit));
    console.print(out);
    co_return Result<void>{};
  }
  // Both subcommands share the steps up to the description, so what inspect prints is built in the
  // same way as what install asks the user to approve.
  if (sub == "inspect" || sub == "install") {
    const std::string typed = c.one("source").value_or("");
    auto source = co_await resolve_plugin_source(conn, console, typed);
    if (!source) co_return std::unexpected(std::move(source.error()));
    auto shown = co_await request_plugin_inspection(conn, console, std::move(*source), c.one("git_ref"));
    if (!shown) co_return std::unexpected(std::move(shown.error()));
    const std::string description = describe_manifest(shown->manifest, source_label(shown->source, shown->commit));
    if (sub == "inspect") {
      console.print(description + fmt::format("  Hash:     {}\n", shown->manifest_hash));
      co_return Result<void>{};
    }
    // On install the description belongs to the question and goes to standard error; inspect
    // prints it as its result.
    console.eprint(description);
    console.eprint(std::string(kNativeCodeWarning) + "\n");
    // --yes skips only the question. The description and the warning have already been shown.
    if (!c.flag("yes"))
      if (auto ok = ask(console, "Install it?"); !ok) co_return std::unexpected(std::move(ok.error()));
    // Taken once so that a new record has equal creation and update times.
    const Timestamp now = Timestamp::now();
    // Filled from the inspection reply and not from the typed text, so the saved source, commit
    // and hash are the ones that were shown and approved.
    PluginRecord record{.id = shown->manifest.id,
                        .source = shown->source,
                        .commit = shown->commit,
                        .manifest = shown->manifest,
                        .manifest_hash = shown->manifest_hash,
                        .enabled = true,
                        .created_at = now,
                        .updated_at = now};
    for (const auto& text : c.many("on"))
      if (auto on = Uuid::parse(text)) record.applies_to.nodes.push_back(*on);
    if (auto run_as = c.one("run_as")) record.run_as_users["*"] = *run_as;
    auto saved = co_await save_plugin_record(conn, console, std::move(record));
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    console.print(fmt::format("Installed {} {}. Check each node with `wendro plugin status`.\n", saved->id, saved->manifest.version));
    co_return Result<void>{};
  }
  if (sub == "update") {
    auto record = co_await find_installed_plugin(conn, console, id);
    if (!record) co_return std::unexpected(std::move(record.error()));
    // Inspects the source stored in the record again, so an update follows where the plugin came
    // from; only the git reference can be given anew.
    auto shown = co_await request_plugin_inspection(conn, console, record->source, c.one("git_ref"));
    if (!shown) co_return std::unexpected(std::move(shown.error()));
    // A source can come to declare another plugin. Stopping here keeps the new manifest from being
    // saved in a record with the old id.
    if (shown->manifest.id != record->id)
      co_return failf("the source now declares plugin '{}', not '{}'", shown->manifest.id, record->id);
    const bool same_manifest = shown->manifest_hash == record->manifest_hash;
    // Both must match, because code can change while the manifest stays the same. When neither
    // side has a commit they compare equal, and the manifest hash alone decides.
    if (same_manifest && shown->commit == record->commit) {
      console.print(fmt::format("{} is already up to date.\n", id));
      co_return Result<void>{};
    }
    const std::string label = source_label(shown->source, shown->commit);
    // A changed manifest can change what runs, so it is shown in full with the warning again. A
    // new commit under the same manifest gets one line naming it.
    if (!same_manifest) {
      console.eprint(describe_manifest(shown->manifest, label));
      console.eprint("The manifest changed since you approved it.\n");
      console.eprint(std::string(kNativeCodeWarning) + "\n");
    } else {
      console.eprint(fmt::format("{}: {}\n", id, label));
    }
    if (!c.flag("yes"))
      if (auto ok = ask(console, "Update it?"); !ok) co_return std::unexpected(std::move(ok.error()));
    // Only these three fields take new values. The rest of the record, such as enabled, applies_to
    // and run_as_users, goes back as it was fetched, so an update keeps the user's settings.
    record->commit = shown->commit;
    record->manifest = shown->manifest;
    record->manifest_hash = shown->manifest_hash;
    auto saved = co_await save_plugin_record(conn, console, std::move(*record));
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    console.print(fmt::format("Updated {} to {}.\n", saved->id, saved->manifest.version));
    co_return Result<void>{};
  }
  if (sub == "enable" || sub == "disable") {
    const bool wanted = sub == "enable";
    auto record = co_await find_installed_plugin(conn, console, id);
    if (!record) co_return std::unexpected(std::move(record.error()));
    const std::string_view word = wanted ? "enabled" : "disabled";
    // Nothing is saved when the state is already as wanted, and the command still succeeds.
    if (record->enabled == wanted) {
      console.print(fmt::format("{} is already {}.\n", id, word));
      co_return Result<void>{};
    }
    // Only this flag changes, but the whole record is sent, so the fetch above is needed to keep
    // the other fields.
    record->enabled = wanted;
    auto saved = co_await save_plugin_record(conn, console, std::move(*record));
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    console.print(fmt::format("{} {}.\n", id, word));
    co_return Result<void>{};
  }
  if (sub == "rm") {
    // The id goes to the daemon without a lookup or a question first; an error it reports comes
    // back through exchange and prevents the message below.
    ClientMessage request = ClientMessage::make(cm::RemovePlugin{id});
    auto reply = co_await exchange(conn, console, std::move(request));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    console.print("Removed.\n");
    co_return Result<void>{};
  }
  if (sub == "status") {
    // With no node given the field stays empty, the same request connected_node uses to learn the
    // id of the node it is connected to.
    ClientMessage request = ClientMessage::make(cm::GetPluginStatus{node});
    auto reply = co_await exchange(conn, console, std::move(request));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    const auto& status = *reply->get<sm::PluginStatus>();
    std::string out = fmt::format("Node {}\n", status.node_id);
    if (status.items.empty()) out += "No plugins on this node.\n";
    for (const auto& s : status.items) {
      out += fmt::format("  {:<24} {:<12}", s.plugin_id, rec::enum_name(s.state));
      // An error takes the place of the folder, so a plugin that has both shows only the error.
      if (s.error) out += " " + *s.error;
      else if (s.dir) out += " " + *s.dir;
      out += "\n";
    }
    console.print(out);
    co_return Result<void>{};
  }
  if (sub == "logs") {
    ClientMessage request = ClientMessage::make(cm::GetPluginLog{id, node});
    auto reply = co_await exchange(conn, console, std::move(request));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    // The log is printed exactly as received, with no newline added.
    console.print(reply->get<sm::PluginLog>()->text);
    co_return Result<void>{};
  }
  if (sub == "view") {
    std::map<std::string, std::string> params;
    for (const auto& pair : c.many("params")) {
      // Splits at the first equals sign, so "filter=a=b" gives the key filter and the value a=b. A
      // key given twice keeps its last value.
      const auto eq = pair.find('=');
      params[pair.substr(0, eq)] = pair.substr(eq + 1);
    }
    ClientMessage request = ClientMessage::make(cm::RenderPluginView{id, c.one("view").value_or(""), node, std::move(params)});
    auto reply = co_await exchange(conn, console, std::move(request));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    console.print(rec::to_pretty(reply->get<sm::PluginViewRendered>()->reply) + "\n");
    co_return Result<void>{};
  }
  if (sub == "run") {
    PluginCommandTarget target{.session_id = uuid_arg(c, "session"), .project_id = uuid_arg(c, "project"), .dir = std::nullopt};
    ClientMessage request = ClientMessage::make(cm::RunPluginCommand{id, c.one("command").value_or(""), node, target});
    auto reply = co_await exchange(conn, console, std::move(request));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    const auto& done = *reply->get<sm::PluginCommandFinished>();
    // A command that wants a terminal session is not started from here. This is tested before the
    // output and exit code, and the error gives the command line to use instead.
    if (done.launch)
      co_return failf("'{}' opens a terminal session; start it from the app, or run: {} {}", done.launch->name,
                      done.launch->command, joined(done.launch->arguments));
    // Output comes before the exit code is judged, so the text of a failing command is still seen.
    console.print(done.output);
    if (done.toast) console.eprint(done.toast->message + "\n");
    // No exit code means that a signal ended the command. That case must be handled before the
    // dereference below, where any code other than 0 fails the command too.
    if (!done.exit_code) co_return fail("command exited with a signal");
    if (*done.exit_code != 0) co_return failf("command exited with {}", *done.exit_code);
    co_return Result<void>{};
  }
  co_return failf("`wendro plugin {}` is not a plugin command", sub);
}

}  // namespace wendro::client
