// The forge clients' filters: sprints covering a day, GitLab merge request projects, labels.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "daemon/config/forge_filters.hpp"
#include "util/json/parser.hpp"

namespace wendro::config {
namespace {

using namespace std::chrono;

// The parse result is dereferenced unchecked, so pass only valid RFC 3339 literals.
Timestamp at(std::string_view rfc3339) { return *Timestamp::parse_rfc3339(rfc3339); }

TEST(SprintCoversDay, LocalDatesAndPaths) {
  // A zone east of UTC: a sprint ending at 22:00 UTC on the 10th ends on the 11th here.
  const char* old_tz = std::getenv("TZ");
  // Copied before setenv changes TZ, since the pointer from getenv may no longer be valid
  // afterwards. From then on old_tz serves only to tell an unset variable from an empty one.
  std::string saved = old_tz ? old_tz : "";
  ::setenv("TZ", "JST-9", 1);
  ::tzset();
  // POSIX zone strings count hours west of UTC, so JST-9 means nine hours ahead. The finish, 22:00
  // UTC on the 10th, is therefore 07:00 on the 11th.
  AzureDevopsSprint sprint{"org", "proj", "proj\\S1", "S1", at("2026-03-01T00:00:00Z"), at("2026-03-10T22:00:00Z")};
  const std::set<std::string, std::less<>> team{"proj\\S1"}, none;
  struct Case {
    year_month_day day;
    const std::set<std::string, std::less<>>* a;
    const std::set<std::string, std::less<>>* b;
    bool want;
  };
  // Two conditions must hold: the sprint's path is in at least one of the two sets, and the local
  // day lies between start and finish, both included. The last row has a fitting day but no path.
  const Case cases[] = {
      {2026y / 3 / 1, &team, &none, true},    // starts 09:00 local on the 1st
      {2026y / 3 / 11, &team, &none, true},   // finish is the 11th in local time
      {2026y / 3 / 12, &team, &none, false},
      {2026y / 2 / 28, &team, &none, false},
      {2026y / 3 / 5, &none, &team, true},    // either set
      {2026y / 3 / 5, &none, &none, false},
  };
  for (const auto& c : cases) EXPECT_EQ(sprint_covers_day(c.day, *c.a, *c.b, sprint), c.want) << static_cast<unsigned>(c.day.day());
  // The zone belongs to the whole process, so later tests would inherit it. The checks above use
  // EXPECT, which carries on after a failure, so this restore is still reached.
  if (old_tz) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

TEST(GitlabMergeRequestProject, KnownIdThenReference) {
  const std::map<std::uint64_t, std::string> paths{{7, "group/known"}};
  struct Case {
    std::uint64_t id;
    std::optional<std::string> reference, want;
  };
  // An id in the map wins even over a reference naming another project. Otherwise the path is the
  // text before the first exclamation mark, so team/app!42!3 gives team/app. Nothing before the
  // mark, no mark or no reference gives no project.
  const Case cases[] = {
      {7, "other/x!1", "group/known"},
      {8, "team/app!42", "team/app"},
      {8, "team/app!42!3", "team/app"},
      {8, "!42", std::nullopt},
      {8, "team/app#42", std::nullopt},
      {8, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gitlab_merge_request_project(paths, c.id, c.reference), c.want) << c.reference.value_or("-");
  // With an empty map the same id 7 falls through to the reference.
  EXPECT_EQ(gitlab_merge_request_project({}, 7, "a/b!1"), "a/b");
}

TEST(LabelFromJson, DefaultsAndRefusals) {
  // Only the name is required, and it must be a string. A colour that is missing or not a string
  // becomes ededed, and a missing or null description becomes empty.
  const std::pair<std::string_view, std::optional<ForgeLabel>> cases[] = {
      {R"({"name":"bug","color":"d73a4a","description":"broken"})", ForgeLabel{"bug", "d73a4a", "broken"}},
      {R"({"name":"bug"})", ForgeLabel{"bug", "ededed", ""}},
      {R"({"name":"bug","color":5,"description":null})", ForgeLabel{"bug", "ededed", ""}},
      {R"({"name":7})", std::nullopt},
      {R"({"color":"fff"})", std::nullopt},
      {R"(["bug"])", std::nullopt},
  };
  // The parse is dereferenced unchecked, so each text must be valid JSON; the refusals concern its
  // shape.
  for (const auto& [text, want] : cases) EXPECT_EQ(label_from_json(*json::parse(text)), want) << text;
}

}  // namespace
}  // namespace wendro::config
