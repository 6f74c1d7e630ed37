// Which catalogued tools name the service this build lacks.

#include <gtest/gtest.h>

#include "client/mcp/tools/unbuilt.hpp"

namespace wendro::client::mcp {
namespace {

// Looks up six tool names and compares each answer with the expected service: the lessons tool is
// the one row that names a service, and the other five must give nullopt.
TEST(UnbuiltTools, ToolsOfAMissingServiceNameIt) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"wendro_factory_overview", std::nullopt}, {"wendro_time_entry_create", std::nullopt}, {"wendro_timer_stop", std::nullopt},
      {"wendro_lessons_list", "lessons"},     {"wendro_plugin_list", std::nullopt}, {"wendro_list_sessions", std::nullopt},
  };
  for (const auto& [tool, service] : cases) EXPECT_EQ(missing_service_of(tool), service) << tool;
}

}  // namespace
}  // namespace wendro::client::mcp
