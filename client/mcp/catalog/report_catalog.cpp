/*
 * Declares the tools for posting, updating, extending and searching reports as one JSON text, and
 * turns it into a json::Value on request. The tools are linked by the report id: posting returns
 * it, and updating or attaching requires it. Three macros hold the schemas that more than one tool
 * uses, so their wording and allowed values stay the same across tools.
 */
#include "client/mcp/catalog/catalogs.hpp"

namespace wendro::client::mcp {

namespace {

// The enum closes the set of severities for posting, updating and filtering alike, so a new level
// added here reaches all three tools at once.
#define LEVEL R"j({"type": "string", "enum": ["info", "success", "warning", "error"], "description": "Severity shown on the card. Default info."})j"
// One schema under two property names: it is the optional attachments of report_post and the
// required paths of report_attach.
#define ATTACHMENTS R"j({"type": "array", "items": {"type": "string"}, "description": "Local file paths to attach: PNG/JPEG/SVG charts render inline, other files are offered as downloads. Any size."})j"
// The backslashes before the inner quotes are not C++ escapes, since a raw literal keeps them as
// they are. They reach the JSON text, where they keep the sample labels from ending the
// description string early.
#define TAGS R"j({"type": "array", "items": {"type": "string"}, "description": "Short labels the user can filter the feed by, e.g. [\"nightly\", \"prod\"]. Max 10."})j"

// Only title is required to post, so a report may consist of a headline alone. An update requires
// just the id, which lets a caller send only the fields it wants replaced.
constexpr const char* kReportTools = R"j([
{"name": "report_post",
 "description": "Post a report to the Wendro Reports feed so the user sees the result of this run: a markdown summary plus charts, images or data files. Inside a scheduled task the report links to the run automatically. Returns the report id.",
 "inputSchema": {"type": "object", "properties": {
   "title": {"type": "string", "description": "Short headline."},
   "body": {"type": "string", "description": "Markdown body. Mermaid code fences render as diagrams."},
   "level": )j" LEVEL R"j(, "attachments": )j" ATTACHMENTS R"j(, "tags": )j" TAGS R"j(},
   "required": ["title"]}},
{"name": "report_update",
 "description": "Replace the title, body, level or tags of a report you posted earlier in this run.",
 "inputSchema": {"type": "object", "properties": {
   "report_id": {"type": "string"}, "title": {"type": "string"}, "body": {"type": "string"},
   "level": )j" LEVEL R"j(, "tags": )j" TAGS R"j(},
   "required": ["report_id"]}},
{"name": "report_attach",
 "description": "Attach more files to a report you posted earlier.",
 "inputSchema": {"type": "object", "properties": {"report_id": {"type": "string"}, "paths": )j" ATTACHMENTS R"j(},
   "required": ["report_id", "paths"]}},
{"name": "report_list",
 "description": "Search earlier reports in the Wendro Reports feed, newest first. Use it to compare with previous runs. Returns id, level, time, title, task and tags per line.",
 "inputSchema": {"type": "object", "properties": {
   "query": {"type": "string", "description": "Text matched in title, body, task name and tags."},
   "level": )j" LEVEL R"j(, "tag": {"type": "string"},
   "limit": {"type": "integer", "description": "Default 20, max 200."}}}}
])j";

#undef LEVEL
#undef ATTACHMENTS
#undef TAGS

}  // namespace

json::Value report_tool_catalog() { return catalog_from_text(kReportTools); }

}  // namespace wendro::client::mcp
