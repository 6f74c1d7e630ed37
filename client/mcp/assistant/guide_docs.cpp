#include "client/mcp/assistant/guide_docs.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/cli/root_command.hpp"
#include "client/docs/embedded_docs.hpp"
#include "client/docs/guide_text.hpp"
#include "client/mcp/tool_args.hpp"
#include "client/mcp/tool_roundtrip.hpp"
#include "util/json/parser.hpp"
#include "util/platform/files/private_files.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/toml/parser.hpp"

namespace wendro::client::mcp {

namespace {

constexpr std::uint64_t kDefaultDocsLimit = 8;
constexpr std::uint64_t kMaxDocsLimit = 20;

Result<std::string> docs_search_tool(const json::Value& arguments) {
  auto query = required_str_arg(arguments, "query");
  if (!query) return std::unexpected(std::move(query.error()));
  auto limit = optional_integer_arg(arguments, "limit");
  if (!limit) return std::unexpected(std::move(limit.error()));
  const std::uint64_t wanted = std::min(limit->value_or(kDefaultDocsLimit), kMaxDocsLimit);
  return docs_search(*query, static_cast<std::size_t>(wanted));
}

Result<std::string> docs_read_tool(const json::Value& arguments) {
  auto page = required_str_arg(arguments, "page");
  if (!page) return std::unexpected(std::move(page.error()));
  auto section = string_arg(arguments, "section");
  auto text = docs_read(*page, section ? std::optional<std::string_view>(*section) : std::nullopt);
  if (!text) return std::unexpected(std::move(text.error()));
  return clip_chars(std::move(*text), kToolTextBudget);
}

// The names of the tool servers a configuration file lists, "not found" without the file.
std::string server_names(const std::filesystem::path& path, bool json_file) {
  auto text = platform::read_file(path);
  if (!text) return std::filesystem::exists(path) ? "unreadable" : "not found";
  std::vector<std::string> names;
  if (json_file) {
    auto doc = json::parse(*text);
    if (!doc) return "not valid JSON";
    const json::Value* servers = doc->is_object() ? doc->find("mcpServers") : nullptr;
    if (servers && servers->is_object())
      for (const auto& m : servers->as_object()) names.push_back(m.key);
  } else {
    auto doc = toml::parse(*text);
    if (!doc) return "not valid TOML";
    const toml::Node* servers = doc->find("mcp_servers");
    if (servers && servers->is_table())
      for (const auto& e : servers->as_table()) names.push_back(e.key);
  }
  if (names.empty()) return "no MCP servers";
  return fmt::format("{}", fmt::join(names, ", "));
}

}  // namespace

std::string mcp_install_status() {
  const char* home_env = std::getenv("HOME");
  const std::filesystem::path home = home_env && *home_env ? home_env : "";
  std::string out = "Wendro MCP set-up of this account on this node\n";
  const auto wendro = platform::find_on_path("wendro");
  out += fmt::format("- `wendro` on PATH: {}\n", wendro ? "yes (" + wendro->string() + ")" : std::string("no"));
  if (home.empty()) {
    out += "- no home folder: the coding tools' configurations cannot be read\n";
  } else {
    out += fmt::format("- Claude Code ({}): {}\n", (home / ".claude.json").string(), server_names(home / ".claude.json", true));
    out += fmt::format("- Codex ({}): {}\n", (home / ".codex" / "config.toml").string(),
                       server_names(home / ".codex" / "config.toml", false));
  }
  out += "Install commands for each tool: wendro_guide with topic mcp (or `wendro guide mcp`).\n";
  return out;
}

bool is_guide_docs_tool(std::string_view name) {
  return name == "wendro_guide" || name == "wendro_cli_help" || name == "wendro_docs_search" ||
         name == "wendro_docs_read" || name == "wendro_mcp_status";
}

Result<std::string> run_guide_docs_tool(std::string_view name, const json::Value& arguments) {
  if (name == "wendro_guide") return guide_tool(arguments);
  if (name == "wendro_docs_search") return docs_search_tool(arguments);
  if (name == "wendro_docs_read") return docs_read_tool(arguments);
  if (name == "wendro_mcp_status") return clip_chars(mcp_install_status(), kToolTextBudget);
  const std::string command = string_arg(arguments, "command").value_or("");
  return cli::cli_help_text(command, cli::process_environment());
}

}  // namespace wendro::client::mcp
