// The web relay hello: accepted client ids, and each refusal with its message.

#include <gtest/gtest.h>

#include <string>

#include "tunnel/web_relay_hello.hpp"

namespace wendro::tunnel {
namespace {

TEST(WebRelayHello, Accepted) {
  struct Case {
    std::string hello;
    std::string client_id;
  };
  const Case cases[] = {
      {R"({"client_id":"beef"})", "beef"},
      {R"( {"other": [1, 2], "client_id": "0a9f"}  )" "\n", "0a9f"},
      {R"({"client_id":")" + std::string(64, 'a') + R"("})", std::string(64, 'a')},
  };
  for (auto& c : cases) {
    auto got = parse_web_relay_hello(c.hello);
    ASSERT_TRUE(got) << c.hello << ": " << got.error().to_string();
    EXPECT_EQ(*got, c.client_id);
  }
}

TEST(WebRelayHello, Refused) {
  const std::string bad_id = "web relay client id must be 1 to 64 lowercase hex characters";
  const std::string not_json = "web relay hello is not valid JSON";
  std::string padded_to_limit = R"({"client_id":"ab"})";
  padded_to_limit.append(1024 - padded_to_limit.size(), ' ');
  struct Case {
    std::string hello;
    std::string outer;  // the outermost text of the error
  };
  const Case cases[] = {
      {R"({"client_id":"BEEF"})", bad_id},
      {R"({"client_id":""})", bad_id},
      {R"({"client_id":")" + std::string(65, 'a') + R"("})", bad_id},
      {R"({"client_id":"12g4"})", bad_id},
      {R"({"client_id":"ab"} x)", not_json},
      {R"({"client_id":"ab"}{})", not_json},
      {R"({"clientid":"ab"})", not_json},
      {R"({"client_id":12})", not_json},
      {R"(["ab"])", not_json},
      {"", not_json},
      {padded_to_limit + " ", "web relay hello is larger than 1024 bytes"},
  };
  for (auto& c : cases) {
    auto got = parse_web_relay_hello(c.hello);
    ASSERT_FALSE(got) << c.hello;
    EXPECT_EQ(got.error().chain().front(), c.outer) << c.hello;
  }
  EXPECT_TRUE(parse_web_relay_hello(padded_to_limit)) << "exactly 1024 bytes is accepted";
}

}  // namespace
}  // namespace wendro::tunnel
