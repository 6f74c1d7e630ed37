/*
 * Checks plugin manifests, records and git addresses, and builds the error reply for a failed
 * request. Each validator returns the first failure as a message, or none when everything passed.
 * The record check runs the manifest check first, then compares id, hash and version, and last
 * looks at the source and the run-as entries. Nothing is changed or stored, so the order of the
 * checks decides only which message a record with several faults gets.
 */
#include "daemon/small_operations/plugin_checks.hpp"

#include <charconv>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "protocol/client_message/plugins_time_usage.hpp"
#include "protocol/rec/enum_name.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/plugins.hpp"
#include "util/crypto/hash.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::small_operations {

namespace {

// The messages below spell out 32 and 64 as text, so a changed limit needs its message changed
// too.
constexpr std::size_t kMaxItems = 32;
constexpr std::size_t kMaxRunArgs = 64;
constexpr std::size_t kMaxArgBytes = 4096;

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx), so "é", two bytes long,
// counts as one.
std::size_t characters(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

bool blank(std::string_view s) { return text::trim_space(s).empty(); }

bool valid_id(std::string_view id) {
  // The emptiness test must stay first, because front and back need at least one character.
  if (id.empty() || characters(id) > 64 || id.front() == '-' || id.back() == '-') return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

bool title_ok(std::string_view title) { return !blank(title) && characters(title) <= 80; }

// The first element is the program and counts towards the 64. Argument length is measured in
// bytes, and a NUL is refused because it would end the argument early when a process is started.
std::optional<std::string> check_run(const std::string& label, const std::vector<std::string>& run) {
  if (run.empty() || blank(run.front())) return label + ": run must name a program";
  if (run.size() > kMaxRunArgs) return label + ": run has more than 64 arguments";
  for (const auto& arg : run)
    if (arg.size() > kMaxArgBytes || arg.find('\0') != std::string::npos) return label + ": run has an invalid argument";
  const std::string_view program = run.front();
  const bool absolute = program.starts_with('/') || program.starts_with('\\') || (program.size() > 1 && program[1] == ':');
  // Only a relative path with a separator is split; a bare name and an absolute path skip this.
  // Whole segments are compared, so "bin/../x" is refused while "a..b/x" passes.
  if (!absolute && program.find_first_of("/\\") != std::string_view::npos) {
    std::size_t start = 0;
    // Runs one step past the end so that the last segment is compared as well.
    for (std::size_t i = 0; i <= program.size(); ++i) {
      if (i < program.size() && program[i] != '/' && program[i] != '\\') continue;
      if (program.substr(start, i - start) == "..") return label + ": program path must stay inside the plugin directory";
      start = i + 1;
    }
  }
  return std::nullopt;
}

// An item with an id (a view, a command, a time connector): id, title and run.
template <class Item, class TitleOf>
std::optional<std::string> check_items(const std::vector<Item>& items, std::string_view kind, TitleOf title_of) {
  // The set lives for one call, so ids must be unique within a kind, but a view and a command may
  // share one.
  std::set<std::string> seen;
  for (const auto& item : items) {
    const std::string label = fmt::format("{} '{}'", kind, item.id);
    if (!valid_id(item.id) || !seen.insert(item.id).second) return label + ": id is invalid or repeated";
    if (!title_ok(title_of(item))) return label + ": title must be 1-80 characters";
    if (auto bad = check_run(label, item.run)) return bad;
  }
  return std::nullopt;
}

// Yields one to three numbers: "v1.2.3-rc1" gives 1, 2, 3 and "1.2-rc" gives 1, 2, 0. A piece that
// is not wholly digits, or overflows 64 bits, counts as 0, and empty text gives a single 0.
std::vector<std::uint64_t> version_parts(std::string_view text) {
  text = text::trim_space(text);
  while (text.starts_with('v')) text.remove_prefix(1);
  std::vector<std::uint64_t> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size() && parts.size() < 3; ++i) {
    if (i < text.size() && text[i] != '.' && text[i] != '-' && text[i] != '+') continue;
    const auto piece = text.substr(start, i - start);
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    parts.push_back(ec == std::errc() && end == piece.data() + piece.size() ? value : 0);
    start = i + 1;
  }
  return parts;
}

}  // namespace

std::optional<std::string> validate_plugin_manifest(const PluginManifest& m) {
  if (!valid_id(m.id)) return fmt::format("invalid plugin id '{}': use 1-64 of a-z, 0-9 and -", m.id);
  if (!title_ok(m.name)) return "name: title must be 1-80 characters";
  if (blank(m.version) || characters(m.version) > 80) return "version must be 1-80 characters";
  if (characters(m.description) > 1000) return "description is longer than 1000 characters";
  if (m.views.size() > kMaxItems || m.hooks.size() > kMaxItems || m.commands.size() > kMaxItems ||
      m.time_connectors.size() > kMaxItems)
    return "a plugin declares at most 32 views, hooks, commands and time connectors each";
  if (auto bad = check_items(m.views, "view", [](const PluginViewDef& v) -> const std::string& { return v.title; })) return bad;
  // Hooks have no id or title to check, and several may name the same event.
  for (const auto& hook : m.hooks)
    if (auto bad = check_run(fmt::format("hook '{}'", rec::enum_name(hook.event)), hook.run)) return bad;
  if (m.mcp)
    if (auto bad = check_run("mcp", m.mcp->run)) return bad;
  if (auto bad = check_items(m.commands, "command", [](const PluginCommandDef& c) -> const std::string& { return c.title; }))
    return bad;
  if (auto bad = check_items(m.time_connectors, "time connector",
                             [](const PluginTimeConnectorDef& t) -> const std::string& { return t.name; }))
    return bad;
  // Runs after the view check, which has established that view ids are unique, so at most one view
  // can match.
  for (const auto& connector : m.time_connectors) {
    if (!connector.view) continue;
    const std::string label = fmt::format("time connector '{}'", connector.id);
    const PluginViewDef* view = nullptr;
    for (const auto& v : m.views)
      if (v.id == *connector.view) view = &v;
    if (!view) return fmt::format("{}: settings view '{}' is not one of the plugin's views", label, *connector.view);
    // Sidebar is the one placement accepted here, and the message words it as taking none.
    if (view->placement != PluginViewPlacement::Sidebar)
      return fmt::format("{}: settings view '{}' shows in Time > Sync, so it takes no placement", label, *connector.view);
  }
  std::set<PluginAccountKind> kinds;
  for (auto kind : m.accounts)
    if (!kinds.insert(kind).second) return "account kind AzureDevops is listed twice";
  return std::nullopt;
}

std::string plugin_manifest_hash(const PluginManifest& manifest) {
  // The hash covers the serialised form, so a change in how manifests are written as JSON changes
  // it, and records holding the earlier hash then fail validation.
  const std::string json = rec::to_json(manifest);
  return "sha256:" + crypto::sha256_hex({reinterpret_cast<const std::uint8_t*>(json.data()), json.size()});
}

bool version_at_least(const std::optional<std::string>& minimum, std::string_view current) {
  if (!minimum) return true;
  // Vectors compare element by element, so 1.10 is above 1.9, but "1.2" is below "1.2.0". Text
  // after the third part is ignored, so "1.2.3-rc1" satisfies "1.2.3".
  return !(version_parts(current) < version_parts(*minimum));
}

std::optional<std::string> check_git_url(std::string_view url) {
  url = text::trim_space(url);
  // A leading '-' could be read as an option on a command line. The explicit length 3 is needed
  // because the literal begins with a NUL, which would otherwise make the set empty.
  if (url.empty() || url.size() > 2048 || url.starts_with('-') || url.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos)
    return "invalid git URL";
  for (std::string_view scheme : {"https://", "http://", "ssh://", "git://", "file://"})
    if (text::ascii_lower(url.substr(0, scheme.size())) == scheme) return std::nullopt;
  // host:path (user@host:path), the short form ssh understands: no "://" or "::", a first ':'
  // with a part before it that holds no '/', and something after it.
  const auto colon = url.find(':');
  const bool short_form = url.find("://") == std::string_view::npos && url.find("::") == std::string_view::npos;
  if (short_form && colon != std::string_view::npos && colon > 0 && colon + 1 < url.size() &&
      url.substr(0, colon).find('/') == std::string_view::npos)
    return std::nullopt;
  return "git URL must use https, http, ssh, git or file, or user@host:path";
}

// Judges by text alone, so the answer does not depend on the system the daemon runs on. "C:\x"
// counts as absolute; "C:x" and "\x" do not.
bool is_absolute_any_platform(std::string_view path) {
  if (path.starts_with('/') || path.starts_with("\\\\")) return true;
  return path.size() >= 3 && ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')) && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

std::optional<std::string> validate_plugin_record(const PluginRecord& record, std::string_view daemon_version) {
  if (auto bad = validate_plugin_manifest(record.manifest)) return bad;
  if (record.id != record.manifest.id) return "plugin id must match the manifest id";
  if (record.manifest_hash != plugin_manifest_hash(record.manifest)) return "manifest_hash does not match the manifest";
  // The minimum can be dereferenced in the message because a manifest without one always passes
  // this test.
  if (!version_at_least(record.manifest.min_wendro, daemon_version))
    return fmt::format("plugin needs Wendro {} or newer", *record.manifest.min_wendro);
  if (const auto* git = std::get_if<PluginSource::Git>(&record.source.v)) {
    if (auto bad = check_git_url(git->url)) return bad;
    if (!record.commit) return "a git plugin needs a pinned commit";
    const auto& commit = *record.commit;
    // Branch names, tags and shortened hashes are refused here; hex digits of either case are
    // accepted.
    if (commit.size() != 40 || commit.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      return "commit must be a full 40-character commit hash";
  } else if (const auto* local = std::get_if<PluginSource::Local>(&record.source.v)) {
    if (record.commit) return "a local plugin has no commit";
    if (!is_absolute_any_platform(local->path)) return "a local plugin path must be absolute";
  }
  for (const auto& [key, user] : record.run_as_users) {
    // Keys are a node's UUID or "*"; the account name is only checked for not being blank.
    if (key != "*" && !Uuid::parse(key)) return fmt::format("run-as key '{}' must be a node id or *", key);
    if (blank(user)) return "run-as user must not be empty";
  }
  return std::nullopt;
}

ServerMessage plugin_error_reply(const ClientMessage& request, std::string message) {
  namespace cm = client_message;
  // Stays empty for request types not in the chain, and the reply then names no plugin.
  std::optional<std::string> plugin;
  if (const auto* save = request.get<cm::SavePlugin>()) plugin = save->plugin.id;
  else if (const auto* remove = request.get<cm::RemovePlugin>()) plugin = remove->id;
  else if (const auto* log = request.get<cm::GetPluginLog>()) plugin = log->plugin_id;
  else if (const auto* view = request.get<cm::RenderPluginView>()) plugin = view->plugin_id;
  else if (const auto* action = request.get<cm::PluginViewAction>()) plugin = action->plugin_id;
  else if (const auto* command = request.get<cm::RunPluginCommand>()) plugin = command->plugin_id;
  return ServerMessage::make(server_message::PluginError{std::move(plugin), std::move(message)});
}

}  // namespace wendro::daemon::small_operations
