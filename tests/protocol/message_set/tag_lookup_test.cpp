// The tag lookup of a message set: every tag and alias of the real sets finds its kind, and
// nothing else finds one, however close it is to a tag.

#include <gtest/gtest.h>

#include <string>

#include "protocol/client_message/kind.hpp"
#include "protocol/message_set/message_set.hpp"
#include "protocol/peer_message/kind.hpp"
#include "protocol/server_message/kind.hpp"

namespace wendro::rec {
namespace {

// The lookup's answer by a walk over the table: the lowest kind whose tag or alias it is.
int listed_kind(const MessageSet& set, std::string_view tag) {
  int found = -1;
  for (std::size_t i = 0; i < set.kinds().size(); ++i)
    if (set.kinds()[i].tag == tag && (found < 0 || static_cast<int>(i) < found)) found = static_cast<int>(i);
  for (const TagAlias& a : set.aliases())
    if (a.tag == tag && (found < 0 || a.kind < found)) found = a.kind;
  return found;
}

TEST(TagLookup, EveryTagAndAliasOfTheSetsAndNothingNearThem) {
  for (const MessageSet* set : {&client_message_set(), &server_message_set(), &peer_message_set()}) {
    SCOPED_TRACE(std::string(set->name()));
    for (std::size_t i = 0; i < set->kinds().size(); ++i) {
      const std::string tag(set->kinds()[i].tag);
      EXPECT_EQ(set->find(tag), listed_kind(*set, tag)) << tag;
      // Near misses: one byte more, one less, the last byte changed, the first byte changed.
      for (const std::string& near : {tag + "s", tag.substr(0, tag.size() - 1), tag.substr(0, tag.size() - 1) + "#",
                                      "#" + tag.substr(1)})
        EXPECT_EQ(set->find(near), listed_kind(*set, near)) << near;
    }
    for (const TagAlias& a : set->aliases()) EXPECT_EQ(set->find(a.tag), listed_kind(*set, a.tag)) << a.tag;
    EXPECT_EQ(set->find(""), -1);
    EXPECT_EQ(set->find("no_such_kind_at_all"), -1);
  }
}

// A tag listed twice reads as the lower kind, and an empty tag is a tag like any other.
TEST(TagLookup, RepeatedAndEmptyTags) {
  static constexpr KindDesc kKinds[] = {
      {"A", "a", KindShape::unit}, {"B", "b", KindShape::unit}, {"Blank", "", KindShape::unit}};
  static constexpr TagAlias kAliases[] = {{"b", 0}, {"old_a", 0}, {"", 1}};
  const MessageSet set("Test", "type", kKinds, kAliases, -1);
  EXPECT_EQ(set.find("a"), 0);
  EXPECT_EQ(set.find("b"), 0);
  EXPECT_EQ(set.find("old_a"), 0);
  EXPECT_EQ(set.find(""), 1);
  EXPECT_EQ(set.find("c"), -1);
}

}  // namespace
}  // namespace wendro::rec
