#include "daemon/knowledge/setup/plugin_mcp.hpp"

#include <array>

#include <fmt/format.h>

#include "daemon/agent_config_files/mcp_entries.hpp"
#include "daemon/knowledge/setup/tool_files.hpp"
#include "util/text/unicode.hpp"
#include "util/json/writer.hpp"
#include "util/toml/parser.hpp"
#include "util/toml/writer.hpp"

namespace wendro::knowledge {

namespace {

using daemon::plugins::PluginMcpServer;
namespace acf = daemon::agent_config_files;

bool is_daemon_member(std::string_view name) { return name.starts_with(kPluginServerPrefix); }

bool is_daemon_header(std::string_view trimmed) {
  constexpr std::string_view prefix = "[mcp_servers.";
  return trimmed.starts_with(prefix) && trimmed.substr(prefix.size()).starts_with(kPluginServerPrefix);
}

std::string toml_array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += toml::quote_string(items[i]);
  }
  return out + "]";
}

json::Value json_entry(const PluginMcpServer& server, bool with_type) {
  json::Array args;
  for (const std::string& a : server.args) args.push_back(json::Value(a));
  json::Object env;
  for (const auto& [k, v] : server.env) env.push_back({k, json::Value(v)});
  json::Object entry{{"args", std::move(args)}, {"command", json::Value(server.program)}, {"env", std::move(env)}};
  if (with_type) entry.push_back({"type", json::Value("stdio")});
  return entry;
}

// The file's new text, none when nothing is to be written.
std::expected<std::optional<std::string>, std::string> json_edit(const std::optional<std::string>& current,
                                                                 const std::vector<PluginMcpServer>& servers,
                                                                 bool with_type) {
  const bool blank = !current || current->find_first_not_of(" \t\r\n") == std::string::npos;
  if (blank && servers.empty()) return std::nullopt;
  auto read = parse_settings(current);
  if (!read) return std::unexpected(std::move(read.error()));
  json::Value doc = *read;
  const json::Value* before = find_member(doc, "mcpServers");
  if (!before && servers.empty()) return std::nullopt;
  const json::Value remembered = before ? *before : json::Value();
  json::Value& members = member_or_insert(doc, "mcpServers", json::Object{});
  if (!members.is_object()) return std::unexpected(std::string("mcpServers is not a JSON object"));
  std::erase_if(members.as_object(), [](const json::Member& m) { return is_daemon_member(m.key); });
  for (const PluginMcpServer& server : servers) {
    erase_member(members, server.name);
    members.as_object().push_back({server.name, json_entry(server, with_type)});
  }
  json::normalise(doc);
  if (*doc.find("mcpServers") == remembered) return std::nullopt;
  return json::to_pretty(doc) + "\n";
}

}  // namespace

std::string codex_plugin_tables(std::string_view current, const std::vector<PluginMcpServer>& servers) {
  std::string text;
  bool inside = false;
  std::string_view rest = current;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view trimmed = text::trim_unicode_space(line);
    if (trimmed.starts_with('[')) {
      inside = is_daemon_header(trimmed);
      if (inside) continue;
    } else if (inside) {
      continue;
    }
    text += line;
    text += '\n';
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
    text.pop_back();
  for (const PluginMcpServer& server : servers) {
    if (!text.empty()) text += "\n\n";
    text += fmt::format("[mcp_servers.{}]\ncommand = {}\nargs = {}", server.name, toml::quote_string(server.program),
                        toml_array(server.args));
    if (!server.env.empty()) {
      text += fmt::format("\n\n[mcp_servers.{}.env]", server.name);
      for (const auto& [k, v] : server.env) text += fmt::format("\n{} = {}", toml::quote_string(k), toml::quote_string(v));
    }
  }
  if (!text.empty()) text += '\n';
  return text;
}

std::vector<AiSetupCheck> plugin_mcp_checks(const SetupContext& context) {
  static constexpr std::array<std::string_view, 3> kTools{"claude", "codex", "gemini"};
  std::vector<AiSetupCheck> out;
  const auto& servers = context.plugin_servers;
  for (std::string_view tool : kTools) {
    const CodingToolRow* row = agent_tool_by_name(tool);
    if (!row || !user_tool_dir(context, tool)) continue;  // the user-level files in every scope
    auto location = acf::mcp_config_location(context.target, tool);
    if (!location) continue;
    const std::string key = fmt::format("plugin-mcp:{}", tool), label = fmt::format("{} plugin MCP servers", row->label);
    auto fail = [&](std::string detail) { out.push_back(make_setup_check(key, label, AiSetupCheckState::Error, std::move(detail))); };
    const ToolFile file{location->path, context.target.home};
    auto written = merge_tool_file(context, file, std::nullopt, [&](const std::optional<std::string>& current) -> MergeResult {
      if (location->format == acf::McpConfigFormat::Toml) {
        const std::string text = current.value_or(std::string());
        // A file the tool itself could not read is left for the user to mend.
        if (auto parsed = toml::parse(text); !parsed) return std::unexpected(fmt::format("cannot parse: {}", parsed.error().message));
        std::string next = codex_plugin_tables(text, servers);
        const bool old_blank = text.find_first_not_of(" \t\r\n") == std::string::npos;
        if (next != text && !(next.empty() && old_blank)) return next;
        return std::nullopt;
      }
      return json_edit(current, servers, tool == "claude");
    });
    if (!written) {
      fail(std::move(written.error()));
      continue;
    }
    const bool wanted = *written;
    if (wanted || !servers.empty())
      out.push_back(make_setup_check(key, label, AiSetupCheckState::Ok,
                                     fmt::format("{} servers in {}", servers.size(), file.path.string())));
  }
  return out;
}

}  // namespace wendro::knowledge
