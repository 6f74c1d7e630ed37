// The sessions, agents, teams and tasks a request names, found through its declaration at any
// depth, or at the top level only.

#include "protocol/client_message/named_ids.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wendro {
namespace {

// Keeps its own copy of the id, because the callback receives a string_view. The defaulted
// comparison lets EXPECT_EQ compare whole vectors, including their order.
struct Named {
  NamedIdKind kind;
  std::string id;
  friend bool operator==(const Named&, const Named&) = default;
};

// Reads the request and collects the reported ids in the order of the callbacks. Input that is
// refused fails the test and yields an empty list.
std::vector<Named> named(std::string_view json, bool top_level_only = false) {
  auto request = read_client_message(json);
  EXPECT_TRUE(request) << json << ": " << (request ? "" : request.error().message());
  std::vector<Named> out;
  // EXPECT_TRUE records a failure but does not stop, so this return keeps the missing request from
  // being dereferenced below.
  if (!request) return out;
  for_each_named_id(
      *request, [&](NamedIdKind kind, std::string_view id) { out.push_back({kind, std::string(id)}); },
      top_level_only);
  return out;
}

constexpr std::string_view kA = "00000000-0000-4000-8000-00000000000a";
constexpr std::string_view kB = "00000000-0000-4000-8000-00000000000b";

// Each case is walked twice, once at any depth and once at the top level, so an id inside target
// or holder appears in the first list and not in the second.
TEST(NamedIds, FoundAtAnyDepthByTheirKeys) {
  const std::string a(kA), b(kB);
  struct Case {
    std::string name, json;
    std::vector<Named> all, top;
  };
  // The request_id and card_id hold well-formed UUIDs as well, yet are not reported: the key
  // decides, not the look of the value.
  const Case cases[] = {
      {"top-level session", R"({"type":"kill_session","session_id":")" + a + R"("})",
       {{NamedIdKind::session, a}}, {{NamedIdKind::session, a}}},
      {"session in a tagged target",
       R"({"type":"set_layout_slot","request_id":")" + b + R"(","target":{"kind":"session","session_id":")" + a +
           R"("}})",
       {{NamedIdKind::session, a}}, {}},
      {"agent in a tagged holder",
       R"({"type":"hold_factory_card","card_id":")" + b + R"(","holder":{"kind":"agent","agent_id":")" + a +
           R"("},"request_id":"r"})",
       {{NamedIdKind::agent, a}}, {}},
      {"related keys are not names", R"({"type":"send_agent_from_agent","from_agent_id":")" + a +
                                         R"(","to_agent_id":")" + b + R"(","text":"hi"})",
       {}, {}},
      {"nothing named", R"({"type":"list_sessions"})", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(named(c.json), c.all) << c.name;
    EXPECT_EQ(named(c.json, true), c.top) << c.name;
  }
}

}  // namespace
}  // namespace wendro
