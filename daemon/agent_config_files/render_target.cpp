/*
 * Settles which account, home folder and variables agent files are rendered for. A project scope
 * takes the project's run-as account, or else the node's default account; any other scope picks
 * from the list of accounts, whose first place goes to the default account when there is one. The
 * account found is then joined with the stored variables and the shell into the render context.
 * The request's context and the list of system users are only read here.
 */
#include "daemon/agent_config_files/render_target.hpp"

#include <cstdlib>
#include <set>

#include "daemon/db/agents/config_tables.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::agent_config_files {

namespace fs = std::filesystem;

namespace {

// None for an unknown account, one without a home, or one whose home is not an existing folder.
// The error code form of is_directory makes a folder that cannot be examined count as missing
// instead of throwing.
std::optional<AgentTargetUser> account_of(const platform::OsUsers& users, std::string_view name, bool is_default) {
  const auto* account = users.find(name);
  std::error_code ec;
  if (!account || account->home.empty() || !fs::is_directory(account->home, ec)) return std::nullopt;
  return AgentTargetUser{.user = account->name, .home = account->home.string(), .is_default = is_default};
}

// A project's account on this node: its entry for this node's id, else its "*" entry.
std::optional<std::string> project_run_as_user(const db::ProjectRow& project, const std::optional<Uuid>& node_id) {
  // With entries for this node's id ("alice") and for "*" ("bob"), the answer is "alice" here and
  // "bob" on a node without an entry of its own. A standalone node has no id and goes straight to
  // "*".
  if (node_id)
    if (auto it = project.run_as_users.find(node_id->to_string()); it != project.run_as_users.end()) return it->second;
  if (auto it = project.run_as_users.find("*"); it != project.run_as_users.end()) return it->second;
  return std::nullopt;
}

// A project tied to no node belongs to each of them; one tied to a node never belongs to a
// standalone daemon.
bool belongs_here(const db::ProjectRow& project, const std::optional<Uuid>& node_id) {
  if (!project.node_id) return true;
  return node_id && *project.node_id == node_id->to_string();
}

// A configured shell is returned as written, while SHELL is cut to its last path component:
// "/usr/bin/zsh" gives "zsh". Unset or empty, it falls back to "bash".
std::string shell_of(const AgentConfigContext& ctx) {
  if (ctx.default_pty_shell) return *ctx.default_pty_shell;
  const char* shell = std::getenv("SHELL");
  if (!shell || !*shell) return "bash";
  std::string_view s(shell);
  return std::string(s.substr(s.rfind('/') == std::string_view::npos ? 0 : s.rfind('/') + 1));
}

// A configured account that account_of turns down does not end the search: the daemon's own
// account takes its place and is marked as the default as well.
std::optional<AgentTargetUser> default_account(const AgentConfigContext& ctx, const platform::OsUsers& users) {
  if (ctx.default_agent_user)
    if (auto a = account_of(users, *ctx.default_agent_user, true)) return a;
  if (users.self && !users.self->home.empty()) return AgentTargetUser{.user = users.self->name, .home = users.self->home.string(), .is_default = true};
  return std::nullopt;
}

}  // namespace

std::string node_label(const AgentConfigContext& ctx) { return ctx.node_id ? ctx.node_id->to_string() : "standalone"; }

std::map<std::string, std::string> effective_agent_vars(const AgentVarsRecord& vars, const std::optional<Uuid>& node_id) {
  std::map<std::string, std::string> out(vars.defaults.begin(), vars.defaults.end());
  // The node's own values are laid over the defaults: defaults A=1, B=2 with B=3 for this node
  // give A=1, B=3. Without a node id the defaults stand alone.
  if (node_id)
    if (auto it = vars.nodes.find(*node_id); it != vars.nodes.end())
      for (const auto& [name, value] : it->second) out[name] = value;
  return out;
}

std::vector<AgentTargetUser> list_agent_accounts(const AgentConfigContext& ctx, const platform::OsUsers& users) {
  std::vector<AgentTargetUser> out;
  if (auto first = default_account(ctx, users)) out.push_back(std::move(*first));
  // A set, because the same name can come from the session user, several projects and the system's
  // accounts; it also gives the name order.
  std::set<std::string> names;
  if (ctx.default_session_user) names.insert(*ctx.default_session_user);
  for (const auto& p : ctx.projects)
    if (belongs_here(p, ctx.node_id))
      if (auto user = project_run_as_user(p, ctx.node_id)) names.insert(*user);
  for (const auto& a : users.accounts) names.insert(a.name);
  for (const auto& name : names) {
    // The default account is already in front and must not appear a second time as a plain one.
    if (std::any_of(out.begin(), out.end(), [&](const AgentTargetUser& u) { return u.user == name; })) continue;
    if (auto a = account_of(users, name, false)) out.push_back(std::move(*a));
  }
  return out;
}

AgentRenderContext build_agent_render_context(const AgentConfigContext& ctx, const std::string& user, const std::string& home,
                                              const AgentVarsRecord& vars) {
#if defined(__aarch64__)
  constexpr std::string_view arch = "aarch64";
#else
  constexpr std::string_view arch = "x86_64";
#endif
  // The architecture is fixed when the daemon is built, not asked of the system at run time.
  return {.node_id = ctx.node_id, .node = ctx.node_name, .os = AgentOs::Linux, .arch = std::string(arch), .user = user, .home = home,
          .shell = shell_of(ctx), .vars = effective_agent_vars(vars, ctx.node_id)};
}

std::expected<AgentFileEnv, std::string> resolve_agent_render_target(const AgentConfigContext& ctx, const platform::OsUsers& users,
                                                                     const AgentDocScope& scope, const std::optional<std::string>& user) {
  AgentFileEnv env;
  env.env = ctx.env;
  std::string name, home;
  // In a project scope the `user` argument plays no part: the project settles the account.
  if (const auto* project_scope = std::get_if<AgentDocScope::Project>(&scope.v)) {
    const auto id = project_scope->project_id.to_string();
    auto it = std::find_if(ctx.projects.begin(), ctx.projects.end(), [&](const db::ProjectRow& p) { return p.id == id; });
    if (it == ctx.projects.end()) return std::unexpected(std::string("project not found on this node"));
    env.project_scope = true;
    env.project_root = fs::path(it->working_dir);
    if (auto run_as = project_run_as_user(*it, ctx.node_id)) {
      name = *run_as;
      const auto* account = users.find(*run_as);
      // A run-as account that is unknown or has no home is still used by name, with the project's
      // working folder standing in for its home.
      home = account && !account->home.empty() ? account->home.string() : it->working_dir;
    } else if (auto def = default_account(ctx, users)) {
      name = def->user;
      home = def->home;
    }
  } else {
    const auto accounts = list_agent_accounts(ctx, users);
    const AgentTargetUser* chosen = nullptr;
    // Without a requested user the first account is taken, hence the default one when the node has
    // it. A requested name is matched without regard to ASCII case, and the context gets the
    // account's own spelling.
    for (const auto& a : accounts)
      if (!user || text::iequals_ascii(a.user, *user)) {
        chosen = &a;
        break;
      }
    if (!chosen)
      return std::unexpected(fmt::format("'{}' is not an account Wendro can write agent configuration for on this node", user.value_or("")));
    name = chosen->user;
    home = chosen->home;
  }
  // Stays empty when there is no database, so rendering goes on without variables; a database that
  // fails to load them is an error instead.
  AgentVarsRecord vars;
  if (ctx.db) {
    auto loaded = db::load_agent_vars(*ctx.db);
    if (!loaded) return std::unexpected(fmt::format("failed to load agent variables: {}", loaded.error().to_string()));
    vars = std::move(*loaded);
  }
  env.home = home;
  env.context = build_agent_render_context(ctx, name, home, vars);
  return env;
}

}  // namespace wendro::daemon::agent_config_files
