#pragma once
// What a node holds per record class (the summary) and per record (the digest): the two
// records that start an anti-entropy pass.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "protocol/cluster/record_class.hpp"
#include "protocol/rec/declared.hpp"

namespace wendro {

struct StateSummary {
  std::map<RecordClass, std::uint64_t> classes;
};
REC_DECLARE(StateSummary)

struct StateDigest {
  std::map<RecordClass, std::map<std::string, std::int64_t>> classes;
};
REC_DECLARE(StateDigest)

// The classes whose numbers differ between two summaries, in class order; a class missing
// from one side counts as 0 there. Empty when the two agree.
std::vector<RecordClass> differing_classes(const StateSummary& ours, const StateSummary& theirs);

}  // namespace wendro
