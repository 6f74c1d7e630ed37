/*
 * Holds two tool lists, one for reading and writing factory config files and one for sharing
 * projects with a partner, and parses either into a JSON array on request. Each list is a constant
 * joined from raw literals and macros, and each has its own set of macros that is undefined before
 * the next set begins. That order matters because ADMIN exists in both with different words. The
 * two public functions at the end pass their constant to catalog_from_text() and share nothing
 * else.
 */
#include "client/mcp/catalog/catalogs.hpp"

namespace wendro::client::mcp {

namespace {

// Goes inside a description that is still open, so it must stay free of double quotes and
// backslashes; the closing quote comes from the literal after it.
#define ADMIN "Admin only: the daemon refuses it to a session credential."
// Bare properties without braces or a final comma. The files tool wraps them in an object alone,
// and TARGET builds on them. That exactly one should be given is told in words, as the schema has
// no required list.
#define SCOPE R"j( "project": {"type": "string", "description": "Factory project name or id (wendro_factory_projects)"}, "company": {"type": "string", "description": "Factory GitHub account name or id (wendro_github_accounts): its organization's HQ, the company repository"}, "folder_team": {"type": "boolean", "description": "The folder-project team: its shared roster and role prompts"})j"
// Starts with SCOPE and continues with a comma, giving six properties in all. SCOPE is expanded
// where TARGET is used, not here, so it must stay defined until the list below ends.
#define TARGET SCOPE R"j(, "settings": {"type": "boolean", "description": "The factory settings every project starts from, kept in Wendro"}, "path": {"type": "string", "description": "The file's path as wendro_factory_files lists it: in the repository with project or company, in the team with folder_team (default company.toml, the roster)"}, "overlay": {"type": "string", "enum": ["rules", "risk"], "description": "With project: its rules (factory.toml) or risk (risk.toml) overlay kept in Wendro"})j"

// The read and write tools take the same TARGET, so the arguments that name a file for reading
// also name it for writing. Write then adds its three properties after a comma.
constexpr const char* kFactoryFileTools = R"j([
{"name": "wendro_factory_files",
 "description": "List the factory config files of one Files tab: an organization's HQ (company), the folder-project team (folder_team) or one project (project); name exactly one. For each file: its kind, whether it exists, its size, how a save lands (wendro, commit, pull_request, branch, read_only) and the target arguments for wendro_factory_file_read and wendro_factory_file_write. )j" ADMIN R"j(",
 "inputSchema": {"type": "object", "properties": {)j" SCOPE R"j(}}},
{"name": "wendro_factory_file_read",
 "description": "Read one factory config file and its revision. Name it with settings, project with path or overlay, company with path, or folder_team with path, as wendro_factory_files lists it. A missing file reads as exists false. )j" ADMIN R"j(",
 "inputSchema": {"type": "object", "properties": {)j" TARGET R"j(}}},
{"name": "wendro_factory_file_write",
 "description": "Write (text) or delete (delete) one factory config file, named as for wendro_factory_file_read. Pass the revision the read returned so a file changed since is refused. The factory settings, project overlays and folder team save at once; company repository files commit to its default branch; project repository files open a pull request (a branch in a folder project). )j" ADMIN R"j(",
 "inputSchema": {"type": "object", "properties": {)j" TARGET R"j(,
   "text": {"type": "string", "description": "The file's whole new text"},
   "delete": {"type": "boolean", "description": "Delete the file instead (clears an overlay or the factory settings)"},
   "revision": {"type": "string", "description": "The revision wendro_factory_file_read returned (omit for a new file). Without it the current revision is read first, which skips the conflict check"}}}}
])j";

#undef ADMIN
#undef SCOPE
#undef TARGET

// A second ADMIN with a different text, which the preprocessor accepts only because the first was
// undefined. The file tools above keep the earlier wording, since a macro is replaced where it is
// used.
#define ADMIN "Admin only (flag factory.share): the daemon refuses it to a session credential."
// Carries its key as well as its schema, so it stands directly among the properties. Update and
// revoke both require it.
#define SHARE R"j("share": {"type": "string", "description": "Share id, or a unique prefix of it as wendro_factory_shares lists it"})j"
// On create this is the first content of the share; on update the list replaces the old one, so it
// must be sent whole.
#define ACCOUNTS R"j("accounts": {"type": "array", "items": {"type": "string"}, "description": "Factory accounts shared whole (every project, now and later, and the account's company): GitHub account name or any account id (wendro_github_accounts)"})j"
// Create asks for accounts or projects in its description, while its required list names neither.
#define PROJECTS R"j("projects": {"type": "array", "items": {"type": "string"}, "description": "Single factory projects shared on top of the accounts: name or id (wendro_factory_projects)"})j"
// On update, leaving this out and sending [] differ: the first keeps the partner's users and the
// second clears them.
#define PARTNER_USERS R"j("partner_users": {"type": "array", "items": {"type": "string"}, "description": "The partner's own factory users on your node, such as wendro-factory-tavik, signed in to their plan. Work the partner asks for defaults to the first"})j"
// Required both when creating a share and when accepting one.
#define LABEL R"j("label": {"type": "string", "description": "How you are named on the partner's board"})j"

// The macros here bring no commas, so the literals between them do. expires_hours may run from 1
// to 720, which is 30 days; its default of 24 is told in the description and not by a default
// keyword.
constexpr const char* kFactoryShareTools = R"j([
{"name": "wendro_factory_shares",
 "description": "List the factory shares of this cluster: the ones you give (role home) and the ones you joined (role guest), with what each covers, the partner, whether it is connected and when it was stopped. )j" ADMIN R"j(",
 "inputSchema": {"type": "object", "properties": {}}},
{"name": "wendro_factory_share_create",
 "description": "Share factory accounts or single projects with a partner who runs their own Wendro cluster, and get a single-use invite link. Outward-facing: anyone holding the link can join and then works in the shared projects like you (cards, runs, merges, settings), so create one only when the user asks, and hand the link to the user only, never into a card, note, commit or log. The link is shown once and cannot be read again. Needs accounts or projects. The node named by node (default: the connected node) holds the share: pick an always-on node, the partner is cut off while it is offline. )j" ADMIN R"j(",
 "inputSchema": {"type": "object", "properties": {
   "name": {"type": "string", "description": "What the share is called on both boards"},
   )j" LABEL R"j(, )j" ACCOUNTS R"j(, )j" PROJECTS R"j(, )j" PARTNER_USERS R"j(,
   "expires_hours": {"type": "integer", "minimum": 1, "maximum": 720, "description": "How long the invite works, in hours (default 24)"},
   "node": {"type": "string", "description": "Node id or name that holds the share (default: the connected node)"}},
   "required": ["name", "label"]}},
{"name": "wendro_factory_share_accept",
 "description": "Join a partner's factory share with the wendro://factory-share invite link they sent. The node named by node (default: the connected node) keeps the connection to the partner's node, and the shared projects show on your board. The link is single use. )j" ADMIN R"j(",
 "inputSchema": {"type": "object", "properties": {
   "link": {"type": "string", "description": "The wendro://factory-share?... invite link"},
   )j" LABEL R"j(,
   "node": {"type": "string", "description": "Node id or name that keeps the connection (default: the connected node)"}},
   "required": ["link", "label"]}},
{"name": "wendro_factory_share_update",
 "description": "Change which accounts and projects a share you give covers. The new accounts and projects lists replace the old ones (pass at least one). partner_users replaces the partner's own factory users; omit it to keep them, pass [] to clear them. Outward-facing: it widens or narrows what the partner sees at once. )j" ADMIN R"j(",
 "inputSchema": {"type": "object", "properties": {)j" SHARE R"j(, )j" ACCOUNTS R"j(, )j" PROJECTS R"j(, )j" PARTNER_USERS R"j(},
   "required": ["share"]}},
{"name": "wendro_factory_share_revoke",
 "description": "Stop a factory share, given or joined. Outward-facing and final: the partner is cut off at once and a stopped share never comes back (a new one needs a new invite). A joined share's cards stay as your own Lite boards. Only when the user asks. )j" ADMIN R"j(",
 "inputSchema": {"type": "object", "properties": {)j" SHARE R"j(}, "required": ["share"]}}
])j";

#undef ADMIN
#undef SHARE
#undef ACCOUNTS
#undef PROJECTS
#undef PARTNER_USERS
#undef LABEL

}  // namespace

json::Value factory_file_tool_catalog() { return catalog_from_text(kFactoryFileTools); }
// Parsed apart from the file tools, so a caller can offer either list alone.
json::Value factory_share_tool_catalog() { return catalog_from_text(kFactoryShareTools); }

}  // namespace wendro::client::mcp
