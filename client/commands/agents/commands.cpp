/*
 * Shows and changes the agent instruction documents, assets and variables reached through a
 * daemon. run_agents_command_line reads the arguments, finds the daemon and has run_agents_command
 * connect, after which run_agents_subcommand picks one coroutine by the variant held. Those
 * coroutines send their requests one at a time through agent_config_exchange and print a text or,
 * where offered, JSON result at the end. The target's project decides both the document id and the
 * asset scope, so doc_id_of and scope_of have to agree. Errors travel back as results and become
 * exit code 1.
 */
#include "client/commands/agents/commands.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/arg_helpers.hpp"
#include "client/connection/local_command_target.hpp"
#include "client/cli/output_forms.hpp"
#include "client/session_env.hpp"
#include "client/connection/pin_registry.hpp"
#include "protocol/agent_config/asset_checks.hpp"
#include "protocol/client_message/agents/ssh_agents.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/agents/config.hpp"
#include "protocol/server_message/auth.hpp"

namespace wendro::client {

namespace sm = server_message;
namespace cm = client_message;
using K = ServerMessageKind;

// These tests are handed to agent_config_exchange to name the awaited reply. The callers then
// dereference get for the same message type without a null test, so each test must match the type
// its caller reads.
bool is_agent_doc_status(const ServerMessage& m) { return m.kind == K::AgentDocStatus; }
bool is_agent_doc_applied(const ServerMessage& m) { return m.kind == K::AgentDocApplied; }
bool is_agent_vars(const ServerMessage& m) { return m.kind == K::AgentVars; }
bool is_agent_users(const ServerMessage& m) { return m.kind == K::AgentUsers; }
bool is_agent_providers(const ServerMessage& m) { return m.kind == K::AgentProviders; }
bool is_agent_pruned(const ServerMessage& m) { return m.kind == K::AgentPruned; }
bool is_agent_assets(const ServerMessage& m) { return m.kind == K::AgentAssets; }
bool is_agent_asset_status(const ServerMessage& m) { return m.kind == K::AgentAssetStatus; }
bool is_agent_assets_applied(const ServerMessage& m) { return m.kind == K::AgentAssetsApplied; }

namespace {

// An absent argument is a success holding no value, while a malformed UUID is an error, so callers
// test the result first and then the optional.
Result<std::optional<Uuid>> uuid_arg(const cli::Matches& c, std::string_view id) {
  auto text = c.one(id);
  if (!text) return std::optional<Uuid>{};
  auto parsed = Uuid::parse(*text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return std::optional<Uuid>(*parsed);
}

// Project, node and user are all optional; one that is not given stays empty in the target.
Result<AgentsTarget> read_target(const cli::Matches& c) {
  AgentsTarget t;
  auto project = uuid_arg(c, "project");
  if (!project) return std::unexpected(std::move(project.error()));
  auto node = uuid_arg(c, "node");
  if (!node) return std::unexpected(std::move(node.error()));
  t.project = *project;
  t.node = *node;
  t.user = c.one("user");
  return t;
}

AgentDocScope scope_of(const AgentsTarget& t) {
  if (t.project) return AgentDocScope{AgentDocScope::Project{*t.project}};
  return AgentDocScope{AgentDocScope::User{}};
}

// The user scope has one document under a fixed id, while a project's document is looked up by the
// project's id. This must choose the same way as scope_of, or the documents and assets of one
// command would come from different scopes.
Uuid doc_id_of(const AgentsTarget& t) { return t.project ? *t.project : kUserAgentDocId; }

bool same_scope(const AgentDocScope& a, const AgentDocScope& b) {
  const auto* pa = std::get_if<AgentDocScope::Project>(&a.v);
  const auto* pb = std::get_if<AgentDocScope::Project>(&b.v);
  // When at least one side is not a project, they match only if neither is.
  if (!pa || !pb) return !pa && !pb;
  return pa->project_id == pb->project_id;
}

std::string_view state_label(AgentFileState s) {
  switch (s) {
    case AgentFileState::Missing: return "missing";
    case AgentFileState::InSync: return "in-sync";
    case AgentFileState::Outdated: return "outdated";
    case AgentFileState::LocalEdit: return "edited";
    case AgentFileState::Diverged: return "diverged";
    case AgentFileState::NotApplicable: return "n/a";
    case AgentFileState::NotInstalled: return "no-tool";
    case AgentFileState::Unsupported: return "unsupported";
    case AgentFileState::RenderError: return "error";
  }
  // With no default case above, a compiler can warn about an enumerator added later; this line
  // covers values outside the list.
  return "error";
}

std::string_view kind_label(AgentAssetKind k) {
  switch (k) {
    case AgentAssetKind::Skill: return "skill";
    case AgentAssetKind::Agent: return "agent";
    case AgentAssetKind::Command: return "command";
  }
  return "skill";
}

std::string_view os_label(AgentOs os) {
  switch (os) {
    case AgentOs::Linux: return "linux";
    case AgentOs::Windows: return "windows";
    case AgentOs::Macos: return "macos";
  }
  return "linux";
}

std::string status_line(std::string_view state, std::string_view name, std::string_view path,
                        const std::optional<std::string>& detail) {
  // Pads state to 12 and name to 28 columns; longer text is not cut and pushes the path to the
  // right.
  return fmt::format("{:<12} {:<28} {}{}\n", state, name, path, detail ? fmt::format("  ({})", *detail) : "");
}

// Recognises a missing document by the wording of the error, so the match breaks if that wording
// changes. status and apply use it to carry on without a document; render does not and reports the
// error.
bool is_not_found(const Error& e) { return e.to_string().find("not found") != std::string::npos; }

Task<Result<void>> tools(DaemonConnection& c, const AgentsCommand::Tools& t, const Console& console) {
  auto request = ClientMessage::of(ClientMessageKind::ListAgentProviders);
  auto reply = co_await agent_config_exchange(c, std::move(request), is_agent_providers);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // A reference into reply, which lives in the coroutine frame until the command ends.
  const auto& providers = reply->get<sm::AgentProviders>()->providers;
  if (t.json) {
    console.print(json_output(providers));
    co_return Result<void>{};
  }
  std::string out;
  for (const auto& p : providers) {
    // A provider that reports no user directory is shown under ~.
    const std::string user = p.user_instructions
                                 ? fmt::format("{}/{}", p.user_dir.value_or("~"), *p.user_instructions)
                                 : std::string("-");
    std::vector<std::string_view> kinds;
    for (auto k : p.user_kinds) kinds.push_back(kind_label(k));
    const std::string assets = kinds.empty() ? std::string("-") : fmt::format("{}", fmt::join(kinds, ","));
    out += fmt::format("{:<10} {:<16} user: {:<28} project: {:<34} assets: {}\n", p.key, p.label, user,
                       p.project_instructions.value_or("-"), assets);
  }
  console.print(out);
  co_return Result<void>{};
}

Task<Result<void>> users(DaemonConnection& c, const AgentsCommand::Users& u, const Console& console) {
  auto request = ClientMessage::make(cm::ListAgentUsers{.node_id = u.node});
  auto reply = co_await agent_config_exchange(c, std::move(request), is_agent_users);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const auto& list = reply->get<sm::AgentUsers>()->users;
  if (u.json) {
    console.print(json_output(list));
    co_return Result<void>{};
  }
  std::string out;
  for (const auto& a : list) out += fmt::format("{}{}  {}\n", a.user, a.is_default ? " (default)" : "", a.home);
  console.print(out);
  co_return Result<void>{};
}

Task<Result<void>> status(DaemonConnection& c, const AgentsCommand::Status& s, const Console& console) {
  // Stays empty when no document exists yet, and the assets are still shown.
  std::vector<AgentDocTargetStatus> targets;
  auto doc_request = ClientMessage::make(
      cm::GetAgentDocStatus{.doc_id = doc_id_of(s.target), .node_id = s.target.node, .user = s.target.user});
  auto doc = co_await agent_config_exchange(c, std::move(doc_request), is_agent_doc_status);
  if (doc)
    targets = doc->get<sm::AgentDocStatus>()->targets;
  else if (!is_not_found(doc.error()))
    co_return std::unexpected(std::move(doc.error()));

  auto asset_request = ClientMessage::make(
      cm::GetAgentAssetStatus{.scope = scope_of(s.target), .node_id = s.target.node, .user = s.target.user});
  auto assets = co_await agent_config_exchange(c, std::move(asset_request), is_agent_asset_status);
  if (!assets) co_return std::unexpected(std::move(assets.error()));
  const auto& reply = *assets->get<sm::AgentAssetStatus>();

  // The JSON form carries every target received, including the disabled ones the text form leaves
  // out below.
  if (s.json) {
    json::Object object;
    object.push_back({"assets", rec::to_value(reply.items)});
    object.push_back({"context", rec::to_value(reply.context)});
    object.push_back({"instructions", rec::to_value(targets)});
    console.print(json_output(json::Value(std::move(object))));
    co_return Result<void>{};
  }
  const auto& ctx = reply.context;
  std::string out = fmt::format("{} / {} / {} ({})\n", ctx.node, os_label(ctx.os), ctx.user, ctx.home);
  // Set only by a shown row, so a scope holding nothing but disabled targets still gets the
  // closing note.
  bool any = false;
  for (const auto& t : targets) {
    if (!t.enabled) continue;
    any = true;
    out += status_line(state_label(t.state), t.label, t.abs_path, t.detail);
  }
  for (const auto& item : reply.items) {
    any = true;
    const std::string name = fmt::format("{} {} ({})", kind_label(item.kind), item.name, item.provider);
    out += status_line(state_label(item.state), name, item.abs_path, item.detail);
  }
  if (!any) out += "Nothing is managed in this scope yet.\n";
  console.print(out);
  co_return Result<void>{};
}

Task<Result<void>> render(DaemonConnection& c, const AgentsCommand::Render& r, const Console& console) {
  auto request = ClientMessage::make(
      cm::GetAgentDocStatus{.doc_id = doc_id_of(r.target), .node_id = r.target.node, .user = r.target.user});
  auto doc = co_await agent_config_exchange(c, std::move(request), is_agent_doc_status);
  if (!doc) co_return std::unexpected(std::move(doc.error()));
  std::string out;
  for (const auto& t : doc->get<sm::AgentDocStatus>()->targets) {
    // Naming a tool shows it even when it is disabled; without a name only enabled targets appear.
    // A name matching no key prints nothing.
    const bool shown = r.tool ? t.key == *r.tool : t.enabled;
    if (!shown) continue;
    out += fmt::format("==> {} ({})\n", t.abs_path, state_label(t.state));
    // Expected content wins over detail, which is printed in brackets to set it apart from file
    // text.
    if (t.expected)
      out += *t.expected;
    else if (t.detail)
      out += fmt::format("[{}]\n", *t.detail);
    else
      out += "[nothing to write]\n";
  }
  console.print(out);
  co_return Result<void>{};
}

Task<Result<void>> apply(DaemonConnection& c, const AgentsCommand::Apply& a, const Console& console) {
  // Collects document results first and asset results after them, so both are reported in one
  // list.
  std::vector<AgentApplyResult> results;
  auto doc_request = ClientMessage::make(cm::ApplyAgentDoc{.doc_id = doc_id_of(a.target),
                                                           .targets = a.only,
                                                           .node_id = a.target.node,
                                                           .user = a.target.user,
                                                           .overwrite = a.overwrite,
                                                           .bulk = false});
  auto doc = co_await agent_config_exchange(c, std::move(doc_request), is_agent_doc_applied);
  // Only a missing document is passed over; on any other error the command ends before the assets
  // are applied.
  if (doc)
    results = doc->get<sm::AgentDocApplied>()->results;
  else if (!is_not_found(doc.error()))
    co_return std::unexpected(std::move(doc.error()));

  if (!a.docs_only) {
    // Assets are applied by id, so they are listed first and narrowed to the target's scope here.
    auto list_request = ClientMessage::of(ClientMessageKind::ListAgentAssets);
    auto listed = co_await agent_config_exchange(c, std::move(list_request), is_agent_assets);
    if (!listed) co_return std::unexpected(std::move(listed.error()));
    auto ids = asset_ids_in_scope(listed->get<sm::AgentAssets>()->assets, scope_of(a.target));
    // With nothing in scope the second request is not sent.
    if (!ids.empty()) {
      auto assets_request = ClientMessage::make(cm::ApplyAgentAssets{.ids = std::move(ids),
                                                                     .node_id = a.target.node,
                                                                     .user = a.target.user,
                                                                     .overwrite = a.overwrite,
                                                                     .bulk = false});
      auto applied = co_await agent_config_exchange(c, std::move(assets_request), is_agent_assets_applied);
      if (!applied) co_return std::unexpected(std::move(applied.error()));
      for (auto& r : applied->get<sm::AgentAssetsApplied>()->results) results.push_back(r);
    }
  }
  if (a.json) {
    console.print(json_output(results));
    co_return Result<void>{};
  }
  std::string out;
  bool skipped = false;
  // A result neither written nor in error prints no line, so a run that changes nothing can print
  // nothing in text form.
  for (const auto& r : results) {
    if (r.written) {
      out += fmt::format("wrote    {}\n", r.abs_path);
    } else if (r.error) {
      out += fmt::format("skipped  {}  ({})\n", r.abs_path, *r.error);
      skipped = true;
    }
  }
  // With --overwrite already given the hint would be no help, so it is left out.
  if (skipped && !a.overwrite) out += "Re-run with --overwrite to replace files edited on the node.\n";
  console.print(out);
  co_return Result<void>{};
}

// The same request serves the preview and the deletion; only the apply flag sent to the daemon and
// the wording of the output differ.
Task<Result<void>> prune(DaemonConnection& c, const AgentsCommand::Prune& p, const Console& console) {
  auto request = ClientMessage::make(cm::PruneAgentFiles{
      .scope = scope_of(p.target), .node_id = p.target.node, .user = p.target.user, .apply = p.apply});
  auto reply = co_await agent_config_exchange(c, std::move(request), is_agent_pruned);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const auto& files = reply->get<sm::AgentPruned>()->files;
  if (files.empty()) {
    console.print("Nothing to clean up.\n");
    co_return Result<void>{};
  }
  std::string out;
  for (const auto& f : files) out += fmt::format("{} {}\n", p.apply ? "removed " : "would remove ", f);
  if (!p.apply) out += "Re-run with --apply to delete them.\n";
  console.print(out);
  co_return Result<void>{};
}

Task<Result<void>> vars(DaemonConnection& c, const AgentsCommand::Vars& v, const Console& console) {
  auto request = ClientMessage::of(ClientMessageKind::GetAgentVars);
  auto reply = co_await agent_config_exchange(c, std::move(request), is_agent_vars);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // A copy, since the record is edited below and sent back whole; the change itself is made on
  // this side.
  AgentVarsRecord record = reply->get<sm::AgentVars>()->vars;
  if (!v.command) {
    print_agent_vars(console, record);
    co_return Result<void>{};
  }
  record = apply_agent_vars_command(std::move(record), *v.command);
  auto save = ClientMessage::make(cm::SaveAgentVars{.vars = std::move(record)});
  auto saved = co_await agent_config_exchange(c, std::move(save), is_agent_vars);
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  // Prints the record from the reply to the save, not the one that was sent.
  print_agent_vars(console, saved->get<sm::AgentVars>()->vars);
  co_return Result<void>{};
}

}  // namespace

bool is_agents_command(const cli::Matches& c) { return c.is({"agents"}); }

Result<AgentVarsCommand> read_agent_vars_command(const cli::Matches& c) {
  auto node = uuid_arg(c, "node");
  if (!node) return std::unexpected(std::move(node.error()));
  auto name = c.one("name");
  if (!name) return fail("the following required argument was not provided: <NAME>");
  // The node was read before this split because both set and unset take one. Any path other than
  // agents vars set is read as unset.
  if (c.is({"agents", "vars", "set"})) {
    auto value = c.one("value");
    if (!value) return fail("the following required argument was not provided: <VALUE>");
    return AgentVarsCommand{AgentVarsCommand::Set{*name, *value, *node}};
  }
  return AgentVarsCommand{AgentVarsCommand::Unset{*name, *node}};
}

Result<AgentsCommand> read_agents_command(const cli::Matches& c) {
  if (c.path.size() < 2) return fail("a subcommand is required but one was not provided");
  const std::string& sub = c.path[1];
  if (sub == "tools") return AgentsCommand{AgentsCommand::Tools{c.flag("json")}};
  if (sub == "users") {
    auto node = uuid_arg(c, "node");
    if (!node) return std::unexpected(std::move(node.error()));
    return AgentsCommand{AgentsCommand::Users{*node, c.flag("json")}};
  }
  if (sub == "vars") {
    // Plain agents vars carries no command, which vars takes as a request to print.
    if (c.path.size() < 3) return AgentsCommand{AgentsCommand::Vars{}};
    auto command = read_agent_vars_command(c);
    if (!command) return std::unexpected(std::move(command.error()));
    return AgentsCommand{AgentsCommand::Vars{std::move(*command)}};
  }
  // The subcommands from here on share a target, so a malformed project or node id is reported
  // before an unknown subcommand is.
  auto target = read_target(c);
  if (!target) return std::unexpected(std::move(target.error()));
  if (sub == "status") return AgentsCommand{AgentsCommand::Status{std::move(*target), c.flag("json")}};
  if (sub == "render") return AgentsCommand{AgentsCommand::Render{std::move(*target), c.one("tool")}};
  if (sub == "prune") return AgentsCommand{AgentsCommand::Prune{std::move(*target), c.flag("apply")}};
  if (sub == "apply") {
    AgentsCommand::Apply a{.target = std::move(*target)};
    // Assigned only when the option was given; otherwise the field keeps its default.
    if (c.args.contains("only")) a.only = c.many("only");
    a.docs_only = c.flag("docs_only");
    a.overwrite = c.flag("overwrite");
    a.json = c.flag("json");
    return AgentsCommand{std::move(a)};
  }
  return failf("the subcommand '{}' wasn't recognized", sub);
}

// Sends one request and reads until its answer or an error arrives. Replies are matched by the
// awaited test alone, not tied to the request by an id, so run one exchange at a time on a
// connection.
Task<Result<ServerMessage>> agent_config_exchange(DaemonConnection& connection, ClientMessage request,
                                                  AgentReplyTest awaited) {
  auto sent = co_await connection.send(std::move(request));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  while (true) {
    // Messages that match none of the tests below are dropped and the loop reads on; only the
    // awaited reply, an error message or a failed receive ends it.
    auto message = co_await connection.recv_message();
    if (!message) co_return std::unexpected(std::move(message.error()));
    if (const auto* u = message->get<sm::UnsupportedRequest>()) co_return failf("error: {}", u->message);
    if (awaited(*message)) co_return std::move(*message);
    if (const auto* e = message->get<sm::Error>()) co_return fail(e->message);
    if (const auto* e = message->get<sm::AgentDocError>()) co_return fail(e->message);
    if (const auto* e = message->get<sm::AgentAssetError>()) co_return fail(e->message);
  }
}

std::string agent_vars_text(const AgentVarsRecord& vars) {
  if (vars.defaults.empty() && vars.nodes.empty())
    return "No variables. Add one with: wendro agents vars set repos /data/Repos\n";
  std::string out;
  for (const auto& [name, value] : vars.defaults) out += fmt::format("{} = {}\n", name, value);
  // Overrides follow the defaults with their node's id, so a name can appear more than once: with
  // its default and again for each node that overrides it.
  for (const auto& [node, overrides] : vars.nodes)
    for (const auto& [name, value] : overrides) out += fmt::format("{} = {}  [node {}]\n", name, value, node.to_string());
  return out;
}

void print_agent_vars(const Console& console, const AgentVarsRecord& vars) { console.print(agent_vars_text(vars)); }

// Takes the record by value and returns the changed copy; nothing is sent from here. Set replaces
// an existing value, and unset of an unknown name changes nothing.
AgentVarsRecord apply_agent_vars_command(AgentVarsRecord vars, const AgentVarsCommand& command) {
  if (const auto* s = std::get_if<AgentVarsCommand::Set>(&command.v)) {
    // operator[] adds an empty map for a node without overrides yet; the line below fills it at
    // once, so none is left empty.
    auto& map = s->node ? vars.nodes[*s->node] : vars.defaults;
    map[s->name] = s->value;
    return vars;
  }
  const auto& u = std::get<AgentVarsCommand::Unset>(command.v);
  if (!u.node) {
    vars.defaults.erase(u.name);
    return vars;
  }
  // find is used instead of operator[], which would add an entry for an unknown node.
  if (auto it = vars.nodes.find(*u.node); it != vars.nodes.end()) {
    it->second.erase(u.name);
    // Dropping the emptied map matters to agent_vars_text: with no defaults and the map left in,
    // nodes would not be empty and the output would be blank in place of the No variables line.
    if (it->second.empty()) vars.nodes.erase(it);
  }
  return vars;
}

// Keeps the order of the list. An asset of the user scope never matches a project target, so
// applying to a project leaves user assets out.
std::vector<Uuid> asset_ids_in_scope(const std::vector<AgentAssetRecord>& assets, const AgentDocScope& scope) {
  std::vector<Uuid> ids;
  for (const auto& a : assets)
    if (same_scope(a.scope, scope)) ids.push_back(a.id);
  return ids;
}

Task<Result<void>> run_agents_subcommand(DaemonConnection& connection, const AgentsCommand& command,
                                         const Console& console) {
  if (const auto* t = std::get_if<AgentsCommand::Tools>(&command.v)) co_return co_await tools(connection, *t, console);
  if (const auto* u = std::get_if<AgentsCommand::Users>(&command.v)) co_return co_await users(connection, *u, console);
  if (const auto* s = std::get_if<AgentsCommand::Status>(&command.v))
    co_return co_await status(connection, *s, console);
  if (const auto* r = std::get_if<AgentsCommand::Render>(&command.v))
    co_return co_await render(connection, *r, console);
  if (const auto* a = std::get_if<AgentsCommand::Apply>(&command.v)) co_return co_await apply(connection, *a, console);
  if (const auto* p = std::get_if<AgentsCommand::Prune>(&command.v)) co_return co_await prune(connection, *p, console);
  // Vars is what remains after the tests above; std::get throws if a new alternative is added to
  // the variant without a test of its own.
  co_return co_await vars(connection, std::get<AgentsCommand::Vars>(command.v), console);
}

Task<Result<void>> run_agents_command(const mcp::ToolConnectSettings& settings, const AgentsCommand& command,
                                      const Console& console) {
  auto connected = co_await mcp::connect_for_tools(settings);
  if (!connected) co_return std::unexpected(std::move(connected.error()));
  DaemonConnection connection = std::move(*connected);
  auto ran = co_await run_agents_subcommand(connection, command, console);
  // The result is held until the connection is closed, so closing happens after failed commands as
  // well as successful ones.
  co_await connection.close();
  co_return ran;
}

Task<int> run_agents_command_line(const RootOptions& root, const cli::Matches& c, const Console& console) {
  // Arguments are read before the daemon is looked up, so a mistyped id is reported without any
  // connection.
  auto command = read_agents_command(c);
  if (!command) {
    console.eprint(error_report(command.error()));
    co_return 1;
  }
  auto target = resolve_local_command_target(console, root, daemon_socket_address(), "agents",
                                             LocalTokenSource::local_daemon);
  // Leaves with 1 and prints nothing itself; the console was handed to the call above.
  if (!target) co_return 1;
  const mcp::ToolConnectSettings settings{.host = target->host, .port = target->port, .token = target->token,
                                          .tls = root.tls};
  auto ran = co_await run_agents_command(settings, *command, console);
  if (ran) co_return 0;
  console.eprint(error_report(ran.error()));
  co_return 1;
}

}  // namespace wendro::client
