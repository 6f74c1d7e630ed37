// The pieces of one Azure DevOps snapshot build: which failed sections are tolerated and
// which stop the build, the problem list and its credential error, the activity test that
// decides whether a quiet project is read, the work item id helpers, and sprint days taken in
// UTC whatever the machine's time zone.

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "daemon/forge/azure_devops/poll/build_report.hpp"
#include "daemon/forge/azure_devops/boards/sprints.hpp"
#include "daemon/forge/azure_devops/boards/work_item_ids.hpp"
#include "util/json/parser.hpp"

namespace wendro::forge {
namespace {

// Calls the build helpers directly on hand-made errors, structs and JSON literals, so no server is
// involved. A section that cannot be read ends either as a line in a problem list or as a returned
// error, and recorded problems gather in one report beside its credential error. Work items go
// from missing parent ids through a title map to filled parent titles. The sprint test alone
// touches process-wide state: it changes TZ and restores it before comparing.
ForgeError status_error(std::uint16_t status) { return ForgeError(AzureDevopsStatusError{"GET", status, "no"}); }

// 401 and 203 are HTTP statuses too, yet they stop the build like a throttle or a lost connection;
// 404 and 500 only cost the one section.
TEST(AzureDevopsBuildReport, AProjectSectionIsToleratedOnlyForAPlainHttpStatus) {
  struct Case {
    const char* name;
    ForgeError error;
    bool tolerated;
  } cases[] = {
      {"404", status_error(404), true},
      {"500", status_error(500), true},
      {"401", status_error(401), false},
      {"203", status_error(203), false},
      {"throttled", ForgeError(AzureDevopsThrottled{30}), false},
      {"transport", ForgeError(Error("connection reset")), false},
  };
  for (auto& c : cases) {
    std::vector<std::string> problems;
    const std::string text = c.error.to_string();
    // Exactly one of two things happens: an empty return with one line added to problems, or a
    // returned error with problems left alone. Both carry the same "project: section: " prefix.
    auto stop = tolerate_unreadable(c.error, "acme/Web", "builds", problems);
    if (c.tolerated) {
      EXPECT_FALSE(stop) << c.name;
      EXPECT_EQ(problems, std::vector<std::string>{"acme/Web: builds: " + text}) << c.name;
    } else {
      ASSERT_TRUE(stop) << c.name;
      EXPECT_EQ(stop->to_string(), "acme/Web: builds: " + text) << c.name;
      // The kind stays visible under the context, so the poll still tells a throttle apart.
      EXPECT_EQ(stop->kind().index(), c.error.kind().index()) << c.name;
      EXPECT_TRUE(problems.empty()) << c.name;
    }
  }
}

TEST(AzureDevopsBuildReport, ProblemsKeepTheFirstRejectedCredentialAndRepeatsGo) {
  SnapshotRefreshReport report;
  record_build_problem(report, "acme: repositories", status_error(500));
  EXPECT_FALSE(report.credential_error);
  record_build_problem(report, "acme: identity", status_error(401));
  // This later error still becomes a note, but it must not replace the 401 already held as the
  // credential error.
  record_build_problem(report, "other: identity", ForgeError(Error("please run az login")));
  ASSERT_TRUE(report.credential_error);
  EXPECT_EQ(report.credential_error->as<AzureDevopsStatusError>()->status, 401);
  ASSERT_EQ(report.notes.size(), 3u);
  EXPECT_EQ(report.notes[2], "other: identity: please run az login");

  // The repeats are not neighbours, so a pass that drops only adjacent equals would leave all five
  // entries.
  std::vector<std::string> texts = {"a", "b", "a", "c", "b"};
  dedupe_texts(texts);
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(pull_list_cut_notice("acme"), "acme: more than 5000 active pull requests, list cut");
  EXPECT_EQ(sprint_items_cut_notice("acme"), "acme: more than 1000 sprint work items, board cut");
}

// Names match whatever their case: the pull's "Acme/WEB/site" counts for "acme/Web" once its
// repository segment is dropped, while a build's project is compared whole.
TEST(AzureDevopsBuildReport, AProjectIsActiveWhilePinnedHoldingAPullOrRunningABuild) {
  AzureDevopsPull pull;
  pull.repo = "Acme/WEB/site";
  AzureDevopsBuild running, done;
  running.project = "acme/web";
  running.status = "inProgress";
  done.project = "acme/Web";
  done.status = "completed";
  // Each row fills at most one of the three lists, so a true result can come from that source
  // alone.
  struct Case {
    std::vector<std::string> pinned;
    std::vector<AzureDevopsPull> pulls;
    std::vector<AzureDevopsBuild> builds;
    bool active;
  } cases[] = {
      {{"ACME/web/site"}, {}, {}, true},
      {{"acme/Web"}, {}, {}, false},  // a pinned entry is compared without its last segment
      {{"acme/Web/site/x"}, {}, {}, false},
      {{}, {pull}, {}, true},
      {{}, {}, {running}, true},
      {{}, {}, {done}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_project_active("acme/Web", c.pinned, c.pulls, c.builds), c.active)
        << (c.pinned.empty() ? "" : c.pinned[0]) << " " << c.pulls.size() << " " << c.builds.size();
}

TEST(AzureDevopsWorkItemIds, ParentsTitlesAndSelectedPaths) {
  auto item = [](std::uint64_t id, std::optional<std::uint64_t> parent) {
    AzureDevopsWorkItem w;
    w.id = id;
    w.parent_id = parent;
    w.parent_title = "stale";
    return w;
  };
  // Parent 9 is wanted twice but reported once; parents 1 and 5 are items in the list themselves,
  // so they are not missing.
  std::vector<AzureDevopsWorkItem> items = {item(1, 9), item(2, 1), item(3, 9), item(4, 5), item(5, std::nullopt)};
  EXPECT_EQ(missing_parent_ids(items), std::vector<std::uint64_t>{9});

  // Of the two entries for id 9 the later title wins. Id 7 has no title and "8" is text instead of
  // a number, so neither reaches the map.
  auto reply = json::parse(R"({"value":[{"id":9,"fields":{"System.Title":"old"}},{"id":9,"fields":{"System.Title":"Epic"}},
                                         {"id":7,"fields":{}},{"id":"8","fields":{"System.Title":"text id"}}]})");
  ASSERT_TRUE(reply);
  const auto titles = parse_ado_title_map(*reply);
  EXPECT_EQ(titles, (std::map<std::uint64_t, std::string>{{9, "Epic"}}));
  fill_parent_titles(items, titles);
  EXPECT_EQ(items[0].parent_title, "Epic");
  EXPECT_EQ(items[1].parent_title, std::nullopt);  // a previous value is replaced by none
  EXPECT_EQ(items[4].parent_title, std::nullopt);

  // Here ids must be strings: the number 2 and the entry without an id are skipped, and the rest
  // keep their order.
  auto teams = json::parse(R"({"value":[{"id":"t1"},{"id":2},{"name":"x"},{"id":"t3"}]})");
  ASSERT_TRUE(teams);
  EXPECT_EQ(parse_ado_value_ids(*teams), (std::vector<std::string>{"t1", "t3"}));

  // The sets hold lower-case paths, and the path asked about is folded before the lookup.
  const std::set<std::string> team = {"web\\sprint 1"}, empty, mine = {"web\\Ölsprint"};
  EXPECT_TRUE(sprint_path_selected("Web\\Sprint 1", &team, {}));
  EXPECT_FALSE(sprint_path_selected("Web\\Sprint 2", &team, {}));
  // A path absent from the team set, or asked about with no team set at all, is still selected
  // through the third argument. The next check also needs Ö folded to ö, which ASCII-only lowering
  // would miss.
  EXPECT_TRUE(sprint_path_selected("Web\\Sprint 2", &empty, {"web\\sprint 2"}));
  EXPECT_TRUE(sprint_path_selected("WEB\\ÖLSPRINT", nullptr, {"web\\ölsprint"}));
}

// Sprint days are UTC calendar days: a machine west of Greenwich must not move a sprint that
// ends late in the UTC evening into the next day, nor one that starts just after midnight UTC
// into the day before.
TEST(AzureDevopsSprints, SprintDaysAreUtcWhateverTheTimeZone) {
  const char* old = std::getenv("TZ");
  // The value is copied because setenv may invalidate the pointer from getenv; an empty optional
  // remembers that TZ was not set at all.
  const std::optional<std::string> kept = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("TZ", "America/Los_Angeles", 1);
  ::tzset();
  // In Los Angeles, seven hours behind UTC in May, the second start falls at 17:30 on 14 May, so
  // local days would make both sprints current on the 14th.
  auto tree = json::parse(R"({"name":"Web","children":[
      {"name":"Ends","attributes":{"startDate":"2026-05-01T00:30:00Z","finishDate":"2026-05-14T23:30:00Z"}},
      {"name":"Starts","attributes":{"startDate":"2026-05-15T00:30:00Z","finishDate":"2026-05-28T12:00:00Z"}}]})");
  ASSERT_TRUE(tree);
  AzureDevopsAccountCache cache;
  cache.iterations["acme/Web"] = {parse_ado_sprints(*tree, "acme", "Web"), AdoClock::now()};
  cache.team_iterations["acme/Web"] = {"web\\ends", "web\\starts"};
  auto names_on = [&](int day) {
    std::tm today{};
    // tm counts years from 1900 and months from 0, so 4 is May.
    today.tm_year = 2026 - 1900;
    today.tm_mon = 4;
    today.tm_mday = day;
    std::vector<std::string> names;
    for (const auto& s : current_sprints(cache, "acme", today)) names.push_back(s.name);
    return names;
  };
  // All three days are worked out while TZ is still Los Angeles; after the restore they would no
  // longer exercise the time zone.
  const auto on_14 = names_on(14);
  const auto on_1 = names_on(1);
  const auto on_15 = names_on(15);
  if (kept) ::setenv("TZ", kept->c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
  // The first and last days both belong to a sprint: the 1st and the 14th give "Ends", the 15th
  // only "Starts".
  EXPECT_EQ(on_14, std::vector<std::string>{"Ends"});
  EXPECT_EQ(on_1, std::vector<std::string>{"Ends"});
  EXPECT_EQ(on_15, std::vector<std::string>{"Starts"});
}

}  // namespace
}  // namespace wendro::forge
