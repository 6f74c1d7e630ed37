/*
 * Runs the `tool` command: it either lists the tool catalogue or calls one tool and prints its
 * text. A call passes through parse_tool_arguments, resolve_tool_connection and run_tool in that
 * order, so bad JSON is reported before a token is looked for. Errors travel up as Results and are
 * printed in one place, `report`, which also supplies the exit status 1. Listing needs neither
 * settings nor a token.
 */
#include "client/mcp/tool_command.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/arg_helpers.hpp"
#include "client/mcp/catalog/catalogs.hpp"
#include "client/mcp/jsonrpc/tool_schema_check.hpp"
#include "client/mcp/servers.hpp"
#include "client/mcp/shell_tool_commands.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::client::mcp {

namespace {

constexpr std::string_view kNoToken =
    "no daemon token: run inside a Wendro session, pass --token, or let the local Wendro daemon finish setting up "
    "(wendro doctor)";

// A missing member and one of another type both give an empty string, so an incomplete catalogue
// entry still gets a usage line.
std::string text_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.is_object() ? v.find(key) : nullptr;
  return m && m->is_string() ? m->as_string() : std::string();
}

// Properties `query` and `limit` with `query` required give "limit, query*". A tool without an
// object of properties gives an empty list and shows as "name()".
std::string argument_list(const json::Value& tool) {
  const json::Value* schema = tool.is_object() ? tool.find("inputSchema") : nullptr;
  const json::Value* properties = schema && schema->is_object() ? schema->find("properties") : nullptr;
  if (!properties || !properties->is_object()) return {};
  const json::Value* required = schema->find("required");
  auto is_required = [required](const std::string& key) {
    if (!required || !required->is_array()) return false;
    return std::ranges::any_of(required->as_array(), [&](const json::Value& r) { return r.is_string() && r.as_string() == key; });
  };
  std::vector<std::string> keys;
  for (const auto& m : properties->as_object()) keys.push_back(m.key);
  std::ranges::sort(keys);
  // unique removes neighbours alone, so it relies on the sort before it.
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  // The star is added last: the lookup needs the bare key, and a star added earlier would take
  // part in sorting and in the removal of duplicates.
  for (auto& k : keys)
    if (is_required(k)) k += "*";
  return fmt::format("{}", fmt::join(keys, ", "));
}

std::string first_sentence(const std::string& description) {
  const auto end = description.find(". ");
  // Cuts before the full stop, so "Lists notes. Newest first." becomes "Lists notes". A text
  // without ". " is returned whole, with its final stop.
  return end == std::string::npos ? description : description.substr(0, end);
}

// Returns the exit status, so that callers can print the error and end the command in one
// statement.
int report(const Console& console, const Error& error) {
  console.eprint(error_report(error));
  return 1;
}

}  // namespace

std::vector<std::string> tool_usage_lines(const json::Value& catalog) {
  std::vector<std::string> out;
  if (!catalog.is_array()) return out;
  for (const auto& tool : catalog.as_array())
    out.push_back(fmt::format("{}({})\n    {}", text_member(tool, "name"), argument_list(tool),
                              first_sentence(text_member(tool, "description"))));
  return out;
}

Result<json::Value> parse_tool_arguments(std::string_view text) {
  auto parsed = json::parse(text);
  // Text that is not JSON keeps the parser's message under this context. Valid JSON of another
  // kind, such as an array, gets the message with an example below.
  if (!parsed) return std::unexpected(Error(parsed.error().message).context("the arguments must be a JSON object"));
  if (!parsed->is_object()) return fail("the arguments must be a JSON object, e.g. '{\"query\": \"backups\"}'");
  return std::move(*parsed);
}

// Looks at the first word of the path alone, so `tool ls` and `tool call` both match. The empty
// test guards the index.
bool is_tool_command(const cli::Matches& command) { return !command.path.empty() && command.path[0] == "tool"; }

Result<ToolConnectSettings> resolve_tool_connection(const RootOptions& root) {
  auto settings = full_server_settings(root);
  if (!settings) return std::unexpected(std::move(settings.error()));
  // Settings can be read successfully and still hold an empty token, so this is checked
  // separately, before any tool is called.
  if (settings->token.empty()) return fail(std::string(kNoToken));
  return settings;
}

Task<int> run_tool_command(const RootOptions& root, const cli::Matches& command, const Console& console) {
  auto record = read_tool_command(command);
  if (!record) co_return report(console, record.error());
  if (const auto* ls = std::get_if<ToolCommand::Ls>(&record->v)) {
    json::Value catalog = mcp_tool_catalog();
    if (ls->json) {
      json::normalise(catalog);
      console.print(json::to_pretty(catalog) + "\n");
      co_return 0;
    }
    const auto entries = tool_usage_lines(catalog);
    console.print(fmt::format("{}\n", fmt::join(entries, "\n")));
    console.print("\n* required. Run one with: wendro tool call <name> '<json arguments>'\n");
    co_return 0;
  }
  // The listing has returned by now, so the record must hold a Call; std::get throws for any other
  // alternative. The reference points into `record`, which stays in the coroutine's frame until
  // the end.
  const auto& call = std::get<ToolCommand::Call>(record->v);
  auto arguments = parse_tool_arguments(call.args);
  if (!arguments) co_return report(console, arguments.error());
  auto settings = resolve_tool_connection(root);
  if (!settings) co_return report(console, settings.error());
  // run_tool takes its parameters by reference, and a coroutine does not copy those into its
  // frame. Awaiting it right here keeps the settings, name and arguments alive until it has
  // finished.
  auto ran = co_await run_tool(*settings, call.name, *arguments, console);
  co_return ran ? 0 : report(console, ran.error());
}

Task<Result<void>> run_tool(const ToolConnectSettings& settings, const std::string& name, const json::Value& arguments,
                            const Console& console) {
  // The argument check of the tool servers, against the same tool list.
  if (auto checked = check_tool_arguments(mcp_tool_catalog(), name, arguments); !checked)
    co_return std::unexpected(std::move(checked.error()));
  auto text = co_await call_mcp_tool(name, arguments, settings);
  if (!text) co_return std::unexpected(std::move(text.error()));
  // Reached after a successful call alone, so a failed one prints nothing here and leaves the
  // message to the caller.
  console.print(*text + "\n");
  co_return Result<void>{};
}

}  // namespace wendro::client::mcp
