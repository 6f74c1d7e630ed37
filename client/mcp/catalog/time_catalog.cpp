/*
 * Describes the time tracking tools to an MCP client and tells whether a tool name is one of them.
 * The descriptions are one JSON text, put together at compile time from raw string literals and a
 * few shared schema fragments, and time_tool_catalog gives that text to catalog_from_text.
 * is_time_tool keeps its own list of names, so a tool added, renamed or dropped in the text needs
 * the same change there. Nothing here runs a tool or keeps state between calls.
 */
#include <algorithm>
#include <iterator>

#include "client/mcp/catalog/catalogs.hpp"

namespace wendro::client::mcp {

namespace {

// These fragments are macros because the compiler joins only string literals that stand next to
// each other; a constexpr variable could not be spliced into the text. The j delimiter lets quotes
// and parentheses stand unescaped, since only )j" ends a piece. The upper bound of 10080 minutes
// is 7 * 24 * 60, so the schema allows a duration of at most a week.
#define DURATION R"j({"type": "integer", "minimum": 1, "maximum": 10080, "description": "Length in minutes, counted from start. Pass this or end, not both."})j"
// wendro_time_entry_update writes out its own tags schema to add a description, so a new limit on
// the number of tags has to be set there as well.
#define TAGS R"j({"type": "array", "items": {"type": "string"}, "maxItems": 20})j"
// For the tools that file new time under a project. The entry update does not use it, because
// there an omitted project means no change and an empty string removes it.
#define PROJECT_OPTIONAL R"j({"type": "string", "description": "Time project id or exact name from wendro_timer_status. Omit for no project."})j"
// Differs from the optional form only in the wording. What makes the argument mandatory is the
// required list of each tool that uses it.
#define PROJECT_REQUIRED R"j({"type": "string", "description": "Time project id or exact name from wendro_timer_status"})j"
#define ENTRY_ID R"j({"type": "string", "description": "Entry UUID from wendro_time_entries or wendro_timer_status"})j"
#define COLOR R"j({"type": "string", "description": "CSS hex color such as #4f46e5"})j"

// Each splice closes the raw literal, names the macro and opens a new literal, and the comma
// before the next property sits at the start of that new piece. A lost comma or brace still
// compiles and shows up only when the text is parsed. The rule that an entry takes an end or a
// duration is given in words alone: the schema of wendro_time_entry_create requires just start.
constexpr const char* kTimeTools = R"j([
{"name": "wendro_timer_status",
 "description": "The user's Wendro time tracking: the running timer (description, project, start, minutes so far), today's entries with the day's total, and the time projects to file work under. Read-only.",
 "inputSchema": {"type": "object", "properties": {}}},
{"name": "wendro_timer_start",
 "description": "Start the user's Wendro time-tracking timer now, only when the user asks you to track time. A timer already running for the same account is stopped first, as in the app.",
 "inputSchema": {"type": "object", "properties": {
   "description": {"type": "string", "description": "What the time is spent on"},
   "project": )j" PROJECT_OPTIONAL R"j(, "tags": )j" TAGS R"j(}}},
{"name": "wendro_timer_stop",
 "description": "Stop the user's running Wendro timer now, only when the user asks. Without entry_id it stops the account's running timer.",
 "inputSchema": {"type": "object", "properties": {
   "entry_id": {"type": "string", "description": "Running entry UUID from wendro_timer_status, when several are running"}}}},
{"name": "wendro_time_entries",
 "description": "List the user's Wendro time entries in a date range (default: the last 7 days), oldest first, with the range total and the time projects. Read-only. Use it to find an entry id before changing or deleting an entry.",
 "inputSchema": {"type": "object", "properties": {
   "from": {"type": "string", "description": "Range start: a date (2026-11-03, from its midnight in this machine's time zone) or an RFC 3339 time"},
   "to": {"type": "string", "description": "Range end: a date (inclusive, through its last minute) or an RFC 3339 time. Default: now"}}}},
{"name": "wendro_time_entry_create",
 "description": "Record time that was already spent: a finished Wendro time entry with an explicit start and an end or a duration. Only when the user asks you to log time. To track from now on, use wendro_timer_start instead.",
 "inputSchema": {"type": "object", "properties": {
   "start": {"type": "string", "description": "When the work started"},
   "end": {"type": "string", "description": "When the work ended"},
   "duration_minutes": )j" DURATION R"j(,
   "description": {"type": "string", "description": "What the time was spent on"},
   "project": )j" PROJECT_OPTIONAL R"j(, "tags": )j" TAGS R"j(}, "required": ["start"]}},
{"name": "wendro_time_entry_update",
 "description": "Change one of the user's Wendro time entries, only when the user asks. Fields you omit keep their value. Setting an end on the running timer stops it at that time.",
 "inputSchema": {"type": "object", "properties": {
   "entry_id": )j" ENTRY_ID R"j(,
   "start": {"type": "string", "description": "New start"},
   "end": {"type": "string", "description": "New end"},
   "duration_minutes": )j" DURATION R"j(,
   "description": {"type": "string"},
   "project": {"type": "string", "description": "Time project id or exact name. An empty string removes the project."},
   "tags": {"type": "array", "items": {"type": "string"}, "maxItems": 20, "description": "Replaces the entry's tags"}},
   "required": ["entry_id"]}},
{"name": "wendro_time_project_create",
 "description": "Create a Wendro time project to book entries against, only when the user asks. Check wendro_timer_status first: an existing project with that name should be reused.",
 "inputSchema": {"type": "object", "properties": {
   "name": {"type": "string"},
   "client": {"type": "string", "description": "Client the project is grouped under"},
   "color": )j" COLOR R"j(}, "required": ["name"]}},
{"name": "wendro_time_project_update",
 "description": "Rename, recolor, regroup, archive or unarchive a Wendro time project, only when the user asks. Fields you omit keep their value. An archived project leaves the picker and keeps its entries.",
 "inputSchema": {"type": "object", "properties": {
   "project": )j" PROJECT_REQUIRED R"j(,
   "name": {"type": "string"},
   "client": {"type": "string", "description": "An empty string removes the client"},
   "color": )j" COLOR R"j(,
   "archived": {"type": "boolean"}}, "required": ["project"]}},
{"name": "wendro_time_project_delete",
 "description": "Delete a Wendro time project, only when the user asks for it to be removed. Its entries stay, without a project; to hide a project and keep its history, archive it with wendro_time_project_update instead.",
 "inputSchema": {"type": "object", "properties": {"project": )j" PROJECT_REQUIRED R"j(}, "required": ["project"]}},
{"name": "wendro_time_entry_delete",
 "description": "Delete one of the user's Wendro time entries, only when the user asks for that entry to be removed.",
 "inputSchema": {"type": "object", "properties": {"entry_id": )j" ENTRY_ID R"j(}, "required": ["entry_id"]}}
])j";

#undef DURATION
#undef TAGS
#undef PROJECT_OPTIONAL
#undef PROJECT_REQUIRED
#undef ENTRY_ID
#undef COLOR

}  // namespace

json::Value time_tool_catalog() { return catalog_from_text(kTimeTools); }

// Compares the whole name, case included, with the ten names the catalog text declares. A prefix
// such as wendro_time does not match, nor does an empty name.
bool is_time_tool(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "wendro_timer_status",     "wendro_timer_start",         "wendro_timer_stop",
      "wendro_time_entries",     "wendro_time_entry_create",   "wendro_time_entry_update",
      "wendro_time_project_create", "wendro_time_project_update", "wendro_time_project_delete",
      "wendro_time_entry_delete"};
  return std::ranges::find(kNames, name) != std::end(kNames);
}

}  // namespace wendro::client::mcp
