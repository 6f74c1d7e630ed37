/*
 * Answers a tool that cannot run here with an error: it connects, closes the connection again and
 * builds the text from the tool's name.
 */
#include "client/mcp/tools/unbuilt.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace wendro::client::mcp {

std::optional<std::string_view> missing_service_of(std::string_view tool_name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 1> kServices{{{"wendro_lesson", "lessons"}}};
  // Matches by prefix, so a longer name that begins with wendro_lesson counts as well; the first
  // entry that fits wins.
  for (const auto& [prefix, service] : kServices)
    if (tool_name.starts_with(prefix)) return service;
  return std::nullopt;
}

Task<Result<std::string>> not_available_yet(const std::string& name, const ToolConnectSettings& settings) {
  auto connection = co_await connect_for_tools(settings);
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  co_await connection->close();
  std::string text = fmt::format("{} is not available in this build yet", name);
  if (auto service = missing_service_of(name)) text += fmt::format(": the {} service is not served by this build", *service);
  co_return fail(std::move(text));
}

}  // namespace wendro::client::mcp
