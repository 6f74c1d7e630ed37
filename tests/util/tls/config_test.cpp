#include "util/tls/config.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace wendro::tls {
namespace {

TEST(CertificateConfigTest, RefusesUnusableMaterial) {
  Ed25519Key key = testing::random_key();
  auto pem = testing::self_signed_certificate(key);
  auto other = testing::self_signed_certificate(testing::random_key());
  ASSERT_TRUE(tls_config_from_pem(pem.certificate, pem.key, {"http/1.1"}));

  struct Case {
    const char* name;
    std::string certificate;
    std::string key;
  };
  const Case cases[] = {
      {"key of another certificate", pem.certificate, other.key},
      {"not PEM", "certificate", "key"},
      {"empty", "", ""},
      {"key in place of the certificate", pem.key, pem.key},
  };
  for (const auto& c : cases) {
    auto config = tls_config_from_pem(c.certificate, c.key, {"http/1.1"});
    ASSERT_FALSE(config) << c.name;
    EXPECT_TRUE(config.error().to_string().starts_with("the TLS certificate or key was refused: ")) << c.name;
  }
}

}  // namespace
}  // namespace wendro::tls
