/*
 * Answers the guide, command help and documentation tools from within the client.
 * is_guide_docs_tool tells which names belong here, and run_guide_docs_tool hands the arguments to
 * the matching helper. Argument errors are returned before any lookup is made.
 */
#include "client/mcp/guide_docs_tools.hpp"

#include <algorithm>

#include "client/cli/root_command.hpp"
#include "client/docs/embedded_docs.hpp"
#include "client/guide/guide_text.hpp"
#include "client/mcp/tool_args.hpp"
#include "client/mcp/tool_roundtrip.hpp"

namespace wendro::client::mcp {

namespace {

constexpr std::uint64_t kDefaultDocsLimit = 8;
constexpr std::uint64_t kMaxDocsLimit = 20;

Result<std::string> docs_search_tool(const json::Value& arguments) {
  auto query = required_str_arg(arguments, "query");
  if (!query) return std::unexpected(std::move(query.error()));
  auto limit = optional_integer_arg(arguments, "limit");
  if (!limit) return std::unexpected(std::move(limit.error()));
  // An absent limit gives 8, a limit of 50 is cut to 20 without an error, and 5 stays 5.
  const std::uint64_t wanted = std::min(limit->value_or(kDefaultDocsLimit), kMaxDocsLimit);
  return docs_search(*query, static_cast<std::size_t>(wanted));
}

Result<std::string> docs_read_tool(const json::Value& arguments) {
  auto page = required_str_arg(arguments, "page");
  if (!page) return std::unexpected(std::move(page.error()));
  auto section = string_arg(arguments, "section");
  // The optional view borrows the text held by section, which therefore has to live until
  // docs_read returns.
  auto text = docs_read(*page, section ? std::optional<std::string_view>(*section) : std::nullopt);
  if (!text) return std::unexpected(std::move(text.error()));
  // A long page is clipped to the tool text budget, not refused.
  return clip_chars(std::move(*text), kToolTextBudget);
}

}  // namespace

bool is_guide_docs_tool(std::string_view name) {
  return name == "wendro_guide" || name == "wendro_cli_help" || name == "wendro_docs_search" ||
         name == "wendro_docs_read";
}

// The last case tests no name: anything but the three above gets command help, so callers must ask
// is_guide_docs_tool first.
Result<std::string> run_guide_docs_tool(std::string_view name, const json::Value& arguments) {
  if (name == "wendro_guide") return guide_tool(arguments);
  if (name == "wendro_docs_search") return docs_search_tool(arguments);
  if (name == "wendro_docs_read") return docs_read_tool(arguments);
  const std::string command = string_arg(arguments, "command").value_or("");
  return cli::cli_help_text(command, cli::process_environment());
}

}  // namespace wendro::client::mcp
