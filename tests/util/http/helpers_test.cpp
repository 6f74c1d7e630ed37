/*
 * Checks small helpers with tables of inputs and outcomes: giving a base URL its closing slash,
 * deciding which update URLs may be used, telling loopback hosts and naming the platform. Two
 * loopback rules exist, one for handshakes and a stricter one for update URLs, and the tests pin
 * where they differ.
 */
#include <gtest/gtest.h>

#include "util/http/api_endpoint.hpp"
#include "util/http/loopback.hpp"
#include "util/http/platform.hpp"
#include "util/http/update_url.hpp"

namespace wendro::http {
namespace {

TEST(ApiEndpoint, EndsInExactlyOneSlash) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://dev.example.com/org///", "https://dev.example.com/org/"},
      {"https://dev.example.com/org", "https://dev.example.com/org/"},
      {"https://dev.example.com/org/", "https://dev.example.com/org/"},
      {"https://h/\xc3\xa9/", "https://h/\xc3\xa9/"},
      {"", "/"},
      {"///", "/"},
  };
  // An empty base and one of slashes alone both end as "/".
  for (auto [base, want] : cases) EXPECT_EQ(make_api_endpoint(base, "pat").base_url, want) << base;
  // The credential is kept as given, with its blanks and its slash.
  EXPECT_EQ(make_api_endpoint("x", " pat/ ").credential, " pat/ ");
}

TEST(UpdateUrl, SchemeAndHostRule) {
  constexpr std::string_view kPlain = "plain";
  struct Case {
    std::string_view url, outcome;  // "" accepted, "plain" the plain-http refusal, else the text
  } cases[] = {
      {"https://updates.example.com/manifest.json", ""},
      {"https://10.0.0.1/m.json", ""},
      {"http://LOCALHOST:8080/m.json", ""},
      {"http://127.0.0.2:9/m.json", ""},
      {"http://[::1]:80/m.json", ""},
      {"HTTP://localhost/m.json", ""},
      {"http://10.0.0.1/m.json", kPlain},
      {"http://[::ffff:127.0.0.1]/m.json", kPlain},
      {"http://localhost.evil.example/m.json", kPlain},
      {"ftp://updates.example.com/m.json", "refusing update URL ftp://updates.example.com/m.json: unsupported scheme ftp, use https"},
  };
  // Plain http passes for a loopback host whatever the case of scheme or name. The whole host is
  // compared, so a longer name that starts with localhost is refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = parse_update_url(c.url);
    if (c.outcome.empty()) {
      EXPECT_TRUE(r) << r.error().to_string();
    } else if (c.outcome == kPlain) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), "refusing plain-http update URL " + std::string(c.url) +
                                           ": use https (plain http is allowed only for a loopback host)");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), c.outcome);
    }
  }
  auto bad = parse_update_url("not a url");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().chain().front(), "invalid update URL not a url");
}

TEST(Loopback, HandshakeRule) {
  for (std::string_view yes : {" LocalHost ", "[::1]", "::1", "::ffff:127.0.0.2", "127.255.0.1", "[127.0.0.1]"})
    EXPECT_TRUE(is_loopback_host(yes)) << yes;
  for (std::string_view no : {"127.1", "0.0.0.0", "localhost.", "10.0.0.1", "example.com", "[::2]", ""})
    EXPECT_FALSE(is_loopback_host(no)) << no;
  // An IPv4 loopback address mapped into IPv6 passes the handshake rule above but not this one.
  EXPECT_FALSE(is_update_loopback_host("::ffff:127.0.0.1"));
}

TEST(Platform, Name) { EXPECT_EQ(platform_name(), "linux-x64"); }

}  // namespace
}  // namespace wendro::http
