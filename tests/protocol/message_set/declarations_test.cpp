// Every registered declaration passes the engine's invariants, and a malformed one is caught.

#include <gtest/gtest.h>

#include <algorithm>

#include "protocol/client_message/kind.hpp"
#include "protocol/message_set/message_set.hpp"
#include "protocol/peer_message/kind.hpp"
#include "protocol/rec/checks.hpp"
#include "protocol/rec/ops.hpp"
#include "protocol/rec/registry.hpp"
#include "protocol/server_message/kind.hpp"

namespace wendro {
namespace {

// Runs the declaration checks over the registered types and the three message sets, where each
// problem text becomes a test failure. Then it feeds hand-made bad descriptions straight to the
// record and enumeration checks and looks for the problems they append to a list of strings.
TEST(Declarations, EveryRegisteredTypeIsSound) {
  const auto problems = rec::check_declarations();
  for (const std::string& p : problems) ADD_FAILURE() << p;
  // Declarations that no code in this program names are registered too.
  const rec::Registry reg = rec::registered();
  // Searches the tagged enumerations alone; a record of the same name would not count.
  auto has = [&](std::string_view name) {
    return std::any_of(reg.tagged.begin(), reg.tagged.end(), [&](auto* d) { return d->name == name; });
  };
  EXPECT_TRUE(has("RemoteFlagState"));
  EXPECT_TRUE(has("GitRefOp"));
}

TEST(Declarations, MessagePayloadsFitTheirKinds) {
  for (const rec::MessageSet* set : {&client_message_set(), &server_message_set(), &peer_message_set()})
    for (const std::string& p : set->check()) ADD_FAILURE() << p;
}

TEST(Declarations, MalformedRecordsAreReported) {
  rec::FieldDesc fields[3];
  fields[0] = {.key = "a", .ops = &rec::ops_of<bool>(), .presence = rec::Presence::opt};
  // The alias `a` collides with the key of the first field, and omitting when false does not suit
  // a string.
  fields[1] = {.key = "b", .aliases = {"a"}, .ops = &rec::ops_of<std::string>(), .omit = rec::Omit::falsy};
  fields[2] = {.key = "c", .ops = &rec::ops_of<std::uint32_t>(), .flatten = true};
  // The order becomes a, c, b, so the flattened `c` is no longer last.
  std::swap(fields[1], fields[2]);
  rec::RecordDesc d;
  d.name = "Bad";
  d.fields = fields;
  std::vector<std::string> out;
  rec::check_record(d, out);
  auto reported = [&](std::string_view text) {
    return std::any_of(out.begin(), out.end(), [&](const std::string& s) { return s.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(reported("Bad: field `a` is optional but its kind is not"));
  EXPECT_TRUE(reported("flattened field `c` is not the last"));
  EXPECT_TRUE(reported("flattened field `c` is neither a record nor a tagged enumeration"));
  EXPECT_TRUE(reported("key `a` is declared twice"));
  EXPECT_TRUE(reported("field `b` omitted when false but not a boolean"));
}

TEST(Declarations, MalformedEnumerationsAreReported) {
  // `y` takes the name `x` again as an alias, and `Z` reuses the value 1 of `Y`.
  const rec::EnumValue values[] = {{"x", "X", {}, 0}, {"y", "Y", {"x"}, 1}, {"z", "Z", {}, 1}};
  rec::EnumDesc e;
  e.name = "E";
  e.values = values;
  std::vector<std::string> out;
  rec::check_enum(e, out);
  // The exact count also shows that nothing else in the three values is reported.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], "E: name `x` declared twice");
  EXPECT_EQ(out[1], "E: `Z` repeats an enumerator");
}

}  // namespace
}  // namespace wendro
