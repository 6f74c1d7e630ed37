/*
 * Describes the tools that manage factory projects, the OS users agents run as and the GitHub
 * accounts behind them, and returns them as one parsed JSON array. Creating and changing a project
 * share a block of settings, kept in one macro so that both schemas offer the same names, limits
 * and enums. The compiler joins that block and the raw literals around it into a constant, and
 * factory_project_tool_catalog() parses the constant when called. The code only announces the
 * tools: limits and rules in the text tell a client what to send, and nothing here applies them to
 * a call.
 */
#include "client/mcp/catalog/catalogs.hpp"

namespace wendro::client::mcp {

namespace {

// The fourteen project settings that creating and changing a factory project share.
#define PROJECT_SETTINGS R"j( "name": {"type": "string", "description": "The project's name"}, "autonomy": {"type": "string", "enum": ["manual", "auto", "full_auto"], "description": "manual: the owner starts every card; auto: agents pick Ready cards; full_auto: also approve plans and merge up to the tier ceilings"}, "paused": {"type": "boolean", "description": "Stop starting new runs"}, "lite": {"type": "boolean", "description": "A plain kanban board the factory never runs (stays manual)"}, "wip_limit": {"type": "integer", "minimum": 1, "maximum": 16, "description": "Runs of this project at once"}, "weight": {"type": "integer", "minimum": 1, "maximum": 100, "description": "Share of the runner's agent slots against other projects"}, "runner": {"type": "string", "description": "Node (name or id) a forge project's agents run on; a folder project runs on its folder's node"}, "run_as": {"type": "string", "description": "OS user the agents run as: a factory user (wendro-factory-<name>, see wendro_factory_users) so that person's agent sign-in pays, or your own account. Empty goes back to the default"}, "own_user_ack": {"type": "boolean", "description": "Confirm agents may run as the owner's own account (needed for auto or full_auto when they do)"}, "target": {"type": "string", "description": "Folder project: the branch approved work merges into (default main)"}, "push_remote": {"type": "string", "description": "Folder project: also push finished branches to this remote; empty stops pushing"}, "fork": {"type": "boolean", "description": "Forge project: open pull requests from a fork (a repository outside the account's organization)"}, "plan_tier": {"type": "string", "enum": ["t0", "t1"], "description": "Full auto approves plans rated at most this tier"}, "merge_tier": {"type": "string", "enum": ["t0", "t1"], "description": "Full auto merges changes rated at most this tier"},)j"

// A complete object with no comma after it, so both uses follow it with the closing brace of the
// properties. It stands for the node argument of the two factory user tools, where node is
// optional: wendro_factory_user_create with just a name of "tavik" fits the schema, and the
// description says the connected node is then meant. Project creation writes its own node text,
// because there the argument belongs to a folder project. The runner setting differs as well: it
// chooses where a forge project's agents run, while a folder project stays on its folder's node.
#define NODE_DEFAULT R"j({"type": "string", "description": "Node name or id (default the connected node)"})j"

// PROJECT_SETTINGS ends in a comma, unlike NODE_DEFAULT, so another property has to follow it:
// "repo" in the create tool and "project" in the update tool. With nothing after it the object
// would end in a comma, which JSON forbids. A key added to the shared block must not repeat one
// that either tool lists itself, such as description or node, or the name would stand twice in one
// object. Create has no required list, since it takes either repo or folder and a plain list
// cannot say so; update requires project and leaves each setting optional.
constexpr const char* kFactoryProjectTools = R"j([
{"name": "wendro_factory_project_create",
 "description": "Create a factory project: a repository of a factory GitHub account (repo) or a git checkout on a node (folder). It starts manual unless autonomy says otherwise. Pick run_as so the agents run as the right person's factory user, not the owner's own account.",
 "inputSchema": {"type": "object", "properties": {)j" PROJECT_SETTINGS R"j(
   "repo": {"type": "string", "description": "Forge project: the repository, owner/name"},
   "account": {"type": "string", "description": "Forge project: the factory GitHub account (name or id, see wendro_github_accounts); default the only factory account"},
   "create_repo": {"type": "boolean", "description": "Forge project: create the repository first, private with a first commit, in the account's organization (GitHub only; the account needs Administration write). An existing repository is used as it is"},
   "description": {"type": "string", "description": "With create_repo: the new repository's description"},
   "folder": {"type": "string", "description": "Folder project: absolute path of a git checkout"},
   "node": {"type": "string", "description": "Folder project: the node the folder is on (default the connected node)"},
   "subdir": {"type": "string", "description": "Folder project: subfolder the setup, check and test commands run in"}}}},
{"name": "wendro_factory_project_update",
 "description": "Change a factory project's settings: name, autonomy, pause, Lite, WIP limit, weight, runner node, Run as user, ops user, delivery, tier ceilings, rules or the linked Wendro workspace. Only the fields you pass change; its source never does.",
 "inputSchema": {"type": "object", "properties": {)j" PROJECT_SETTINGS R"j(
   "project": {"type": "string", "description": "Project name or id from wendro_factory_projects"},
   "factory_toml": {"type": "string", "description": "Replace the project's Wendro-side rules (factory.toml syntax); empty clears them"},
   "risk_toml": {"type": "string", "description": "Replace the project's risk map (risk.toml syntax); empty clears it"},
   "workspace": {"type": "string", "description": "The Wendro workspace (name or id, see wendro_list_workspaces) linked to the project: the owner's sessions from the Factory start in it and its agent docs join every brief. Empty unlinks it"},
   "ops_user": {"type": "string", "description": "The OS user on the runner node that runs an owner step's script once the owner approves it (a deploy user, never root); empty turns Approve and run off. Only the node admin may change it"}},
   "required": ["project"]}},
{"name": "wendro_factory_project_delete",
 "description": "Remove a factory project from the factory. Its repository or folder is untouched.",
 "inputSchema": {"type": "object", "properties": {"project": {"type": "string", "description": "Project name or id"}}, "required": ["project"]}},
{"name": "wendro_factory_project_dry_run",
 "description": "Run a project's setup and check once on its untouched target branch, to see the factory can build it. The result shows on the project.",
 "inputSchema": {"type": "object", "properties": {"project": {"type": "string", "description": "Project name or id"}}, "required": ["project"]}},
{"name": "wendro_factory_user_create",
 "description": "Create the factory user wendro-factory-<name> on a Linux node (root service) and install Claude Code for it: a plain OS account a person signs in to Claude Code, Codex or OpenCode as (OpenRouter through OpenCode with their own key), so runs as it use their plan or key. Signing it in is the person's step.",
 "inputSchema": {"type": "object", "properties": {
   "name": {"type": "string", "description": "1 to 16 lowercase letters, digits or dashes"},
   "node": )j" NODE_DEFAULT R"j(}, "required": ["name"]}},
{"name": "wendro_factory_user_install_cli",
 "description": "Install an agent CLI (Claude Code, Codex or OpenCode) for a factory user on its node, as that user and into its own home, with the provider's official installer, and report the installed version. Takes a few minutes. Node admin only. The node also installs a missing CLI by itself before a run or a sign-in needs it.",
 "inputSchema": {"type": "object", "properties": {
   "user": {"type": "string", "description": "Factory user (wendro-factory or wendro-factory-<name>) or the person's name"},
   "provider": {"type": "string", "enum": ["claude", "codex", "opencode"], "description": "The CLI to install (default claude)"},
   "node": )j" NODE_DEFAULT R"j(}, "required": ["user"]}},
{"name": "wendro_github_accounts",
 "description": "List the GitHub accounts: id, name, purpose (browse, factory or both), the organization or user a factory account works in, its company repository and the node that holds its token.",
 "inputSchema": {"type": "object", "properties": {}}},
{"name": "wendro_github_account_update",
 "description": "Change a GitHub account's settings: name, purpose, the organization or user the factory works in, the company repository holding the company roster, and the factory user the company runs as. The token and GitHub App key are set in the app.",
 "inputSchema": {"type": "object", "properties": {
   "account": {"type": "string", "description": "Account name or id"},
   "name": {"type": "string", "description": "Label shown in the app"},
   "purpose": {"type": "string", "enum": ["browse", "factory", "both"]},
   "org": {"type": "string", "description": "Organization or user login a factory account works in"},
   "owner_kind": {"type": "string", "enum": ["organization", "user"]},
   "company_repo": {"type": "string", "description": "Repository in org holding .wendro/company/company.toml; empty goes back to hq"},
   "company_run_as": {"type": "string", "description": "Factory user the company runs as (wendro-factory or wendro-factory-<name>); empty goes back to the user its projects share"}},
   "required": ["account"]}},
{"name": "wendro_github_app_check",
 "description": "Look up a factory account's GitHub App installation again, mint a token and report what it covers. Run it after the app was installed on more repositories.",
 "inputSchema": {"type": "object", "properties": {"account": {"type": "string", "description": "Account name or id"}}, "required": ["account"]}}
])j";

#undef PROJECT_SETTINGS
#undef NODE_DEFAULT

}  // namespace

// Entries come back in text order: projects first, then factory users, then GitHub accounts.
// Descriptions point to tools by name, some of them from other catalogues, such as
// wendro_factory_projects in the board list. The compiler sees those names as plain text, so
// renaming a tool means searching the descriptions too. An empty string is a value of its own in
// several arguments: for update, leaving factory_toml out keeps the rules, while sending it empty
// clears them. A new argument of that kind should tell both cases in its description, because the
// schema type is string either way.
json::Value factory_project_tool_catalog() { return catalog_from_text(kFactoryProjectTools); }

}  // namespace wendro::client::mcp
