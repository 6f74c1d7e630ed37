// The company roster file read from TOML: minimal and complete files, unknown keys, wrong
// types and bad values, with the line and column of what failed.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "protocol/company/roster.hpp"
#include "../factory/toml_support.hpp"

namespace wendro {
namespace {

// Feeds TOML text to rec::read_toml_text<RawRoster>, which yields either a filled roster or an
// error whose render() gives the message. Two of the tests also pass the result through
// rec::write_toml, to fix both the spelling it chooses and what survives a second read. Refused
// texts go through toml_refusal instead, which hands back the message to compare. No test depends
// on another, and each result is asserted before it is dereferenced.
TEST(RosterFile, EmptyAndMinimal) {
  auto empty = rec::read_toml_text<RawRoster>("");
  ASSERT_TRUE(empty);
  // An empty text is a valid roster: the missing key takes 24 and the missing list is empty. An
  // explicit zero, as in the complete file below, is accepted too.
  EXPECT_EQ(empty->channel_hours, 24u);
  EXPECT_TRUE(empty->employee.empty());

  // An employee needs just id and role; the refusal table below shows each of them reported when
  // absent.
  auto r = rec::read_toml_text<RawRoster>("[[employee]]\nid = \"dev\"\nrole = \"roles/dev.md\"\n");
  ASSERT_TRUE(r) << r.error().render();
  ASSERT_EQ(r->employee.size(), 1u);
  const RawEmployee& e = r->employee[0];
  // These four are optionals, so an absent key stays unset instead of turning into empty text or
  // an empty backlog.
  EXPECT_FALSE(e.name || e.model || e.wake || e.backlog);
  EXPECT_EQ(e.autonomy, CompanyAutonomy::Propose);
  EXPECT_EQ(e.daily_budget_usd, 1.0);
  EXPECT_EQ(e.max_turns_per_day, 12u);
  EXPECT_TRUE(e.repos.empty());
}

TEST(RosterFile, CompleteFileAndItsWrittenForm) {
  constexpr const char* kText = R"(channel_hours = 0

[[employee]]
id = "pm"
name = "Pat"
role = "roles/pm.md"
model = "opus"
wake = "every 2h"
autonomy = { act = {} }
daily_budget_usd = 2
max_turns_per_day = 0
repos = ["o/a", "o/b"]

[employee.backlog]
mode = "promote"
max_cards = 5
labels = ["bug"]
skip_labels = ["wontfix"]

[[employee]]
id = "dev"
role = "roles/dev.md"
)";
  auto r = rec::read_toml_text<RawRoster>(kText);
  ASSERT_TRUE(r) << r.error().render();
  ASSERT_EQ(r->employee.size(), 2u);
  const RawEmployee& pm = r->employee[0];
  // A table with one key and empty contents, { act = {} }, reads the same as the string "act".
  EXPECT_EQ(pm.autonomy, CompanyAutonomy::Act);
  // The file has the integer 2, which a floating point field accepts; the quoted "2" in the
  // refusal table is not converted.
  EXPECT_EQ(pm.daily_budget_usd, 2.0);
  ASSERT_TRUE(pm.backlog);
  EXPECT_EQ(*pm.backlog, (RawBacklog{CompanyBacklogMode::Promote, 5, {"bug"}, {"wontfix"}}));
  EXPECT_EQ(r->employee[1].id, "dev");

  auto written = rec::write_toml(*r);
  ASSERT_TRUE(written);
  // The writer always gets the enumeration value, not the form it was read from, so the table form
  // comes back as a plain string.
  EXPECT_NE(written->find("autonomy = \"act\""), std::string::npos) << *written;
  auto again = rec::read_toml_text<RawRoster>(*written);
  ASSERT_TRUE(again) << again.error().render();
  // Equality covers both employees, so the defaults that dev took must also survive being written
  // and read.
  EXPECT_EQ(*again, *r);
}

TEST(RosterFile, InlineEmployeesAndEnumerationTables) {
  // The same list written as an inline array instead of [[employee]] headers. The variant's
  // contents may be an empty array or an empty table, and { refine = {} } works inside a nested
  // record as well.
  auto r = rec::read_toml_text<RawRoster>(
      "employee = [{ id = \"a\", role = \"r\", autonomy = { observe = [] } }, { id = \"b\", role = \"s\", "
      "backlog = { mode = { refine = {} } } }]\n");
  ASSERT_TRUE(r) << r.error().render();
  ASSERT_EQ(r->employee.size(), 2u);
  EXPECT_EQ(r->employee[0].autonomy, CompanyAutonomy::Observe);
  ASSERT_TRUE(r->employee[1].backlog);
  EXPECT_EQ(r->employee[1].backlog->mode, CompanyBacklogMode::Refine);
  // The backlog names just its mode, so max_cards falls back to 3.
  EXPECT_EQ(r->employee[1].backlog->max_cards, 3u);
  auto written = rec::write_toml(*r);
  ASSERT_TRUE(written);
  EXPECT_NE(written->find("mode = \"refine\"\nmax_cards = 3\n"), std::string::npos) << *written;
  // Empty lists are left out of the written text. Searching for "labels" also rules out
  // "skip_labels", which contains it.
  EXPECT_EQ(written->find("labels"), std::string::npos) << *written;
  auto empty = rec::read_toml_text<RawRoster>("employee = []\n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->employee.empty());
}

// Names are matched by exact case, so `Name` and `Act` are refused, and an unknown key is an error
// at each level of the file.
TEST(RosterFile, Refusals) {
  struct Case {
    const char* text;
    const char* refusal;
  };
  const Case cases[] = {
      {"channel = 1\n", "unknown field `channel`, expected `channel_hours` or `employee` at 1:1"},
      {"[[employee]]\nid = \"a\"\nrole = \"r\"\nName = \"x\"\n",
       "unknown field `Name`, expected one of `id`, `name`, `role`, `model`, `wake`, `autonomy`, "
       "`daily_budget_usd`, `max_turns_per_day`, `repos`, `backlog` at 4:1"},
      {"[[employee]]\nid = \"a\"\nrole = \"r\"\n[employee.backlog]\nmode = \"refine\"\nmax = 1\n",
       "unknown field `max`, expected one of `mode`, `max_cards`, `labels`, `skip_labels` at 6:1"},
      {"[[employee]]\nname = \"x\"\n", "missing field `id` at 1:1"},
      {"[[employee]]\nid = \"a\"\n", "missing field `role` at 1:1"},
      {"[[employee]]\nid = \"a\"\nrole = \"r\"\n[employee.backlog]\nmax_cards = 1\n", "missing field `mode` at 4:1"},
      {"[[employee]]\nid = \"a\"\nrole = \"r\"\ndaily_budget_usd = \"2\"\n",
       "invalid type: string \"2\", expected f64 at 4:20"},
      {"[[employee]]\nid = \"a\"\nrole = \"r\"\nmax_turns_per_day = -1\n",
       "invalid value: integer `-1`, expected u32 at 4:21"},
      {"[[employee]]\nid = \"a\"\nrole = \"r\"\n[employee.backlog]\nmode = \"refine\"\nmax_cards = 4294967296\n",
       "invalid value: integer `4294967296`, expected u32 at 6:13"},
      {"[[employee]]\nid = \"a\"\nrole = \"r\"\nautonomy = \"Act\"\n",
       "unknown variant `Act`, expected one of `observe`, `propose`, `act` at 4:12"},
      {"[[employee]]\nid = \"a\"\nrole = \"r\"\nautonomy = { act = 1 }\n", "expected table, found integer at 4:20"},
      {"[[employee]]\nid = \"a\"\nrole = \"r\"\nbacklog = \"refine\"\n",
       "invalid type: string \"refine\", expected struct RawBacklog at 4:11"},
      {"[[employee]]\nid = \"a\"\nrole = \"r\"\nautonomy = 1\n", "wanted string or table at 4:12"},
      {"[employee]\nid = \"a\"\n", "invalid type: map, expected a sequence at 1:1"},
      {"employee = [1]\n", "invalid type: integer `1`, expected struct RawEmployee at 1:13"},
      {"[[employee]]\nid = 1\nrole = \"r\"\n", "invalid type: integer `1`, expected a string at 2:6"},
      {"[[employee]]\nid = \"a\"\nrole = \"r\"\nrepos = \"o/r\"\n",
       "invalid type: string \"o/r\", expected a sequence at 4:9"},
      {"[[employee]]\nid = \"a\"\nrole = \"r\"\nmax_turns_per_day = 1.5\n",
       "invalid type: floating point `1.5`, expected u32 at 4:21"},
      {"[[employee]]\nid = \"a\"\nrole = \"r\"\ndaily_budget = 2\n",
       "unknown field `daily_budget`, expected one of `id`, `name`, `role`, `model`, `wake`, `autonomy`, "
       "`daily_budget_usd`, `max_turns_per_day`, `repos`, `backlog` at 4:1"},
      {"[[employee]]\nid = \"a\"\nrole = \"r\"\nautonomy = {}\n", "wanted exactly 1 element, found 0 elements at 4:12"},
      {"[[employee]]\nid = \"a\"\nrole = \"r\"\nautonomy = { act = {}, observe = {} }\n",
       "wanted exactly 1 element, more than 1 element at 4:12"},
      {"[[employee]]\nid = \"a\"\nrole = \"r\"\nautonomy = { act = { x = 1 } }\n", "expected empty table at 4:20"},
      {"[[employee]]\nid = \"a\"\nrole = \"r\"\nautonomy = { act = [1] }\n", "expected empty array at 4:20"},
      {"[[employee]]\nid = \"a\"\nrole = \"r\"\n[employee.backlog]\nmode = \"promote\"\nlimit = 1\n",
       "unknown field `limit`, expected one of `mode`, `max_cards`, `labels`, `skip_labels` at 6:1"},
  };
  // The input is printed on a mismatch, since the loop would not otherwise show which case failed.
  for (const Case& c : cases) EXPECT_EQ(toml_refusal<RawRoster>(c.text), c.refusal) << c.text;
}

}  // namespace
}  // namespace wendro
