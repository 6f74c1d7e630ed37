/*
 * Checks the built-in feature catalog and the reading of a single feature entry from JSON. The
 * first test pins the catalog's size, order and shared values, so adding or removing a feature
 * means updating its numbers. The second reads small texts as one entry and checks which are
 * accepted.
 */
#include "protocol/feature/feature_spec.hpp"

#include <gtest/gtest.h>

#include "protocol/rec/rec.hpp"

namespace wendro {
namespace {

TEST(FeatureCatalog, BuiltInTextReadsInFileOrder) {
  auto catalog = feature_catalog();
  ASSERT_EQ(catalog.size(), 12u);
  EXPECT_EQ(catalog.front().id, "factory.step_run");
  EXPECT_EQ(catalog.back().id, "app.multi_profile");
  for (const auto& spec : catalog) {
    EXPECT_EQ(spec.remove_by, "1.18") << spec.id;
    EXPECT_EQ(spec.default_state, FeatureDefault::Off) << spec.id;
    EXPECT_FALSE(spec.description.empty()) << spec.id;
  }
  EXPECT_EQ(catalog[4].scope, FeatureScope::App);  // chat.voice
  // The same data pointer from a second call shows that both calls look at one stored catalog.
  EXPECT_EQ(feature_catalog().data(), catalog.data()) << "read once";
}

TEST(FeatureCatalog, SpecReading) {
  // It has neither braces nor `scope`, so that each case can add its own scope, or none, and close
  // the object. In the array form the scope is the third element, before the default.
  const char* base = R"("id":"a.b","description":"d","default":"on","added_in":"1.0","remove_by":"2")";
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {std::string("{") + base + R"(,"scope":"node"})", true},
      {std::string("{") + base + R"(,"scope":"cluster","extra":[1,{}]})", true},
      {std::string("{") + base + R"(,"scope":"Cluster"})", false},
      {std::string("{") + base + "}", false},
      {R"(["a.b","d","app","off","1.0","2"])", true},
      {R"("a.b")", false},
  };
  for (const auto& c : cases) EXPECT_EQ(rec::read_text<FeatureSpec>(c.text).has_value(), c.ok) << c.text;

  auto spec = rec::read_text<FeatureSpec>(std::string("{") + base + R"(,"scope":"node"})");
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->default_state, FeatureDefault::On);
  auto missing = rec::read_text<FeatureSpec>(std::string("{") + base + "}");
  EXPECT_NE(missing.error().to_string().find("missing field `scope`"), std::string::npos) << missing.error().to_string();
}

}  // namespace
}  // namespace wendro
