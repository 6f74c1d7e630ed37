/*
 * Turns the embedded JSON text into the feature list once and hands out views of that one list.
 */
#include "protocol/feature/feature_spec.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "protocol/rec/rec.hpp"
#include "protocol/rec/declare.hpp"

namespace wendro {

// features.json, embedded by the build.
extern const std::string_view kFeaturesJson;

REC_ENUM(FeatureScope, V(Node, "node"), V(Cluster, "cluster"), V(App, "app"))
REC_ENUM(FeatureDefault, V(Off, "off"), V(On, "on"))
REC_RECORD(FeatureSpec, F(id).req(), F(description).req(), F(scope).req(), F(default_state).req().key("default"),
           F(added_in).req(), F(remove_by).req())

std::span<const FeatureSpec> feature_catalog() {
  // A function-local static is initialised once, even with concurrent first callers, and lives
  // until the program exits, so returned spans stay valid. Every field is required in each entry.
  static const std::vector<FeatureSpec> catalog = [] {
    auto read = rec::read_text<std::vector<FeatureSpec>>(kFeaturesJson);
    if (!read) {
      std::fprintf(stderr, "features.json is a valid feature catalog: %s\n", read.error().to_string().c_str());
      std::abort();
    }
    return std::move(*read);
  }();
  return catalog;
}

}  // namespace wendro
