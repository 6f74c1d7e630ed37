// The end of the pipeline: which changes approve themselves, and what the owner is told.

#include <gtest/gtest.h>

#include "daemon/factory/forge/ready.hpp"

namespace wendro::factory {
namespace {

TEST(PullReady, ApprovalByAutonomyTierAndRules) {
  using T = FactoryTier;
  using A = FactoryAutonomy;
  struct Case {
    A autonomy;
    T auto_merge_tier;
    bool auto_merge_t0;
    std::optional<T> tier;
    bool approved_before;
    bool approved;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {A::FullAuto, T::T2, false, T::T2, false, true, std::nullopt},
      {A::FullAuto, T::T2, false, T::T3, false, false, "Factory pull request #5 (T3) is ready"},
      {A::Auto, T::T3, true, T::T0, false, true, std::nullopt},
      {A::Auto, T::T3, true, T::T1, false, false, "Factory pull request #5 (T1) is ready"},
      {A::Auto, T::T3, false, T::T0, false, false, "Factory pull request #5 (T0) is ready"},
      // No risk assessment: never approved here, and named T1.
      {A::FullAuto, T::T3, true, std::nullopt, false, false, "Factory pull request #5 (T1) is ready"},
      // Approved before (by the owner): not told again.
      {A::Manual, T::T0, false, T::T3, true, true, std::nullopt},
  };
  for (const auto& c : cases) {
    FactoryProject project;
    project.autonomy = c.autonomy;
    project.auto_merge_tier = c.auto_merge_tier;
    RepoConfig rules;
    rules.auto_merge_t0 = c.auto_merge_t0;
    FactoryItem item;
    if (c.tier) item.risk = FactoryRisk{.tier = *c.tier};
    if (c.approved_before) item.approved_at = Timestamp(5, 0);
    auto text = approve_or_ready_text(item, project, rules, "pull request #5", Timestamp(9, 0));
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(item.approved_at.has_value(), c.approved);
    if (c.approved && !c.approved_before) {
      EXPECT_EQ(item.approved_at, Timestamp(9, 0));
    }
  }
}

}  // namespace
}  // namespace wendro::factory
