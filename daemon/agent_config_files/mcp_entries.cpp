/*
 * Works out where a coding tool keeps its MCP configuration and computes the edited text of that
 * file, leaving the writing to the caller. JSON is parsed, changed as a tree and printed anew, so
 * its layout is not kept; TOML is edited as lines, so what stands outside our table keeps its
 * comments and spacing. Both edits answer with no text when nothing would change, so the same edit
 * applied to its own result yields none. The TOML side passes around views of the caller's text,
 * which has to stay alive until the lines are joined.
 */
#include "daemon/agent_config_files/mcp_entries.hpp"

#include <algorithm>
#include <vector>

#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/text/unicode.hpp"
#include "util/toml/writer.hpp"

namespace wendro::daemon::agent_config_files {

namespace fs = std::filesystem;

namespace {

// Both the line searched for and the first line of a newly written table, so the two cannot drift
// apart.
constexpr std::string_view kCodexHeader = "[mcp_servers.wendro]";

json::Value mcp_args() { return json::Array{json::Value("mcp")}; }

// The text's lines: split at line feeds, a carriage return before one dropped, no empty line
// after a final line feed.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A carriage return belongs to the line end only before a line feed: "a\r\nb\r" gives "a" and
    // "b\r".
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Ends each line with a plain line feed, so a changed file with CRLF line ends comes out with LF
// ones. With no lines left, as when our table was the whole file, the result is a single line
// feed.
std::string join_lines(const std::vector<std::string_view>& lines) {
  std::string out;
  for (std::string_view line : lines) {
    out += line;
    out += '\n';
  }
  return out.empty() ? std::string("\n") : out;
}

std::string_view trim_line_breaks_end(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

bool is_table_header(std::string_view trimmed) { return trimmed.starts_with('['); }

// "command" followed, after optional white space, by "=".
bool is_command_line(std::string_view trimmed) {
  if (!trimmed.starts_with("command")) return false;
  // Looks past the 7 letters of the key: `command = "x"` leaves an equals sign first and matches,
  // while `commands = "x"` leaves an "s" and does not.
  std::string_view rest = text::trim_unicode_space(trimmed.substr(7));
  return rest.starts_with('=');
}

// The pointer leads into the object's own storage, so adding, erasing or sorting members makes it
// stale.
json::Member* find_member(json::Object& object, std::string_view key) {
  auto it = std::find_if(object.begin(), object.end(), [&](const json::Member& m) { return m.key == key; });
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

std::optional<McpConfigLocation> mcp_config_location(const AgentSetupTarget& target, std::string_view agent_id) {
  if (agent_id == "claude") {
    // Claude's file lies directly in the home folder by default, so it does not go through
    // agent_config_dir as the other two do.
    auto dir = target_env_value(target, "CLAUDE_CONFIG_DIR");
    return McpConfigLocation{(dir ? fs::path(*dir) : target.home) / ".claude.json", McpConfigFormat::Json};
  }
  const bool codex = agent_id == "codex";
  if (!codex && agent_id != "gemini") return std::nullopt;
  const CodingToolRow* row = agent_tool_by_name(agent_id);
  if (!row) return std::nullopt;
  auto dir = agent_config_dir(target, *row);
  if (!dir) return std::nullopt;
  if (codex) return McpConfigLocation{*dir / "config.toml", McpConfigFormat::Toml};
  return McpConfigLocation{*dir / "settings.json", McpConfigFormat::Json};
}

json::Value claude_mcp_entry(std::string_view client_exe) {
  return json::Object{{"args", mcp_args()},
                      {"command", json::Value(client_exe)},
                      {"env", json::Object{}},
                      {"type", json::Value("stdio")}};
}

json::Value gemini_mcp_entry(std::string_view client_exe) {
  return json::Object{{"args", mcp_args()}, {"command", json::Value(client_exe)}};
}

std::expected<ConfigEdit, std::string> merge_mcp_server_entry(std::optional<std::string_view> content,
                                                              const std::optional<json::Value>& entry) {
  json::Value doc = json::Object{};
  // Blank text is not valid JSON, so a blank file is treated like a missing one and starts from an
  // empty object.
  if (content && !text::trim_unicode_space(*content).empty()) {
    auto parsed = json::Parser(*content).parse_document();
    if (!parsed) return std::unexpected("cannot parse: " + json::describe(*content, parsed.error()));
    doc = std::move(*parsed);
  }
  if (!doc.is_object()) return std::unexpected(std::string("settings file is not a JSON object"));
  // Sorted throughout (the last of repeated keys kept), as the file is written back, so that
  // the entry is compared with what the file would hold.
  json::normalise(doc);
  json::Member* servers = find_member(doc.as_object(), "mcpServers");
  // Null also when `mcpServers` is there but is no object. Removal then ends as "no change", while
  // insertion reports the wrong type further down.
  json::Member* current = servers && servers->value.is_object() ? find_member(servers->value.as_object(), "wendro")
                                                                : nullptr;
  if (entry) {
    json::Value wanted = *entry;
    // With both sides normalised, an entry that differs only in the order of its keys counts as
    // equal and causes no rewrite.
    json::normalise(wanted);
    if (current && current->value == wanted) return ConfigEdit{};
    if (!servers) {
      doc.as_object().push_back({"mcpServers", json::Object{}});
      json::normalise(doc);
      // Looked up again because the push may move the members and the sort may reorder them.
      // `current` is null on this path, so no other pointer is left stale.
      servers = find_member(doc.as_object(), "mcpServers");
    }
    if (!servers->value.is_object()) return std::unexpected(std::string("mcpServers is not a JSON object"));
    if (current) {
      current->value = std::move(wanted);
    } else {
      servers->value.as_object().push_back({"wendro", std::move(wanted)});
      json::normalise(servers->value);
    }
  } else {
    if (!current) return ConfigEdit{};
    auto& members = servers->value.as_object();
    // Turns the pointer into an index for the erase. An `mcpServers` that loses its last member
    // here stays in the file as an empty object.
    members.erase(members.begin() + (current - members.data()));
  }
  return json::to_pretty(doc) + "\n";
}

std::string_view replace_mcp_command_line(McpCommandRewrite& state, std::string_view line) {
  // Lines must come in file order, as `inside` carries over from one call to the next: each header
  // sets it anew, which keeps a `command` key of another server's table untouched. The result may
  // be a view of `state.prepared`, so the state must outlive it.
  std::string_view trimmed = text::trim_unicode_space(line);
  if (is_table_header(trimmed)) {
    state.inside = trimmed == kCodexHeader;
    return line;
  }
  if (!state.inside || !is_command_line(trimmed) || trimmed == state.prepared) return line;
  state.changed = true;
  return state.prepared;
}

ConfigEdit update_codex_mcp_section(std::optional<std::string_view> content, std::optional<std::string_view> command) {
  const std::vector<std::string_view> lines = split_lines(content.value_or(""));
  const bool has_table = std::any_of(lines.begin(), lines.end(), [](std::string_view line) {
    return text::trim_unicode_space(line) == kCodexHeader;
  });

  if (!has_table) {
    if (!command) return std::nullopt;
    std::string section = std::string(kCodexHeader) + "\ncommand = " + toml::quote_string(*command) +
                          "\nargs = [\"mcp\"]\n";
    // Line breaks at the end are cut first so that one blank line separates the new table: "a =
    // 1\n\n\n" becomes "a = 1\n\n" and then the section.
    std::string_view kept = trim_line_breaks_end(content.value_or(""));
    if (kept.empty()) return section;
    return std::string(kept) + "\n\n" + section;
  }

  // Holds views of `content` and, after a rewrite, of `rewrite.prepared`, so the join has to
  // happen before `rewrite` goes out of scope.
  std::vector<std::string_view> out;
  if (command) {
    // Only the command line of our own table is brought up to date; the rest stays as written.
    McpCommandRewrite rewrite{.prepared = "command = " + toml::quote_string(*command)};
    for (std::string_view line : lines) out.push_back(replace_mcp_command_line(rewrite, line));
    if (!rewrite.changed) return std::nullopt;
    return join_lines(out);
  }

  // Our table goes, with every line up to the next table header.
  bool skipping = false;
  // From the lines "[a]", "x = 1", our header, "command = ...", "[b]" the result keeps "[a]", "x =
  // 1" and "[b]": the header that ends the skipping is itself kept.
  for (std::string_view line : lines) {
    std::string_view trimmed = text::trim_unicode_space(line);
    if (trimmed == kCodexHeader) {
      skipping = true;
      continue;
    }
    if (skipping && is_table_header(trimmed)) skipping = false;
    if (!skipping) out.push_back(line);
  }
  return join_lines(out);
}

}  // namespace wendro::daemon::agent_config_files
