// Checks the three kind tables against the shape of the message sets: counts, unique names
// and tags, where the fallback kind stands, and the tag spelling rule.

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace {

enum class Shape { unit, empty, payload, flat };

struct Kind {
  std::string_view name;
  std::string_view tag;
  Shape shape;
};

struct Alias {
  std::string_view tag;
  std::string_view name;
};

// Stays defined for the client and the server include, so neither table may undefine it.
#define WENDRO_KIND(Name, tag, shape, ...) Kind{#Name, tag, Shape::shape},
// An alias line in the client or server table would put an Alias into an array of Kind and stop
// the build.
#define WENDRO_KIND_ALIAS(tag, Name) Alias{tag, #Name},
constexpr Kind kClientKinds[] = {
#include "protocol/client_message/kinds.def"
};
constexpr Kind kServerKinds[] = {
#include "protocol/server_message/kinds.def"
};
#undef WENDRO_KIND_ALIAS
// The peer table has an alias line, which must expand to nothing while its kinds are collected.
#define WENDRO_KIND_ALIAS(tag, Name)
constexpr Kind kPeerKinds[] = {
#include "protocol/peer_message/kinds.def"
};
#undef WENDRO_KIND
#undef WENDRO_KIND_ALIAS
// Now the roles are swapped: kinds expand to nothing and only the aliases remain.
#define WENDRO_KIND(Name, tag, shape, ...)
#define WENDRO_KIND_ALIAS(tag, Name) Alias{tag, #Name},
constexpr Alias kPeerAliases[] = {
#include "protocol/peer_message/kinds.def"
};
#undef WENDRO_KIND
#undef WENDRO_KIND_ALIAS

// The names must also work as enumerators, the way the message sets declare them.
#define WENDRO_KIND(Name, tag, shape, ...) Name,
enum class ClientKind {
#include "protocol/client_message/kinds.def"
};
enum class ServerKind {
#include "protocol/server_message/kinds.def"
};
enum class PeerKind {
#include "protocol/peer_message/kinds.def"
};
#undef WENDRO_KIND
// Enumerators count from 0, so position 429 for the last kind agrees with the total of 430 below;
// likewise 331 with 332 and 101 with 102.
static_assert(static_cast<int>(ClientKind::Unknown) == 429);
static_assert(static_cast<int>(ServerKind::Unknown) == 331);
static_assert(static_cast<int>(PeerKind::RotateClusterTokenAck) == 101);

std::size_t count(std::span<const Kind> kinds, Shape shape) {
  std::size_t n = 0;
  for (const auto& k : kinds) n += k.shape == shape;
  return n;
}

// Puts an underscore before each capital except at the start, so "PeerHelloAck" gives
// "peer_hello_ack". A run of capitals is split letter by letter, and digits get no underscore.
std::string snake_case(std::string_view name) {
  std::string out;
  for (const char c : name) {
    // The cast matters because isupper is undefined for a negative char.
    if (std::isupper(static_cast<unsigned char>(c))) {
      if (!out.empty()) out += '_';
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  return out;
}

void expect_unique_and_well_formed(std::span<const Kind> kinds) {
  std::set<std::string_view> names, tags;
  for (const auto& k : kinds) {
    // insert reports false in `second` when the value was already there.
    EXPECT_TRUE(names.insert(k.name).second) << "name twice: " << k.name;
    EXPECT_TRUE(tags.insert(k.tag).second) << "tag twice: " << k.tag;
    for (const char c : k.tag)
      EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') << k.tag;
  }
}

struct ShapeCounts {
  std::size_t unit, empty, payload, flat;
};

void expect_counts(std::span<const Kind> kinds, std::size_t total, ShapeCounts want) {
  EXPECT_EQ(kinds.size(), total);
  EXPECT_EQ(count(kinds, Shape::unit), want.unit);
  EXPECT_EQ(count(kinds, Shape::empty), want.empty);
  EXPECT_EQ(count(kinds, Shape::payload), want.payload);
  EXPECT_EQ(count(kinds, Shape::flat), want.flat);
}

TEST(KindTables, CountsAndShapes) {
  // The four shape counts add up to the total, as in 27 + 12 + 391 + 0 = 430, so no kind goes
  // uncounted.
  expect_counts(kClientKinds, 430, {27, 12, 391, 0});
  expect_counts(kServerKinds, 332, {3, 0, 329, 0});
  expect_counts(kPeerKinds, 102, {2, 0, 98, 2});
}

TEST(KindTables, NamesAndTagsAreUnique) {
  expect_unique_and_well_formed(kClientKinds);
  expect_unique_and_well_formed(kServerKinds);
  expect_unique_and_well_formed(kPeerKinds);
}

TEST(KindTables, FallbackKindStandsLast) {
  // The arrays differ in length and so in type; spans let one loop take both.
  for (const std::span<const Kind> kinds : {std::span<const Kind>(kClientKinds), std::span<const Kind>(kServerKinds)}) {
    EXPECT_EQ(kinds.back().name, "Unknown");
    EXPECT_EQ(kinds.back().tag, "unknown");
    EXPECT_EQ(kinds.back().shape, Shape::unit);
  }
  for (const auto& k : kPeerKinds) EXPECT_NE(k.name, "Unknown");
}

// Tags are written out in the tables, so a typo in either column shows up here.
TEST(KindTables, TagsAreSnakeCaseNamesExceptThePeerSessionUpdate) {
  for (const std::span<const Kind> kinds :
       {std::span<const Kind>(kClientKinds), std::span<const Kind>(kServerKinds), std::span<const Kind>(kPeerKinds)}) {
    for (const auto& k : kinds) {
      // Both name and tag must match, so a SessionUpserted with any other tag still goes through
      // the spelling rule.
      if (k.name == "SessionUpserted" && k.tag == "session_update") continue;
      EXPECT_EQ(snake_case(k.name), k.tag);
    }
  }
}

TEST(KindTables, NamedShapesSitOnTheRightKinds) {
  const auto shape_of = [](std::span<const Kind> kinds, std::string_view name) {
    for (const auto& k : kinds)
      if (k.name == name) return k.shape;
    ADD_FAILURE() << "no kind " << name;
    // No expectation below asks for payload, so an unknown name also fails its comparison.
    return Shape::payload;
  };
  EXPECT_EQ(shape_of(kClientKinds, "Keepalive"), Shape::unit);
  EXPECT_EQ(shape_of(kClientKinds, "ListSessions"), Shape::unit);
  EXPECT_EQ(shape_of(kClientKinds, "ListPlugins"), Shape::empty);
  EXPECT_EQ(shape_of(kClientKinds, "RunBackup"), Shape::empty);
  EXPECT_EQ(shape_of(kServerKinds, "KeepaliveAck"), Shape::unit);
  EXPECT_EQ(shape_of(kServerKinds, "VaultsChanged"), Shape::unit);
  EXPECT_EQ(shape_of(kPeerKinds, "PeerHello"), Shape::flat);
  EXPECT_EQ(shape_of(kPeerKinds, "PeerHelloAck"), Shape::flat);
  EXPECT_EQ(shape_of(kPeerKinds, "CommitStagedUpdate"), Shape::unit);
  EXPECT_EQ(shape_of(kPeerKinds, "RestartNode"), Shape::unit);
}

TEST(KindTables, PeerAliasPointsAtAKindAndClashesWithNoTag) {
  // Must stop the test on failure, since element 0 is read next.
  ASSERT_EQ(std::size(kPeerAliases), 1u);
  EXPECT_EQ(kPeerAliases[0].tag, "session_upserted");
  EXPECT_EQ(kPeerAliases[0].name, "SessionUpserted");
  bool target_found = false;
  for (const auto& k : kPeerKinds) {
    // An alias equal to a real tag would make that tag ambiguous.
    EXPECT_NE(k.tag, kPeerAliases[0].tag);
    target_found |= k.name == kPeerAliases[0].name;
  }
  EXPECT_TRUE(target_found);
  // Without the alias macro the table expands to the kinds alone.
  EXPECT_EQ(std::size(kPeerKinds), 102u);
}

}  // namespace
