/*
 * Registers the summary and digest records and works out which record classes two summaries
 * disagree on. The comparison reads only the per-class numbers.
 */
#include "protocol/cluster/state_summary.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_RECORD(StateSummary, F(classes).req())
REC_RECORD(StateDigest, F(classes).req())

std::vector<RecordClass> differing_classes(const StateSummary& ours, const StateSummary& theirs) {
  // Looks up with `find`, since `operator[]` does not exist on a const map.
  auto number = [](const StateSummary& s, RecordClass c) {
    auto it = s.classes.find(c);
    return it == s.classes.end() ? std::uint64_t{0} : it->second;
  };
  std::vector<RecordClass> out;
  // Both maps are ordered by class: a merge walk yields the classes sorted and once each.
  auto a = ours.classes.begin(), b = theirs.classes.begin();
  while (a != ours.classes.end() || b != theirs.classes.end()) {
    RecordClass c;
    if (b == theirs.classes.end() || (a != ours.classes.end() && a->first < b->first)) {
      c = (a++)->first;
    } else if (a == ours.classes.end() || b->first < a->first) {
      c = (b++)->first;
    } else {
      c = a->first;
      ++a, ++b;
    }
    // A class held as 0 equals an absent one, so {Teams: 0} against {} reports nothing.
    if (number(ours, c) != number(theirs, c)) out.push_back(c);
  }
  return out;
}

}  // namespace wendro
