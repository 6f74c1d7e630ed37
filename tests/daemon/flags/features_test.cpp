// Feature resolution: which input decides each flag, and when a snapshot is published.

#include <gtest/gtest.h>

#include "daemon/config/release_addresses.hpp"
#include "daemon/flags/features.hpp"
#include "protocol/rec/enum_name.hpp"

namespace wendro::config::test {
namespace {

using Kind = update::RemoteFlagState::Kind;
using update::RemoteFlagState;

const update::RemoteFlagState kOff{Kind::off, 0}, kOn{Kind::on, 0}, kBeta{Kind::beta, 0};
update::RemoteFlagState rollout(int p) { return {Kind::rollout, static_cast<std::uint8_t>(p)}; }

ResolvedFeature resolved(const FeatureInputs& in, std::string_view id) {
  for (auto& f : resolve_features(feature_catalog(), in))
    if (f.id == id) return f;
  ADD_FAILURE() << "no flag " << id;
  return {};
}

struct ResolutionCase {
  const char* name;
  FeatureInputs inputs;
  std::string id;
  bool enabled;
  FeatureSource source;
};

// "team.members" is cluster-scoped, "chat.voice" app-scoped.
std::vector<ResolutionCase> resolution_cases() {
  auto in = [](std::optional<update::RemoteFlags> remote, ClusterFeatureConfig cluster = {},
               std::map<std::string, bool> node = {}) {
    return FeatureInputs{std::move(remote), "identity", std::move(cluster), std::move(node)};
  };
  return {
      {"catalogue_default", in(std::nullopt), "chat.voice", false, FeatureSource::Default},
      {"remote_without_entry_is_default", in(update::RemoteFlags{}), "chat.voice", false, FeatureSource::Default},
      {"remote_on", in(update::RemoteFlags{{"chat.voice", kOn}}), "chat.voice", true, FeatureSource::Remote},
      {"cluster_override_beats_remote_off", in(update::RemoteFlags{{"team.members", kOff}}, {false, {{"team.members", true}}, 1}),
       "team.members", true, FeatureSource::Cluster},
      {"node_override_beats_cluster_on_app_flag", in(std::nullopt, {false, {{"chat.voice", true}}, 1}, {{"chat.voice", false}}),
       "chat.voice", false, FeatureSource::Node},
      {"node_override_ignored_on_cluster_flag", in(std::nullopt, {}, {{"team.members", true}}), "team.members", false,
       FeatureSource::Default},
      {"early_access_keeps_remote_off", in(update::RemoteFlags{{"chat.voice", kOff}}, {true, {}, 1}), "chat.voice", false,
       FeatureSource::Remote},
      {"early_access_enables_beta", in(update::RemoteFlags{{"chat.voice", kBeta}}, {true, {}, 1}), "chat.voice", true,
       FeatureSource::EarlyAccess},
      {"early_access_enables_unmentioned", in(update::RemoteFlags{}, {true, {}, 1}), "chat.voice", true,
       FeatureSource::EarlyAccess},
      {"beta_without_early_access", in(update::RemoteFlags{{"chat.voice", kBeta}}), "chat.voice", false,
       FeatureSource::Remote},
      {"rollout_0", in(update::RemoteFlags{{"chat.voice", rollout(0)}}), "chat.voice", false, FeatureSource::Remote},
      {"rollout_100", in(update::RemoteFlags{{"chat.voice", rollout(100)}}), "chat.voice", true, FeatureSource::Remote},
  };
}

class Resolution : public ::testing::TestWithParam<ResolutionCase> {};

TEST_P(Resolution, FirstRuleThatAppliesDecides) {
  const auto& tc = GetParam();
  ResolvedFeature r = resolved(tc.inputs, tc.id);
  EXPECT_EQ(r.enabled, tc.enabled);
  EXPECT_EQ(rec::enum_name(r.source), rec::enum_name(tc.source));
}

INSTANTIATE_TEST_SUITE_P(Table, Resolution, ::testing::ValuesIn(resolution_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Rollout, BucketDecidesAndIsSharedByTheCluster) {
  // Percent just above and at the bucket of this identity.
  std::uint32_t bucket = rollout_bucket("cluster-token", "chat.voice");
  EXPECT_EQ(bucket, rollout_bucket("cluster-token", "chat.voice"));
  EXPECT_NE(rollout_bucket("ab", "c"), rollout_bucket("c", "ab")) << "joined in order, not symmetric";
  FeatureInputs in{update::RemoteFlags{{"chat.voice", rollout(static_cast<int>(bucket) + 1)}}, "cluster-token", {}, {}};
  EXPECT_TRUE(resolved(in, "chat.voice").enabled);
  in.remote = update::RemoteFlags{{"chat.voice", rollout(static_cast<int>(bucket))}};
  EXPECT_FALSE(resolved(in, "chat.voice").enabled);
  for (int identity = 0; identity < 50; ++identity) {
    in.rollout_identity = "node-" + std::to_string(identity);
    in.remote = update::RemoteFlags{{"chat.voice", rollout(0)}};
    EXPECT_FALSE(resolved(in, "chat.voice").enabled);
    in.remote = update::RemoteFlags{{"chat.voice", rollout(100)}};
    EXPECT_TRUE(resolved(in, "chat.voice").enabled);
  }
}

TEST(Rollout, IdentityIsTheClusterTokenElseTheInstallId) {
  DaemonConfig c;
  EXPECT_EQ(rollout_identity(c, "install"), "install");
  c.cluster = ClusterSection{};
  EXPECT_EQ(rollout_identity(c, "install"), "install");
  c.cluster->cluster_token = "tok";
  EXPECT_EQ(rollout_identity(c, "install"), "tok");
}

TEST(FeatureServiceTest, UnknownIdsChangeNothingAndAreNotPublished) {
  FeatureService svc({update::RemoteFlags{{"no.such", kOn}}, "id", {false, {{"no.such", true}, {"chat.voice", true}}, 3}, {}},
                     "install");
  FeatureSnapshot s = svc.snapshot();
  ASSERT_EQ(s.flags.size(), feature_catalog().size());
  EXPECT_EQ(s.cluster.overrides, (std::map<std::string, bool>{{"chat.voice", true}}));
  EXPECT_EQ(s.cluster.updated_at, 3);
  EXPECT_TRUE(svc.feature_enabled(KnownFeature::chat_voice));
  EXPECT_FALSE(svc.feature_enabled("no.such"));
  for (const auto& f : s.flags)
    if (f.id != "chat.voice") {
      EXPECT_FALSE(f.enabled) << f.id;
    }
}

TEST(FeatureServiceTest, PublishesOnlyWhenTheResultChanges) {
  FeatureService svc({}, "install");
  auto v0 = svc.version();
  svc.set_cluster_features({});
  svc.set_remote_flags(std::nullopt);
  EXPECT_EQ(svc.version(), v0) << "unchanged inputs woke watchers";

  svc.set_cluster_features({true, {}, 5});
  EXPECT_EQ(svc.version(), v0 + 1);
  EXPECT_TRUE(svc.feature_enabled(KnownFeature::team_members));
  svc.set_cluster_features({true, {}, 5});
  EXPECT_EQ(svc.version(), v0 + 1);

  DaemonConfig c;
  c.features = {{"app.multi_profile", false}};
  svc.reconfigure_features(c);  // early access had it on; the node override turns it off
  EXPECT_EQ(svc.version(), v0 + 2);
  EXPECT_FALSE(svc.feature_enabled(KnownFeature::app_multi_profile));
  EXPECT_EQ(svc.wait_for_change(v0 + 1, std::chrono::milliseconds(0)), v0 + 2);
}

TEST(FeatureCatalog, KnownFeaturesAreInTheCatalogue) {
  for (int i = 0; i <= static_cast<int>(KnownFeature::factory_step_run); ++i) {
    auto id = known_feature_id(static_cast<KnownFeature>(i));
    auto cat = feature_catalog();
    EXPECT_TRUE(std::any_of(cat.begin(), cat.end(), [&](const FeatureSpec& s) { return s.id == id; })) << id;
  }
}

}  // namespace
}  // namespace wendro::config::test
