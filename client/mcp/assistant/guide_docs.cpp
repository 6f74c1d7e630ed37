/*
 * Answers five tool names from text and files the process can reach by itself, so each call runs
 * synchronously and returns a plain Result. run_guide_docs_tool picks the handler; the two
 * documentation handlers check their arguments, then hand over to the docs search and reader. The
 * status handler gathers facts instead: it scans PATH, reads the two agent configuration files
 * into lists of labelled server names, and derives both the listing and the installed answer from
 * those lists. Nothing is kept between calls, so each report shows the files as they stand at that
 * moment.
 */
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
  // With no limit given a search asks for 8 hits; a request for 50 is cut to 20 rather than
  // refused, and one for 5 stays 5.
  const std::uint64_t wanted = std::min(limit->value_or(kDefaultDocsLimit), kMaxDocsLimit);
  return docs_search(*query, static_cast<std::size_t>(wanted));
}

Result<std::string> docs_read_tool(const json::Value& arguments) {
  auto page = required_str_arg(arguments, "page");
  if (!page) return std::unexpected(std::move(page.error()));
  auto section = string_arg(arguments, "section");
  auto text = docs_read(*page, section ? std::optional<std::string_view>(*section) : std::nullopt);
  if (!text) return std::unexpected(std::move(text.error()));
  // Without a section the reader is asked for the page as a whole, so the text is clipped here to
  // stay within the tools' text budget.
  return clip_chars(std::move(*text), kToolTextBudget);
}

// Whether a file named `wendro` (or `wendro.exe`) stands in a folder of PATH, links followed.
bool client_on_path() {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  // The error_code overload keeps a missing or unreadable folder from throwing; the test is then
  // false and the scan moves on.
  std::error_code ec;
  std::string_view rest = path;
  while (true) {
    const auto colon = rest.find(':');
    // For "/a:/b" the first pass takes "/a" and leaves "/b"; the second finds no colon, so
    // substr(0, npos) takes all that remains and the loop ends after testing it. An empty entry
    // gives a bare file name, looked up in the current directory.
    const std::filesystem::path dir(rest.substr(0, colon));
    for (const char* name : {"wendro", "wendro.exe"})
      if (std::filesystem::is_regular_file(dir / name, ec)) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

std::vector<std::string> sorted_keys(const json::Object& object) {
  std::vector<std::string> keys;
  for (const auto& m : object) keys.push_back(m.key);
  std::ranges::sort(keys);
  return keys;
}

// The servers of ~/.claude.json: the user's own, then each project's, keys in byte order; an
// unreadable or malformed file lists none.
std::vector<std::string> claude_servers(const std::filesystem::path& file) {
  std::vector<std::string> out;
  auto text = platform::read_file(file);
  if (!text) return out;
  auto doc = json::parse(*text);
  if (!doc || !doc->is_object()) return out;
  if (const json::Value* servers = doc->find("mcpServers"); servers && servers->is_object())
    for (const auto& key : sorted_keys(servers->as_object())) out.push_back(fmt::format("{} (user)", key));
  const json::Value* projects = doc->find("projects");
  if (!projects || !projects->is_object()) return out;
  std::vector<const json::Member*> entries;
  // Pointers are sorted instead of copies, so whole project entries are not duplicated. They point
  // into `doc`, which must stay alive and unchanged until the loop below is done.
  for (const auto& m : projects->as_object()) entries.push_back(&m);
  std::ranges::sort(entries, {}, [](const json::Member* m) { return std::string_view(m->key); });
  for (const json::Member* project : entries) {
    const json::Value* servers = project->value.is_object() ? project->value.find("mcpServers") : nullptr;
    if (!servers || !servers->is_object()) continue;
    for (const auto& key : sorted_keys(servers->as_object())) out.push_back(fmt::format("{} (project {})", key, project->key));
  }
  return out;
}

// The keys of the `mcp_servers` table of ~/.codex/config.toml, in byte order.
std::vector<std::string> codex_servers(const std::filesystem::path& file) {
  std::vector<std::string> out;
  auto text = platform::read_file(file);
  if (!text) return out;
  auto doc = toml::parse(*text);
  if (!doc) return out;
  const toml::Node* servers = doc->find("mcp_servers");
  if (!servers || !servers->is_table()) return out;
  for (const auto& e : servers->as_table()) out.push_back(e.key);
  std::ranges::sort(out);
  return out;
}

std::string listed_or_none(const std::vector<std::string>& items) {
  return items.empty() ? std::string("none") : fmt::format("{}", fmt::join(items, ", "));
}

}  // namespace

std::string mcp_status_report() {
  std::string out = fmt::format("wendro CLI on PATH: {}\n", client_on_path() ? "yes" : "no");
  const char* home_env = std::getenv("HOME");
  // An unset and an empty HOME are treated alike, since an empty one would turn the paths below
  // into relative ones. The PATH line already gathered is still returned.
  if (!home_env || !*home_env) return out + "Home directory unknown; cannot read agent configuration.\n";
  const std::filesystem::path home = home_env;
  const auto claude = claude_servers(home / ".claude.json");
  const auto codex = codex_servers(home / ".codex" / "config.toml");
  out += fmt::format("Claude Code MCP servers: {}\n", listed_or_none(claude));
  out += fmt::format("Codex MCP servers: {}\n", listed_or_none(codex));
  // Entries carry a label after the key, such as "wendro-report (user)", so the test compares the
  // start and not the whole. A key that merely begins this way, like "wendro-report-2", counts
  // too.
  const auto reports = [](const std::string& item) { return item.starts_with("wendro-report"); };
  const bool installed = std::ranges::any_of(claude, reports) || std::ranges::any_of(codex, reports);
  out += fmt::format("wendro-report installed: {}\n",
                     installed ? "yes" : "no - see `wendro guide mcp` for the install commands");
  out +=
      "This reflects the account running this tool on this node (the agent's user for Claude and Codex, the daemon's "
      "account for OpenRouter); other accounts and nodes have their own configuration.\n";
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
  if (name == "wendro_mcp_status") return mcp_status_report();
  // Reached by wendro_cli_help and by any name not matched above, so callers ask
  // is_guide_docs_tool first. A missing command is passed on as empty text.
  const std::string command = string_arg(arguments, "command").value_or("");
  return cli::cli_help_text(command, cli::process_environment());
}

}  // namespace wendro::client::mcp
