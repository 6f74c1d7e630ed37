// The two sides of a factory share and the mark of a project seen through one: the fields that
// default, the shortest arrays, nulls and unknown keys.

#include "tests/protocol/record_refusals.hpp"
#include "protocol/factory/project.hpp"
#include "protocol/factory/share.hpp"

namespace wendro::recordtest {
namespace {

TEST(FactoryShareRecords, Sides) {
  // `note` is not a field of the record: it is skipped along with its nested object and does not
  // cause a refusal.
  const FactoryShareSide side = read_ok<FactoryShareSide>(ids(R"({"label":"h","node_id":"$1","identity":"k","note":{"x":1}})"));
  EXPECT_TRUE(side.addresses.empty() && !side.tunnel_endpoint_id && !side.relay_url);
  // The array form gives the fields by position, and the three that have defaults may be cut off
  // the end. Equality with the object form also shows that `note` left no trace.
  EXPECT_EQ(read_ok<FactoryShareSide>(ids(R"(["h","$1","k"])")), side);
  // An expected "" means that the text reads. A null is accepted for the optional `relay_url` but
  // not for `addresses`, whose default applies only when the key is absent. The array of two is
  // refused because it stops before `identity`, although the message speaks of all 6 elements.
  expect_cases<FactoryShareSide>({
      {R"({"label":"h","node_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})", "missing field `identity`"},
      {R"({"label":"h","node_id":"x","identity":"k"})", "UUID parsing failed: invalid character: found `x` at 0"},
      {R"({"label":"h","node_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","identity":"k","relay_url":null})", ""},
      {R"({"label":"h","node_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","identity":"k","addresses":null})",
       "invalid type: null, expected a sequence"},
      {R"(["h","67e55044-10b1-426f-9247-bb680e5fe0c8"])", "invalid length 2, expected struct FactoryShareSide with 6 elements"},
      {"7", "invalid type: integer `7`, expected struct FactoryShareSide"},
  });
}

TEST(FactoryShareRecords, SharedFrom) {
  // Three of the four elements are enough, since `run_as_users` comes last and defaults to an
  // empty list. As with the addresses above, writing it as null is refused.
  EXPECT_TRUE(read_ok<FactorySharedFrom>(ids(R"(["$1","home","$2"])")).run_as_users.empty());
  expect_cases<FactorySharedFrom>({
      {R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","home"])",
       "invalid length 2, expected struct FactorySharedFrom with 4 elements"},
      {R"({"share_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","home_label":"h","gateway_node_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","run_as_users":null})",
       "invalid type: null, expected a sequence"},
      {R"({"home_label":"h"})", "missing field `share_id`"},
      {R"("s")", "invalid type: string \"s\", expected struct FactorySharedFrom"},
  });
}

}  // namespace
}  // namespace wendro::recordtest
