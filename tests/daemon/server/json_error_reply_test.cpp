#include "daemon/server/http/routes/json_error_reply.hpp"

#include <gtest/gtest.h>

namespace wendro::daemon::server {
namespace {

TEST(JsonErrorReply, EscapesTheMessageAndKeepsTheStatus) {
  Request request;
  for (unsigned status : {400u, 401u, 403u, 404u, 500u, 502u}) {
    auto r = json_error_reply(request, status, "bad \"name\"\n\x01");
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.body, R"({"error":"bad \"name\"\n\u0001"})");
    EXPECT_EQ(r.fields.get("Content-Type"), std::optional<std::string_view>("application/json"));
  }
}

}  // namespace
}  // namespace wendro::daemon::server
