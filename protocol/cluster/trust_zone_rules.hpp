#pragma once
// The rules of a trust-zone layout, the same for the client that edits one and the daemon that
// stores it: tidying it, finding a zone by id, and checking it against the limits.

#include <cstddef>
#include <string>

#include "protocol/cluster/trust_zones.hpp"
#include "util/error.hpp"

namespace wendro {

inline constexpr std::size_t kMaxTrustZones = 32;
inline constexpr std::size_t kMaxTrustZoneNameChars = 40;

// Names trimmed; each `controlled_by` sorted with repeats dropped. Order of zones, nodes and the
// time stamp untouched.
TrustZonesConfig normalize_trust_zones(TrustZonesConfig config);
// The first zone with that id; none when there is none.
const TrustZone* find_trust_zone(const TrustZonesConfig& config, const Uuid& id);
// The first rule broken, as one line: the zone count, names (present, at most 40 characters,
// unique ignoring case), ids (present, unique), known controlling zones, known assigned zones.
Result<void> validate_trust_zones(const TrustZonesConfig& config);

}  // namespace wendro
