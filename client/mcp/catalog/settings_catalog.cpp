/*
 * Declares two separate tool catalogs, one for app settings and one for the agent CLIs installed
 * on a node, and exports a function for each. Both are JSON texts in raw literals that
 * catalog_from_text converts when asked. Each text has its own parameter macro, defined just
 * before it and undefined just after, so neither leaks into the other. The settings tools are
 * meant to be used in order: list to find a key, get to read the value in full, then set to write
 * it back whole.
 */
#include "client/mcp/catalog/catalogs.hpp"

namespace wendro::client::mcp {

namespace {

// Required by get, set and unset alike, since none of them has a default setting to fall back on.
#define KEY R"j({"type": "string", "description": "Setting key from wendro_settings_list, e.g. wendro-session-appearance (the wendro- prefix may be left out)"})j"

// The value property of wendro_settings_set has a description but no type, so the schema admits a
// string, number, boolean, object or array. It is also required, which keeps a forgotten value
// from passing as a reset; removing a setting is the job of wendro_settings_unset.
constexpr const char* kSettingsTools = R"j([
{"name": "wendro_settings_list",
 "description": "List the user's Wendro app settings (theme, terminal, chat defaults, session colors and rename rules, navigation, language, ...) with a preview of each value. Read-only. Read one in full with wendro_settings_get.",
 "inputSchema": {"type": "object", "properties": {}}},
{"name": "wendro_settings_get",
 "description": "Read one Wendro app setting in full. Structured settings are JSON text (shown formatted); edit the JSON and write it back whole with wendro_settings_set.",
 "inputSchema": {"type": "object", "properties": {"key": )j" KEY R"j(}, "required": ["key"]}},
{"name": "wendro_settings_set",
 "description": "Change one Wendro app setting, only when the user asks. Read it first with wendro_settings_get and keep the parts you are not changing. Every open Wendro app applies it within a moment; a value the app cannot parse is ignored there.",
 "inputSchema": {"type": "object", "properties": {"key": )j" KEY R"j(,
   "value": {"description": "The new value: the setting's JSON text or plain string. A JSON object or array is stored as its JSON text."}},
   "required": ["key", "value"]}},
{"name": "wendro_settings_unset",
 "description": "Remove one Wendro app setting so the apps fall back to its default, only when the user asks.",
 "inputSchema": {"type": "object", "properties": {"key": )j" KEY R"j(}, "required": ["key"]}}
])j";

#undef KEY

// Optional in the three tools that use it, so a call without it concerns the node the agent runs
// on.
#define NODE R"j({"type": "string", "description": "Node name or id from wendro_cluster_status. Omit for the node this agent runs on."})j"

// Only the auto-update switch has a required argument: enabled must be given, so the call states a
// direction instead of toggling an unknown current state.
constexpr const char* kAgentCliTools = R"j([
{"name": "wendro_agent_clis",
 "description": "Show the agent CLI versions on a node (Claude Code, Codex, OpenCode): installed version, newest release, whether an update is running, and whether the node updates them automatically. Read-only.",
 "inputSchema": {"type": "object", "properties": {"node": )j" NODE R"j(}}},
{"name": "wendro_agent_clis_update",
 "description": "Update the agent CLIs that fell behind on a node now, only when the user asks. Runs each CLI's own updater (claude update, codex update, opencode upgrade) in the background; read wendro_agent_clis a minute later for the result. Needs the node admin token.",
 "inputSchema": {"type": "object", "properties": {"node": )j" NODE R"j(}}},
{"name": "wendro_agent_clis_auto_update",
 "description": "Turn automatic agent CLI updates on or off for a node, only when the user asks. When on (the default), the node checks every 6 hours and updates any CLI that fell behind. Needs the node admin token.",
 "inputSchema": {"type": "object", "properties": {
   "enabled": {"type": "boolean", "description": "true to update automatically, false to only report outdated CLIs"},
   "node": )j" NODE R"j(}, "required": ["enabled"]}}
])j";

#undef NODE

}  // namespace

// The two catalogs stay separate values, so a caller can offer either one without the other.
json::Value settings_tool_catalog() { return catalog_from_text(kSettingsTools); }
json::Value agent_cli_tool_catalog() { return catalog_from_text(kAgentCliTools); }

}  // namespace wendro::client::mcp
