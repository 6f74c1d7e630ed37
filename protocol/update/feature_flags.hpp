#pragma once
// How one release flag resolved, and from which layer.

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/node/remote_flag_state.hpp"
#include "protocol/rec/declared.hpp"

namespace wendro {

enum class FeatureSource : std::uint8_t { Default, Remote, EarlyAccess, Cluster, Node };
REC_DECLARE(FeatureSource)

struct ResolvedFeature {
  std::string id;
  bool enabled = false;
  FeatureSource source{};
  std::optional<RemoteFlagState> remote;  // when the remote flag file names the flag
};
REC_DECLARE(ResolvedFeature)

}  // namespace wendro
