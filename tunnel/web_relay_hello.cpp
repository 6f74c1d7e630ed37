#include "tunnel/web_relay_hello.hpp"

#include <algorithm>

#include "util/json/parser.hpp"

namespace wendro::tunnel {

Result<std::string> parse_web_relay_hello(std::string_view hello) {
  if (hello.size() > kMaxWebRelayHello) return failf("web relay hello is larger than {} bytes", kMaxWebRelayHello);
  auto invalid = [](std::string why) {
    return std::unexpected(Error(std::move(why)).context("web relay hello is not valid JSON"));
  };
  auto value = json::parse(hello);
  if (!value) return invalid(json::describe(hello, value.error()));
  if (!value->is_object()) return invalid("expected an object");
  const json::Value* id = value->find("client_id");
  if (!id) return invalid("missing field `client_id`");
  if (!id->is_string()) return invalid("`client_id` is not a string");
  const std::string& text = id->as_string();
  bool lower_hex = std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  if (text.empty() || text.size() > 64 || !lower_hex) {
    return fail("web relay client id must be 1 to 64 lowercase hex characters");
  }
  return text;
}

}  // namespace wendro::tunnel
