#pragma once
// The summary number of a record class: what two nodes compare to learn, without sending their
// records, whether they hold the same records of that class.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "protocol/cluster/state_summary.hpp"

namespace wendro::cluster {

// One record's share: FNV-1a 64 over the key's bytes followed by the version's 8 bytes, least
// significant first.
std::uint64_t record_fingerprint(std::string_view key, std::int64_t version);

// The wrapping sum of every record's share, so the order of the records does not matter; 0 for
// a class without records.
std::uint64_t class_fingerprint(const std::map<std::string, std::int64_t>& versions);

// The summary of per-class record versions (key to version, as a digest holds them). Every
// class is written, a class without records as 0, so the peer never has to guess at a missing one.
StateSummary summary_of(const StateDigest& versions);

}  // namespace wendro::cluster
