// The HTTP routes' token check: what is accepted, what is refused with which status, what is
// audited and what counts towards the address's lock-out.

#include "daemon/auth/http_token.hpp"

#include <gtest/gtest.h>

#include "daemon/config/live_targets.hpp"
#include "tests/daemon/auth/auth_fixture.hpp"

namespace wendro::daemon {
namespace {

using testing::AuthFixture;
using testing::kAdminToken;
using testing::kClusterToken;
namespace ip = boost::asio::ip;

// With std::nullopt the Authorization field is absent altogether, which is not the same as a field
// holding an empty or blank value.
server::Fields auth_header(std::optional<std::string> value) {
  server::Fields f;
  if (value) f.add("Authorization", *value);
  return f;
}

// Each row sends one header and checks the answer, the audit line and the limiter. An answer of
// std::nullopt means the request passes. Only the exact word "Bearer" is stripped: "bearer " plus
// the right token is compared as a whole, so it fails as a wrong token. A header that is absent,
// blank or holds a byte above the tilde gets 401 as well, but is neither audited nor counted as a
// guess.
TEST(HttpTokenCheck, AnswersEveryRowOfTheTable) {
  const std::string admin(kAdminToken), cluster(kClusterToken);
  struct Case {
    const char* name;
    std::optional<std::string> header;
    std::optional<unsigned> answer;
    const char* audit;  // the audit event and detail, or "" for none
    bool counted;
  };
  const Case cases[] = {
      {"bearer admin", "Bearer " + admin, std::nullopt, "", false},
      {"bare admin", admin, std::nullopt, "", false},
      {"blanks around", " \t" + admin + "\t ", std::nullopt, "", false},
      {"usable cluster token", "Bearer " + cluster, std::nullopt, "", false},
      {"lower-case scheme word", "bearer " + admin, 401u, R"("event":"auth_failure","peer_ip":"10.0.0.9","detail":"invalid_token"})", true},
      {"wrong token", "Bearer nope", 401u, R"("event":"auth_failure","peer_ip":"10.0.0.9","detail":"invalid_token"})", true},
      {"no header", std::nullopt, 401u, "", false},
      {"only blanks", "Bearer    ", 401u, "", false},
      {"byte above tilde", admin + "\xC3\xA9", 401u, "", false},
  };
  for (const Case& c : cases) {
    // A new fixture for each row keeps the audit lines and the failure record of one row out of
    // the next.
    AuthFixture f(testing::with_cluster_token());
    auto peer = ip::make_address("10.0.0.9");
    EXPECT_EQ(check_http_token(f.services, peer, auth_header(c.header)), c.answer) << c.name;
    auto lines = f.audit_lines();
    if (*c.audit) {
      // The assertion has to stop the test here, since the next line reads lines[0].
      ASSERT_EQ(lines.size(), 1u) << c.name;
      EXPECT_EQ(AuthFixture::event_of(lines[0]), c.audit) << c.name;
    } else {
      EXPECT_TRUE(lines.empty()) << c.name;
    }
    // The limiter's size is its number of address records, so one wrong token from one peer gives
    // 1.
    EXPECT_EQ(f.services.limiter->size(), c.counted ? 1u : 0u) << c.name;
  }
}

TEST(HttpTokenCheck, ClusterTokenOnlyWhileUsableAndEmptyAdminTokenNeverMatches) {
  // The cluster token is configured here with an empty id list, which makes it unusable: the same
  // token that passes in the table above is now refused.
  AuthFixture restricted(testing::with_cluster_token(std::vector<Uuid>{}));
  auto peer = ip::make_address("10.0.0.9");
  EXPECT_EQ(check_http_token(restricted.services, peer, auth_header(std::string(kClusterToken))), 401u);

  AuthFixture empty;
  empty.services.admin_token.clear();
  EXPECT_EQ(check_http_token(empty.services, peer, auth_header(std::string("x"))), 401u);
}

TEST(HttpTokenCheck, ABlockedAddressGets429ForAWrongTokenAndTheRightTokenStillPasses) {
  AuthFixture f;
  auto peer = ip::make_address("10.0.0.9");
  EXPECT_EQ(check_http_token(f.services, peer, auth_header(std::string("bad"))), 401u);
  EXPECT_EQ(check_http_token(f.services, peer, auth_header(std::string(kAdminToken))), std::nullopt);
  EXPECT_EQ(f.services.limiter->size(), 0u) << "a match clears the failure record";
  // The match above cleared the first failure, so ten more are needed to fill the record. The
  // tenth still gets 401, and only the eleventh finds the address blocked and gets 429.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(check_http_token(f.services, peer, auth_header(std::string("bad"))), 401u);
  EXPECT_EQ(check_http_token(f.services, peer, auth_header(std::string("bad"))), 429u);
  // By now the rate-limit event is the last line but one, as one more audit line follows it.
  EXPECT_EQ(AuthFixture::event_of(f.audit_lines()[f.audit_lines().size() - 2]),
            R"("event":"auth_rate_limited","peer_ip":"10.0.0.9"})");
  EXPECT_EQ(check_http_token(f.services, peer, auth_header(std::string(kAdminToken))), std::nullopt)
      << "a lockout never refuses the right token";
  // Another address is not affected.
  EXPECT_EQ(check_http_token(f.services, ip::make_address("10.0.0.10"), auth_header(std::string(kAdminToken))),
            std::nullopt);
}

}  // namespace
}  // namespace wendro::daemon
