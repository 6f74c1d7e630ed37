#pragma once
// The built-in catalogue of features still being rolled out: what each switch does, where it
// applies, its default, and the versions that added it and will drop it.

#include <cstdint>
#include <span>
#include <string>

#include "protocol/rec/declared.hpp"

namespace wendro {

enum class FeatureScope : std::uint8_t { Node, Cluster, App };
REC_DECLARE(FeatureScope)
enum class FeatureDefault : std::uint8_t { Off, On };
REC_DECLARE(FeatureDefault)

struct FeatureSpec {
  std::string id;           // dotted: area, point, name ("factory.share")
  std::string description;  // for people
  FeatureScope scope{};
  FeatureDefault default_state{};  // "default"
  std::string added_in;
  std::string remove_by;
};
REC_DECLARE(FeatureSpec)

// The catalogue in file order, read from the text built into the program on the first call.
// A catalogue that does not read is a defect of the build and stops the process.
std::span<const FeatureSpec> feature_catalog();

}  // namespace wendro
