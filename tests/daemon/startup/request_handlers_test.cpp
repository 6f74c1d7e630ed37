// The committed list of the request kinds this build does not serve yet: a kind that gains a
// handler leaves the list, and no kind goes unanswered without being listed.
#include "daemon/startup/request_handlers.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "daemon/server/dispatch.hpp"

namespace wendro::daemon {
namespace {

TEST(RequestHandlers, TheUnservedKindsAreExactlyTheListed) {
  auto table = build_request_handlers(nullptr);
  std::set<std::string> unserved;
  const auto kinds = client_message_set().kinds();
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    auto kind = static_cast<ClientMessageKind>(i);
    auto route = server::request_route(kind);
    if (route == server::RequestRoute::settled || route == server::RequestRoute::unknown) continue;
    if (server::answered_by_dispatcher(kind) || table->find(kind)) continue;
    unserved.insert(std::string(kinds[i].tag));
  }
  std::ifstream in(std::string(WENDRO_TEST_SOURCE_DIR) + "/daemon/startup/unserved_kinds.txt");
  ASSERT_TRUE(in) << "unserved_kinds.txt";
  std::set<std::string> listed;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') listed.insert(line);
  }
  for (const auto& k : unserved) EXPECT_TRUE(listed.count(k)) << k << " has no handler and is not listed";
  for (const auto& k : listed) EXPECT_TRUE(unserved.count(k)) << k << " is served now: remove its line";
}

}  // namespace
}  // namespace wendro::daemon
