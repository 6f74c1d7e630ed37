// The JSON forms of the forge records, which travel in messages: unset optionals as null,
// except the few that are left out.

#include <gtest/gtest.h>

#include "config_support.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::config::test {
namespace {

TEST(ForgeJson, NullAgainstLeftOut) {
  const Uuid a = *Uuid::parse(kId);
  // Five fields go in and three come out: the unset login is written as null, while the last two
  // optionals are left out when unset.
  EXPECT_EQ(rec::to_json(GithubToken{"t", std::nullopt, 1, std::nullopt, std::nullopt}),
            R"({"token":"t","login":null,"updated_at":1})");
  // Here no field is left out: all four unset optionals appear as null.
  EXPECT_EQ(rec::to_json(GithubAppKey{1, "s", "o", std::nullopt, "k", std::nullopt, std::nullopt, std::nullopt}),
            R"({"app_id":1,"slug":"s","owner":"o","owner_id":null,"private_key":"k","installation_id":null,)"
            R"("repositories":null,"verified_at":null})");
  EXPECT_EQ(rec::to_json(GitlabToken{"t", std::nullopt, std::nullopt, std::nullopt, 0}),
            R"({"token":"t","base_url":null,"username":null,"user_id":null,"updated_at":0})");
  // The source is written as a snake-case name, az_cli. Nine values go in and eight keys come out,
  // because one of the two unset optionals after the source is left out and the other is the null
  // base_url.
  EXPECT_EQ(rec::to_json(AzureDevopsCredential{AzureDevopsAuthSource::AzCli, std::nullopt, std::nullopt, "u", "t",
                                               std::nullopt, std::nullopt, std::nullopt, 0}),
            R"({"source":"az_cli","base_url":null,"run_as_user":"u","tenant":"t","display_name":null,)"
            R"("unique_name":null,"user_id":null,"updated_at":0})");
  // Only the id, name and host are given, so the rest of the expected text pins the defaults, such
  // as a poll interval of 60 and the squash merge method. Changing a default changes what this
  // message carries and fails here.
  GithubAccountConfig gh{a, "n", a};
  EXPECT_EQ(rec::to_json(gh), R"({"id":")" + std::string(kId) + R"(","name":"n","host_node_id":")" + std::string(kId) +
                                  R"(","standby_node_ids":[],"poll_interval_secs":60,"merge_method":"squash",)"
                                  R"("pinned":[],"hidden":[],"purpose":"browse","org":null,"owner_kind":"organization",)"
                                  R"("company_repo":null})");
  GitlabAccountConfig gl{a, "n", a};
  EXPECT_NE(rec::to_json(gl).find(R"("group":null)"), std::string::npos);

  // The JSON form reads back with the same rules; null reads as unset.
  auto back = rec::read_text<GithubToken>(R"({"token":"t","login":null,"updated_at":1,"source":"pasted"})");
  ASSERT_TRUE(back) << back.error().message();
  // The text has no key for the fourth field, which reads as unset, just like the null login. The
  // source, left out above when unset, is read from its name.
  EXPECT_EQ(*back, (GithubToken{"t", std::nullopt, 1, std::nullopt, GithubTokenSource::Pasted}));
}

TEST(ForgeJson, SecretsAreRedactedInTheDebugForm) {
  // One secret sits in the token itself and one in the private key of the nested app record, so
  // redaction has to reach into nested records too.
  GithubToken t{"ghp_secret", "me", 1, GithubAppKey{1, "s", "o", {}, "PEM", {}, {}, {}}, {}};
  const std::string text = rec::debug(t);
  EXPECT_EQ(text.find("ghp_secret"), std::string::npos) << text;
  EXPECT_EQ(text.find("PEM"), std::string::npos) << text;
  // An empty debug form would pass both checks above; this one requires some readable text to
  // remain.
  EXPECT_NE(text.find("me"), std::string::npos);
}

}  // namespace
}  // namespace wendro::config::test
