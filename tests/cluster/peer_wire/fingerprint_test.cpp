// Summary numbers against values computed by hand (FNV-1a 64 of the key and the version's
// little-endian bytes, summed).

#include <gtest/gtest.h>

#include "cluster/state/fingerprint.hpp"

namespace wendro::cluster {
namespace {

const std::string kKey = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(Fingerprint, RecordsAndClasses) {
  EXPECT_EQ(record_fingerprint("a", 1), 0xdedf9f982e43402dULL);
  EXPECT_EQ(record_fingerprint(kKey, -1), 0x296bc900fb1af9ULL);
  EXPECT_EQ(class_fingerprint({}), 0u);
  EXPECT_EQ(class_fingerprint({{"a", 1}, {kKey, -1}}), 0xdf090b612f3e5b26ULL);
}

TEST(Fingerprint, SummaryWritesEveryClass) {
  StateDigest digest;
  digest.classes[RecordClass::Agents] = {{"a", 1}};
  digest.classes[RecordClass::Projects] = {};
  const StateSummary summary = summary_of(digest);
  ASSERT_EQ(summary.classes.size(), kRecordClassCount);
  for (const auto& [cls, number] : summary.classes)
    EXPECT_EQ(number, cls == RecordClass::Agents ? 0xdedf9f982e43402dULL : 0u) << static_cast<int>(cls);
  // A peer that writes only its non-empty classes agrees.
  StateSummary sparse;
  sparse.classes[RecordClass::Agents] = 0xdedf9f982e43402dULL;
  EXPECT_TRUE(differing_classes(summary, sparse).empty());
}

}  // namespace
}  // namespace wendro::cluster
