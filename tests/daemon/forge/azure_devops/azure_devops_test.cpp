// Azure DevOps accounts below the daemon: the readers' tolerance rules, the pass-through's
// path rule, the refresh and poll against the TLS stand-in (the snapshot's lists, the switch
// to per-project pull request lists, a failed read kept as a note, the back-off while the
// credential is refused) and the service's requests with their audit entries.

#include <fstream>

#include <gtest/gtest.h>

#include "daemon/config/live_targets.hpp"
#include "daemon/forge/azure_devops/account_rules.hpp"
#include "daemon/forge/azure_devops/boards/activity.hpp"
#include "daemon/forge/azure_devops/pulls/diff.hpp"
#include "daemon/forge/azure_devops/boards/history.hpp"
#include "daemon/forge/azure_devops/pulls/detail.hpp"
#include "daemon/forge/azure_devops/api/names.hpp"
#include "daemon/forge/azure_devops/poll/notices.hpp"
#include "daemon/forge/azure_devops/api/readers.hpp"
#include "daemon/forge/azure_devops/service_state.hpp"
#include "daemon/forge/azure_devops/boards/sprints.hpp"
#include "daemon/forge/gitlab/poll_state.hpp"
#include "protocol/server_message/forges.hpp"
#include "tests/fixtures/forge_fakes/ado_fake.hpp"
#include "util/json/parser.hpp"

namespace wendro::forge {
namespace {

using forge_fakes::AdoFake;
using forge_fakes::Reply;
using namespace std::chrono_literals;
namespace cm = client_message;
namespace sm = server_message;

// Both fixtures register this token through `accept_pat`, and the request tests compare the stored
// credential with it. A different token, such as `adopat-wrong` further down, is expected to be
// refused by the fake.
const std::string kPat = "adopat-unit-test-5b71";

// The profile address and the public address both point at the one fake, so a test can find the
// requests of either kind in a single `received()` list. The CA file goes along because the fake
// is reached over TLS and its certificate has to be verified against that file.
ForgeEndpoints endpoints_of(const AdoFake& fake) {
  ForgeEndpoints e;
  e.azure_devops_profile = fake.base();
  e.azure_devops_public = fake.base();
  e.ca_file = fake.ca_file();
  return e;
}

// The poll set `next_poll_at` a moment ago, so slightly less than the whole interval is left, and
// `duration_cast` cuts fractions off. The added 500 ms turns that into rounding to the nearest
// second: 59.98 s left becomes 60.48 and yields 60, where a plain cast would yield 59.
long due_in(const AzureDevopsAccountState& state) {
  return std::chrono::duration_cast<std::chrono::seconds>(state.next_poll_at - AdoClock::now() + 500ms).count();
}

// The whole path rule, encoded dots and separators included.
TEST(AzureDevopsPassThrough, OnlyApiPathsOfTheOrganizationPass) {
  struct Case {
    std::string path;
    std::optional<std::string> sent;  // none: refused
  };
  // The dot rule covers the path and stops at the query: `?q=a/../b` passes unchanged, while the
  // same dots before the `?` are refused. Percent-encoded dots, slashes and backslashes are
  // refused in upper and lower case, mixed forms such as `%2e.` too. A `#` is refused even behind
  // the `?`, and the `/_apis/` prefix is compared with its exact case.
  for (const Case& c : std::vector<Case>{
           {"/_apis/wit/workitems/5?api-version=7.1", "/acme/_apis/wit/workitems/5?api-version=7.1"},
           {"/_apis/", "/acme/_apis/"},
           {"/_apis/x?q=a/../b", "/acme/_apis/x?q=a/../b"},
           {"/_apis/../_apis/x", std::nullopt},
           {"/_apis/./x", std::nullopt},
           {"/_apis/%2E%2E/x", std::nullopt},
           {"/_apis/%2e./x", std::nullopt},
           {"/_apis/%2e%2e%2f..%2fother", std::nullopt},
           {"/_apis/x%2F..%2F..%2Fother", std::nullopt},
           {"/_apis/x%5c..%5cother", std::nullopt},
           {"/_apis/x\\..\\other", std::nullopt},
           {"/_apis/x?q=#frag", std::nullopt},
           {"/_apis/a b", std::nullopt},
           {"/_apis/a\tb", std::nullopt},
           {"/apis/x", std::nullopt},
           {"_apis/x", std::nullopt},
           {"/_APIS/x", std::nullopt},
           {"https://elsewhere.example/_apis/x", std::nullopt},
           {"//elsewhere.example/_apis/x", std::nullopt}}) {
    auto path = plugin_api_path("acme", c.path);
    if (c.sent) {
      // The assertion guards the dereference that follows. It leaves the whole test on failure, so
      // the rows after a wrongly refused path are not tried.
      ASSERT_TRUE(path) << c.path << ": " << path.error().to_string();
      EXPECT_EQ(*path, *c.sent);
    } else {
      ASSERT_FALSE(path) << c.path;
      EXPECT_EQ(path.error().to_string(), "a plugin may only call an /_apis/ path of the organization") << c.path;
    }
  }
  // The organization is percent-encoded before it is put in front, so a name with a space remains
  // one path segment.
  EXPECT_EQ(*plugin_api_path("my org", "/_apis/x"), "/my%20org/_apis/x");
}

TEST(AzureDevopsReaders, ElementsWithoutTheirKeysAreSkippedOthersTakeDefaults) {
  // Of these four elements only the first survives. The second has the id `12.0`, which does not
  // count as an integer, the third has its id as a string, and the fourth has a date that cannot
  // be parsed. The first one carries wrong or missing values in optional places, which must lead
  // to defaults and not to its loss.
  auto reply = json::parse(R"({"value":[
      {"pullRequestId":12,"repository":{"name":"r","project":{"name":"My Proj"}},"creationDate":"2026-05-01T10:00:00Z",
       "isDraft":"true","sourceRefName":"refs/heads/","targetRefName":"refs/heads/feature/x","createdBy":{"id":"u"},
       "autoCompleteSetBy":{},"labels":[{"name":"a","active":false},{"name":"b"}],
       "reviewers":[{"id":"1","vote":5},{"id":"2","vote":-5},{"id":"3","vote":2.5},{"vote":10}]},
      {"pullRequestId":12.0,"repository":{"name":"r","project":{"name":"p"}},"creationDate":"2026-05-01T10:00:00Z"},
      {"pullRequestId":"13","repository":{"name":"r","project":{"name":"p"}},"creationDate":"2026-05-01T10:00:00Z"},
      {"pullRequestId":14,"repository":{"name":"r","project":{"name":"p"}},"creationDate":"not a date"}]})");
  ASSERT_TRUE(reply);
  // The organization comes from the caller, not from the reply, and leads the repository key. The
  // base address has two trailing slashes on purpose: the expected `web_url` below joins with a
  // single one.
  auto pulls = parse_ado_pull_request_list(*reply, "o", "https://ado.example//");
  ASSERT_EQ(pulls.size(), 1u);
  const auto& p = pulls[0];
  EXPECT_EQ(p.repo, "o/My Proj/r");
  // `isDraft` is the string "true" here. A value of the wrong type is not converted; it falls back
  // to the default.
  EXPECT_FALSE(p.draft);
  EXPECT_EQ(p.source_branch, "");
  EXPECT_EQ(p.target_branch, "feature/x");
  // `createdBy` has an id but no display name, so the name gets a placeholder while the id is
  // kept. The id is what decides whose pull request it is, see `is_my_pull`.
  EXPECT_EQ(p.author, "Unknown");
  EXPECT_EQ(p.author_id, "u");
  // The presence of `autoCompleteSetBy` is enough, even as an empty object.
  EXPECT_TRUE(p.auto_complete);
  // A label is dropped when `active` is false; a missing flag counts as active, so "b" stays.
  EXPECT_EQ(p.labels, std::vector<std::string>{"b"});
  // The fourth reviewer has a vote but no id and is dropped. Among the other three, 5 and -5 map
  // to their named votes, while 2.5 becomes `NoVote` and is not rounded to a neighbouring value.
  ASSERT_EQ(p.reviewers.size(), 3u);
  EXPECT_EQ(p.reviewers[0].vote, AzureDevopsVote::ApprovedWithSuggestions);
  EXPECT_EQ(p.reviewers[1].vote, AzureDevopsVote::WaitingForAuthor);
  EXPECT_EQ(p.reviewers[2].vote, AzureDevopsVote::NoVote);
  EXPECT_EQ(p.web_url, "https://ado.example/o/My%20Proj/_git/r/pullrequest/12");

  // Build 1 is kept although its definition is null. Build 2 has neither a `definition` nor a
  // `sourceBranch` key and is dropped.
  auto builds = parse_ado_build_list(*json::parse(R"({"value":[
      {"id":1,"definition":null,"project":{"name":"p"},"queueTime":"2026-05-01T10:00:00Z","result":"none","sourceBranch":"refs/pull/17/merge"},
      {"id":2,"project":{"name":"p"},"queueTime":"2026-05-01T10:00:00Z"}]})"), "o", "https://ado.example");
  ASSERT_EQ(builds.size(), 1u);
  // The pull request number is cut out of the branch name: `refs/pull/17/merge` gives 17. The poll
  // test relies on the same link between a build and its pull request.
  EXPECT_EQ(builds[0].pull_id, std::optional<std::uint64_t>(17));
  // The literal result "none" means no result yet and is read as an absent value. The missing
  // status next to it takes the text "notStarted".
  EXPECT_EQ(builds[0].result, std::nullopt);
  EXPECT_EQ(builds[0].status, "notStarted");
  EXPECT_EQ(builds[0].web_url, "https://ado.example/o/p/_build/results?buildId=1");

  auto repos = parse_ado_repository_list(*json::parse(R"({"value":[{"id":5,"name":"r","project":{"name":"p"}},
      {"id":"x","name":"r","project":{"name":"p"},"defaultBranch":"refs/heads/main"}]})"), "o");
  // The first repository is dropped because its id is the number 5 and not a string. The second
  // one has no web address and still counts, with an empty `web_url`.
  ASSERT_EQ(repos.size(), 1u);
  EXPECT_EQ(repos[0].default_branch, "main");
  EXPECT_EQ(repos[0].web_url, "");
  // A `value` that is an object instead of an array gives an empty list and no error.
  EXPECT_TRUE(parse_ado_repository_list(*json::parse(R"({"value":{}})"), "o").empty());
}

TEST(AzureDevopsReaders, WorkItemStateNamesKeepOrderAndDuplicatesAndSkipTheRest) {
  const struct {
    const char* reply;
    std::vector<std::string> want;
  } cases[] = {
      {R"({"value":[{"name":"New"},{"name":"Active"},{"name":"New"}]})", {"New", "Active", "New"}},
      {R"({"value":[{"name":1},{"category":"Removed"},"Closed",null,{"name":"Done"}]})", {"Done"}},
      {R"({"value":[]})", {}},
      {R"({"count":0})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(work_item_state_names(*json::parse(c.reply)), c.want) << c.reply;
}

TEST(AzureDevopsDiff, UnifiedHunksWithThreeLinesOfContext) {
  struct Case {
    std::string old_text, new_text, diff;
    std::uint64_t additions, deletions;
  };
  for (const Case& c : std::vector<Case>{
           {"", "a\nb\n", "@@ -0,0 +1,2 @@\n+a\n+b", 2, 0},
           {"a\nb\nc\n", "a\nB\nc\n", "@@ -1,3 +1,3 @@\n a\n-b\n+B\n c", 1, 1},
           {"a\nb\nc\n", "", "@@ -1,3 +0,0 @@\n-a\n-b\n-c", 0, 3},
           {"a\r\nb\r\n", "a\nb", "", 0, 0},
           {"1\n2\n3\n4\n5\n", "X\n2\n3\n4\n5\n", "@@ -1,4 +1,4 @@\n-1\n+X\n 2\n 3\n 4", 1, 1},
       }) {
    auto d = unified_line_diff(c.old_text, c.new_text);
    EXPECT_EQ(d.text, c.diff) << c.old_text << " -> " << c.new_text;
    EXPECT_EQ(d.additions, c.additions);
    EXPECT_EQ(d.deletions, c.deletions);
  }
  // A hunk header holds `@@` twice, at its start and at its end. Searching for `@@ -` matches just
  // the opening one, so each header is counted once.
  auto count_hunks = [](const std::string& t) {
    std::size_t n = 0;
    for (auto at = t.find("@@ -"); at != std::string::npos; at = t.find("@@ -", at + 1)) ++n;
    return n;
  };
  // With six unchanged lines, three serve as context after the first change and three before the
  // second, so the two ranges touch and stay one hunk. A seventh line belongs to neither range and
  // separates them.
  std::string six = "A\n1\n2\n3\n4\n5\n6\nB\n", seven = "A\n1\n2\n3\n4\n5\n6\n7\nB\n";
  // Alters the first and the last line of its copy and nothing in between. The last letter sits at
  // `size() - 2` because the text ends in a newline.
  auto upper = [](std::string t) {
    t[0] = 'a';
    t[t.size() - 2] = 'b';
    return t;
  };
  // Six unchanged lines between two changes share a hunk; seven make two.
  EXPECT_EQ(count_hunks(unified_line_diff(six, upper(six)).text), 1u);
  EXPECT_EQ(count_hunks(unified_line_diff(seven, upper(seven)).text), 2u);
  // Beyond 4,000,000 line pairs: all removed, then all added, in one hunk.
  std::string big_old, big_new;
  // 2001 lines on each side make 2001 * 2001 = 4,004,001 pairs, just over the limit; 2000 lines
  // would make exactly 4,000,000. The prefixes "o" and "n" make sure that no line occurs on both
  // sides.
  for (int i = 0; i < 2001; ++i) {
    big_old += "o" + std::to_string(i) + "\n";
    big_new += "n" + std::to_string(i) + "\n";
  }
  auto coarse = unified_line_diff(big_old, big_new);
  EXPECT_EQ(count_hunks(coarse.text), 1u);
  // The last removed line must come before the first added one. Searching with the leading newline
  // keeps the `-` and `+` inside the hunk header from matching, since they stand in the middle of
  // the first line.
  EXPECT_LT(coarse.text.rfind("\n-"), coarse.text.find("\n+"));
}

// The iteration tree walked into sprints, the current ones the user's, and the query quoting.
TEST(AzureDevopsSprints, TheCurrentSprintsAreTheUsersAndEncloseToday) {
  // The nodes "Web" and "Area" have no dates and so do not become sprints, but their children are
  // still walked. That gives four sprints, with "Deep" last and its path joined by backslashes
  // from the root down.
  auto tree = json::parse(R"({"name":"Web","children":[
      {"name":"Now","attributes":{"startDate":"2026-05-01T00:00:00Z","finishDate":"2026-05-14T12:00:00Z"}},
      {"name":"O'Brien's","attributes":{"startDate":"2026-05-01T00:00:00Z","finishDate":"2026-05-20T12:00:00Z"}},
      {"name":"Next","attributes":{"startDate":"2026-05-15T12:00:00Z","finishDate":"2026-05-28T12:00:00Z"}},
      {"name":"Area","children":[{"name":"Deep","attributes":{"startDate":"2026-05-01T12:00:00Z","finishDate":"2026-05-14T12:00:00Z"}}]}]})");
  ASSERT_TRUE(tree);
  auto sprints = parse_ado_sprints(*tree, "acme", "Web");
  ASSERT_EQ(sprints.size(), 4u);
  EXPECT_EQ(sprints[3].path, "Web\\Area\\Deep");
  AzureDevopsAccountCache cache;
  cache.iterations["acme/Web"] = {sprints, AdoClock::now()};
  // The team's paths are in lower case while the sprint paths keep theirs, so the two have to be
  // compared without regard to case. "Deep" is left out of this list on purpose.
  cache.team_iterations["acme/Web"] = {"web\\now", "web\\next", "web\\o'brien's"};
  AzureDevopsWorkItem item;
  item.iteration_path = "Web\\Area\\Deep";
  // This work item is what makes "Deep" one of the user's sprints: the team list does not name it,
  // but an item assigned to its path is in the cache.
  cache.work_items["acme"] = {item};
  std::tm today{};
  // `std::tm` counts years from 1900 and months from 0, so month 4 is May.
  today.tm_year = 2026 - 1900;
  today.tm_mon = 4;
  today.tm_mday = 14;  // the last day of "Now" still counts; "Next" starts tomorrow
  // The cache is keyed by "acme" and asked for "ACME", so the organization is matched without
  // regard to case. "Next" is the user's through the team list, yet it drops out because it does
  // not enclose the day.
  auto current = current_sprints(cache, "ACME", today);
  std::vector<std::string> names;
  for (const auto& c : current) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Now", "O'Brien's", "Deep"}));
  // An apostrophe inside a WIQL string literal is written twice. Without that, the name
  // "O'Brien's" would end the literal early and break the query.
  EXPECT_NE(wiql_iteration_query(current).find("IN ('Web\\Now', 'Web\\O''Brien''s', 'Web\\Area\\Deep')"), std::string::npos)
      << wiql_iteration_query(current);
}

TEST(AzureDevopsHistory, UpdatesBecomeReadableChanges) {
  // The label is made from the part after the last dot, with a space before a capital that follows
  // a lower-case letter or a digit. So `HTTPStatus2Code` splits once, before "Code", and the run
  // of capitals stays together. `System.IterationPath` has a label of its own, as the split would
  // give "Iteration Path".
  for (auto [name, label] : std::vector<std::pair<std::string, std::string>>{
           {"System.WorkItemType", "Work Item Type"}, {"Microsoft.VSTS.Common.Priority", "Priority"}, {"System.IterationPath", "Iteration"},
           {"Custom.HTTPStatus2Code", "HTTPStatus2 Code"}, {"plain", "plain"}})
    EXPECT_EQ(ado_field_label(name), label);
  // A whole number loses its fraction, so `2.0` reads "2" while `2.5` stays. An object is shown by
  // its display name. Blank strings, null and arrays have no text, which is different from an
  // empty text.
  for (auto [json_text, shown] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"2.0", "2"}, {"-5", "-5"}, {"2.5", "2.5"}, {"true", "true"}, {"\"  \"", std::nullopt}, {"null", std::nullopt},
           {R"({"displayName":"Ada"})", "Ada"}, {"[1]", std::nullopt}}) {
    auto v = json::parse(json_text);
    ASSERT_TRUE(v) << json_text;
    EXPECT_EQ(ado_field_text(&*v), shown) << json_text;
  }
  // The revisions arrive as 2, 1, 3 and must come out in ascending order. Revision 2 has its time
  // in `System.ChangedDate`, revision 1 in `revisedDate`, so both places are read. Revision 1 also
  // names its actor in `System.ChangedBy`, because it has no `revisedBy`.
  auto reply = json::parse(R"({"value":[
      {"rev":2,"revisedBy":{"displayName":"Bob"},"fields":{"System.ChangedDate":{"newValue":"2026-05-02T10:00:00Z"},
        "System.Rev":{"oldValue":1,"newValue":2},"System.Tags":{"oldValue":"a; b","newValue":"b; c"},
        "System.State":{"oldValue":"New","newValue":"Active"},"Custom.Due":{"newValue":"2026-06-01T00:00:00Z"}},
       "relations":{"added":[{"rel":"ArtifactLink","url":"vstfs:///Git/PullRequestId/p%2FREPO-1%2F12","attributes":{"name":"Pull Request"}},
                             {"rel":"System.LinkTypes.Hierarchy-Reverse","url":"https://x/_apis/wit/workItems/5"}]}},
      {"rev":1,"revisedDate":"2026-05-01T10:00:00Z","fields":{"System.ChangedBy":{"newValue":{"displayName":"Ada"}},
        "System.Title":{"newValue":"Do it"}}},
      {"rev":3,"revisedDate":"9999-01-01T00:00:00Z"}]})");
  ASSERT_TRUE(reply);
  // The map leads from a repository id to its key. The link in the reply spells the id `REPO-1`,
  // so the lookup must ignore case; the change then shows the last segment of the key, "site".
  auto history = parse_ado_work_item_history(*reply, {{"repo-1", "acme/Web/site"}});
  ASSERT_EQ(history.size(), 3u);
  EXPECT_TRUE(history[0].created);
  EXPECT_EQ(history[0].actor, "Ada");
  // `System.ChangedBy` supplies the actor and is not listed as a change itself, which leaves the
  // title.
  ASSERT_EQ(history[0].changes.size(), 1u);
  EXPECT_EQ(history[0].changes[0].field, "Title");
  EXPECT_EQ(history[1].actor, "Bob");
  std::vector<std::string> changes;
  for (const auto& c : history[1].changes)
    changes.push_back(c.field + ":" + c.old.value_or("-") + ">" + c.new_.value_or("-") + ":" + std::to_string(static_cast<int>(c.format)));
  // The tags are compared one by one: from "a; b" to "b; c" gives one removal and one addition,
  // and "b" is not mentioned. `System.ChangedDate` and `System.Rev` are left out as bookkeeping.
  // The number after the last colon is the format, 2 for the date value and 0 for the others. The
  // relations follow the fields, the parent with the id from the end of its address.
  EXPECT_EQ(changes, (std::vector<std::string>{"State:New>Active:0", "Due:->2026-06-01T00:00:00Z:2", "Tags:a>-:0", "Tags:->c:0",
                                               "Pull Request:->site !12:0", "Parent:->#5:0"}));
  // A revision dated in the year 9999 takes the time of the one before it.
  EXPECT_EQ(history[2].at, history[1].at);
}

TEST(AzureDevopsActivity, TheUsersOwnChangesInTheWindow) {
  // Six updates for a window from 09:00 on 1 May to midnight. The first is by someone else. The
  // second is the user's through `uniqueName` alone, compared without regard to case, as its id is
  // "x". The third lies exactly on the start and counts, the last exactly on the end and does not.
  // The fifth touches just the revision number and the remaining work, which gives no line.
  auto reply = json::parse(R"({"value":[
      {"revisedBy":{"id":"other"},"fields":{"System.ChangedDate":{"newValue":"2026-05-01T10:00:00Z"},"System.State":{"newValue":"Done"}}},
      {"revisedBy":{"id":"x","uniqueName":"ADA@example.com"},"fields":{"System.ChangedDate":{"newValue":"2026-05-01T12:00:00Z"},
        "System.State":{"oldValue":"Active","newValue":"Resolved"}}},
      {"revisedBy":{"id":"ME"},"fields":{"System.ChangedDate":{"newValue":"2026-05-01T09:00:00Z"},"System.State":{"newValue":"New"}}},
      {"revisedBy":{"id":"me"},"fields":{"System.ChangedDate":{"newValue":"2026-05-01T11:00:00Z"},"System.History":{"newValue":"  "},
        "System.Title":{"newValue":"t"},"System.Tags":{"newValue":"a"}},"relations":{"added":[]}},
      {"revisedBy":{"id":"me"},"fields":{"System.ChangedDate":{"newValue":"2026-05-01T11:30:00Z"},"System.Rev":{"newValue":3},
        "Microsoft.VSTS.Scheduling.RemainingWork":{"newValue":2}}},
      {"revisedBy":{"id":"me"},"fields":{"System.ChangedDate":{"newValue":"2026-05-02T00:00:00Z"},"System.History":{"newValue":"hi"}}}]})");
  ASSERT_TRUE(reply);
  AzureDevopsIdentity me{"me", "Me", "ada@example.com"};
  auto changes = parse_ado_work_item_activity(*reply, me, *Timestamp::parse_rfc3339("2026-05-01T09:00:00Z"),
                                              *Timestamp::parse_rfc3339("2026-05-02T00:00:00Z"));
  std::vector<std::string> lines;
  for (const auto& c : changes) lines.push_back(c.summary);
  // The lines are in order of time, not of the reply: 09:00, 11:00, 12:00. A state without an old
  // value reads as a creation. The 11:00 update has a blank `System.History`, so no comment is
  // reported, and its three edits are joined in alphabetical order; the `relations` key counts as
  // an edit of the links even with an empty list.
  EXPECT_EQ(lines, (std::vector<std::string>{"Created as New", "Edited Links, Tags, Title", "State: Active -> Resolved"}));
  // The query starts a day earlier than the window, at a date without a time: 00:30 on 1 May asks
  // from 30 April on. It may therefore find too much; the exact bounds are applied when the
  // updates are read, as above.
  EXPECT_NE(wiql_activity_query(*Timestamp::parse_rfc3339("2026-05-01T00:30:00Z")).find(">= '2026-04-30'"), std::string::npos);
}

TEST(AzureDevopsAccountRules, TheSaveChecks) {
  AzureDevopsAccountConfig a;
  a.name = "work";
  a.base_url = "https://dev.azure.com";
  // The starting point has to be valid, so that an error below comes from the one changed field.
  // It names no organization, which is accepted for the public service; the row with the `/tfs`
  // address fails for that same lack.
  EXPECT_TRUE(validate_azure_devops_account(a, kAzureDevopsPublicBaseUrl));
  struct Case {
    std::function<void(AzureDevopsAccountConfig&)> change;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {[](auto& x) { x.poll_interval_secs = 14; }, "poll interval must be 15-3600 seconds"},
           {[](auto& x) { x.base_url = "https://127.0.0.1:8443"; }, "the base URL must be an https:// address without credentials or a query"},
           {[](auto& x) { x.base_url = "https://ado.example.com/tfs"; }, "Azure DevOps Server needs at least one collection"},
           {[](auto& x) { x.organizations = {"a/b"}; }, "'a/b' is not an organization name"},
           {[](auto& x) { x.pinned = {"o/p"}; }, "'o/p' is not an org/project/repo repository"}}) {
    // Each row changes a fresh copy, so the changes do not add up from row to row.
    auto x = a;
    c.change(x);
    auto ok = validate_azure_devops_account(x, kAzureDevopsPublicBaseUrl);
    ASSERT_FALSE(ok) << c.error;
    EXPECT_EQ(ok.error().to_string(), c.error);
  }
  // A test build's public service on loopback is accepted as the public service.
  a.base_url = "https://127.0.0.1:8443";
  EXPECT_TRUE(validate_azure_devops_account(a, "https://127.0.0.1:8443"));
}

// Runs `azure_devops_poll` directly, without the service around it. The account, the credential
// and the state live as long as the test, so caches, the failure count and the snapshot carry over
// from one `poll()` to the next, and a test can alter them in between. GoogleTest builds a new
// fixture for each test, so nothing carries over beyond that.
class AzureDevopsPoll : public testing::Test {
 protected:
  void SetUp() override {
    fake_.accept_pat(kPat);
    account_.id = Uuid::v4();
    account_.name = "work";
    account_.base_url = fake_.base();
    account_.organizations = {"acme"};
    credential_.source = AzureDevopsAuthSource::Pat;
    credential_.token = kPat;
    // The credential records the address it was made for, without trailing slashes. It has to
    // match the account's address, otherwise the poll refuses to use it, as the end of
    // `ARefusedCredentialBacksOff` shows.
    credential_.base_url = trim_trailing_slashes(fake_.base());
    credential_.user_id = "user-1";
  }
  // Does one pass at once, whatever `next_poll_at` says; waiting for that time is left to the
  // caller. The credential is copied when the poll asks for it, so a change to `credential_` takes
  // effect with the next call. Publishing does nothing here, as the tests read `state_.snapshot`
  // themselves.
  void poll() {
    AzureDevopsPollContext c;
    c.endpoints = endpoints_of(fake_);
    c.stored_credential = [this] { return std::optional(credential_); };
    c.publish = [](AzureDevopsAccountState&, bool) {};
    azure_devops_poll(c, account_, state_);
  }

  AdoFake fake_;
  AzureDevopsAccountConfig account_;
  AzureDevopsCredential credential_;
  AzureDevopsAccountState state_{Uuid::v4()};
};

TEST_F(AzureDevopsPoll, TheSnapshotHoldsWhatTheAccountSees) {
  poll();
  const auto& s = state_.snapshot;
  EXPECT_EQ(s.last_error, std::nullopt);
  EXPECT_EQ(s.organizations, std::vector<std::string>{"acme"});
  ASSERT_EQ(s.repos.size(), 1u);
  EXPECT_EQ(s.repos[0].key, "acme/Web/site");
  // The repository's count of open pull requests has to agree with the single pull request in the
  // list below.
  EXPECT_EQ(s.repos[0].open_pulls, 1u);
  ASSERT_EQ(s.pulls.size(), 1u);
  EXPECT_EQ(s.pulls[0].repo, "acme/Web/site");
  ASSERT_EQ(s.builds.size(), 1u);
  EXPECT_EQ(s.builds[0].pull_id, std::optional<std::uint64_t>(12));
  ASSERT_EQ(s.work_items.size(), 1u);
  EXPECT_EQ(s.work_items[0].tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(s.auth.token_set);
  EXPECT_EQ(s.auth.user_ids, std::vector<std::string>{"user-1"});
  // The account sets no interval, so this is the default of 60 s, without any back-off.
  EXPECT_EQ(due_in(state_), 60);
  // The WIQL query asks one more than the limit.
  bool wiql = false;
  for (const auto& r : fake_.forge().received()) wiql |= r.method == "POST" && r.path == "/acme/_apis/wit/wiql" && r.query.find("$top=201") != std::string::npos;
  EXPECT_TRUE(wiql);

  // Within 600 s the repositories are not read again.
  const auto repo_reads = fake_.count("GET", "/acme/_apis/git/repositories");
  poll();
  EXPECT_EQ(fake_.count("GET", "/acme/_apis/git/repositories"), repo_reads);
}

// An organisation that refuses the organisation-wide list is read per project from then on; a
// failed repositories read keeps the cached ones and is noted.
TEST_F(AzureDevopsPoll, ARefusedOrgWideListSwitchesToPerProject) {
  fake_.override_path("GET", "/acme/_apis/git/pullrequests", Reply::json(R"({"message":"gone"})", 404));
  fake_.override_path("GET", "/acme/Web/_apis/git/pullrequests",
                      Reply::json(R"({"value":[{"pullRequestId":3,"repository":{"name":"site","project":{"name":"Web"}},
                                      "creationDate":"2026-05-01T10:00:00Z"}]})"));
  poll();
  // One pass is enough for the refusal, the switch and the second read: the pull request with id 3
  // comes from the project's own list.
  ASSERT_EQ(state_.snapshot.pulls.size(), 1u) << state_.snapshot.last_error.value_or("");
  EXPECT_EQ(state_.snapshot.pulls[0].id, 3u);
  EXPECT_TRUE(state_.cache.org_wide_refused.count("acme"));

  fake_.override_path("GET", "/acme/_apis/git/repositories", Reply::json(R"({"message":"boom"})", 500));
  // Without this reset the second poll would fall within the 600 s in which the repositories are
  // not read again, and the prepared 500 would never be met.
  state_.cache.organizations_refreshed_at.reset();
  poll();
  EXPECT_EQ(state_.snapshot.repos.size(), 1u);
  // `rfind` with position 0 looks at the start alone, so this is a test for a prefix. The note
  // names the organization and the list that failed, followed by the reason.
  EXPECT_EQ(state_.snapshot.last_error.value_or("").rfind("acme: repositories: ", 0), 0u) << state_.snapshot.last_error.value_or("");
}

// A refused credential backs off 120, 240 ... s with the hint in `last_error`; a credential
// stored for another base address is never sent.
TEST_F(AzureDevopsPoll, ARefusedCredentialBacksOff) {
  fake_.refuse_all();
  // The delay doubles with each failure in a row, starting from the 60 s interval: 60 * 2 = 120,
  // then 240, then 480.
  for (long expected : {120L, 240L, 480L}) {
    poll();
    EXPECT_EQ(due_in(state_), expected);
  }
  EXPECT_EQ(state_.failures, 3u);
  EXPECT_NE(state_.snapshot.last_error.value_or("").find("Update the PAT or the az CLI login in the account settings"),
            std::string::npos)
      << state_.snapshot.last_error.value_or("");
  // One accepted pass is enough to clear both the failure count and the note.
  fake_.accept_pat(kPat);
  poll();
  EXPECT_EQ(state_.failures, 0u);
  EXPECT_EQ(state_.snapshot.last_error, std::nullopt);

  // The count taken here is compared at the end: an equal number shows that the poll with the
  // foreign address sent no request at all.
  const auto sent = fake_.forge().received().size();
  credential_.base_url = "https://other.example";
  poll();
  EXPECT_EQ(state_.snapshot.last_error, "base URL changed, set the credential again");
  EXPECT_FALSE(state_.snapshot.auth.token_set);
  // A credential for another address empties the lists, whereas a failed read, as in the test
  // before, keeps the cached ones.
  EXPECT_TRUE(state_.snapshot.repos.empty());
  EXPECT_EQ(fake_.forge().received().size(), sent);
}

// The service in-process: a token set, a vote, and the pass-through's audit rule.
class AzureDevopsRequests : public testing::Test {
 protected:
  // Builds the service on one account and no credential. A test that needs one sends
  // `SetAzureDevopsToken` first; others make use of its absence.
  void SetUp() override {
    // `mkdtemp` writes the final name into its argument, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/ado_requests_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    audit_path_ = dir_ / "audit.log";
    fake_.accept_pat(kPat);
    auto cfg = std::make_shared<config::DaemonConfig>();
    AzureDevopsAccountConfig account;
    account.id = id_;
    account.name = "work";
    account.base_url = fake_.base();
    account.organizations = {"acme"};
    cfg->azure_devops = config::AzureDevopsSection{{account}, 1, {}};
    AzureDevopsServiceDeps deps;
    deps.config = std::make_shared<config::SharedConfig>(config::ConfigSnapshot(cfg));
    // Saving reports success without writing anything, so a changed configuration exists in the
    // `SharedConfig` above and nowhere on disk.
    deps.save_config = [](const config::DaemonConfig&) { return Result<void>{}; };
    deps.endpoints = endpoints_of(fake_);
    deps.audit = audit::open_audit_log(audit_path_);
    service_ = std::make_shared<AzureDevopsService>(std::move(deps));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Sends one request through the service's entry point and returns the reply. A reply can hold
  // different payloads; `get<T>()` gives a pointer that is null for another type, which is why the
  // tests check it and print the whole reply on a mismatch.
  template <class P>
  ServerMessage ask(P payload) {
    return azure_devops_account_service(*service_, ClientMessage::make(std::move(payload)));
  }
  // Reads the file from the start on each call, so the text grows with the test. A file that does
  // not exist yet reads as an empty text, the same as one without entries.
  std::string audit_text() {
    std::ifstream in(audit_path_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  AdoFake fake_;
  Uuid id_ = Uuid::v4();
  std::filesystem::path dir_, audit_path_;
  // Declared last and therefore destroyed first, while the fake that its client talks to still
  // exists.
  std::shared_ptr<AzureDevopsService> service_;
};

// A save makes the next poll read the organisations again, unless the state is busy; a
// delete of an unknown account changes nothing.
TEST_F(AzureDevopsRequests, ASaveForgetsTheOrganisationListUnlessBusy) {
  auto host = service_->azure_devops_account_state(id_);
  auto account = *service_->azure_devops_account(id_);
  host->state.cache.organizations_refreshed_at = AdoClock::now();
  {
    // The test holds the lock that a running poll would hold, and calls the save on the same
    // thread. The save must therefore not wait for the lock, or the test would hang. It succeeds
    // all the same and merely leaves the list's time stamp alone.
    std::lock_guard busy(host->lock);
    ASSERT_TRUE(service_->save_account(account));
  }
  EXPECT_TRUE(host->state.cache.organizations_refreshed_at);
  // The lock was released at the end of the block, so the same save now clears the stamp.
  ASSERT_TRUE(service_->save_account(account));
  EXPECT_FALSE(host->state.cache.organizations_refreshed_at);

  const auto stamp = service_->deps().config->snapshot()->azure_devops->updated_at;
  auto removed = service_->delete_account(Uuid::v4());
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().to_string(), "no such Azure DevOps account");
  // The snapshot is fetched again after the failed delete, so an unwanted new configuration would
  // show up as a different `updated_at`.
  EXPECT_EQ(service_->deps().config->snapshot()->azure_devops->updated_at, stamp);
}

TEST_F(AzureDevopsRequests, ATokenIsProbedStoredAndUsed) {
  // The blanks around the token must be removed before it is probed and stored; the header and the
  // stored value checked below are built from the bare token.
  auto saved = ask(cm::SetAzureDevopsToken{id_, "  " + kPat + " "});
  const auto* ok = saved.get<sm::AzureDevopsTokenSaved>();
  ASSERT_TRUE(ok) << to_json(saved);
  EXPECT_TRUE(ok->auth.token_set);
  EXPECT_EQ(ok->auth.display_name, "Ada");
  bool basic = false;
  // Other requests may be in the list as well, so a single match is enough. The probe goes to the
  // configured organization with Basic authentication and carries no query.
  for (const auto& r : fake_.forge().received())
    basic |= r.path == "/acme/_apis/connectionData" && r.header("authorization") == AdoFake::basic(kPat) && r.query.empty();
  EXPECT_TRUE(basic);
  auto stored = service_->stored_azure_devops_credential(id_);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->token, kPat);

  auto refused = ask(cm::SetAzureDevopsToken{id_, "adopat-wrong"});
  const auto* e = refused.get<sm::AzureDevopsError>();
  ASSERT_TRUE(e) << to_json(refused);
  EXPECT_EQ(e->message.rfind("Azure DevOps rejected the credential for 'acme': ", 0), 0u) << e->message;
  // The token is stored after a successful probe, so a refused one leaves the earlier token in
  // place.
  EXPECT_EQ(service_->stored_azure_devops_credential(id_)->token, kPat);

  auto vote = ask(cm::AzureDevopsPullAction{id_, "acme/Web/site", 12, AzureDevopsPullAction{AzureDevopsPullAction::Vote{AzureDevopsVote::Approved}}, "r1"});
  const auto* v = vote.get<sm::AzureDevopsActionResult>();
  ASSERT_TRUE(v) << to_json(vote);
  EXPECT_TRUE(v->ok) << v->message;
  EXPECT_EQ(v->message, "!12 approved");
  bool put = false;
  for (const auto& r : fake_.forge().received())
    put |= r.method == "PUT" && r.path == "/acme/Web/_apis/git/repositories/site/pullrequests/12/reviewers/user-1" && r.body == R"({"vote":10})";
  EXPECT_TRUE(put);
  EXPECT_NE(audit_text().find("action=vote ok=true"), std::string::npos) << audit_text();

  // A message of nothing but white space fails the argument check. No attempt was made, so the log
  // gets no entry, and the reply is an action result with a reason, not an error message.
  auto blank = ask(cm::AzureDevopsPullAction{id_, "acme/Web/site", 12, AzureDevopsPullAction{AzureDevopsPullAction::Comment{" \n "}}, "r2"});
  EXPECT_EQ(blank.get<sm::AzureDevopsActionResult>()->message, "could not comment: the message is empty");
  EXPECT_EQ(audit_text().find("action=comment"), std::string::npos);
}

// Refused paths and GETs are never audited; a mutating call is, whatever its outcome.
TEST_F(AzureDevopsRequests, ThePassThroughAuditsMutatingCallsOnly) {
  // Fills in the fields that the calls below share. `body` and `patch` are set separately so that
  // combinations the service must refuse can be built too.
  auto call = [&](AzureDevopsApiMethod method, std::string path, std::optional<json::Value> body = {}, bool patch = false) {
    cm::AzureDevopsPluginRequest r;
    r.plugin_id = "plug";
    r.account_id = id_;
    r.org = "acme";
    r.method = method;
    r.path = std::move(path);
    if (body) r.body = rec::AnyJson{*body};
    r.json_patch = patch;
    return ask(std::move(r));
  };
  // No credential is set at this point, yet these three calls report the fault in their arguments.
  // The path, the body of a GET and the JSON Patch rule are thus checked before the credential is
  // looked up, and before the audit log is touched.
  auto refused = call(AzureDevopsApiMethod::Post, "/_apis/%2E%2E/x");
  EXPECT_EQ(refused.get<sm::AzureDevopsError>()->message, "a plugin may only call an /_apis/ path of the organization");
  EXPECT_EQ(call(AzureDevopsApiMethod::Get, "/_apis/x", json::Value("b")).get<sm::AzureDevopsError>()->message, "a GET call takes no body");
  EXPECT_EQ(call(AzureDevopsApiMethod::Post, "/_apis/x", json::Value("b"), true).get<sm::AzureDevopsError>()->message,
            "a JSON Patch call is a PATCH with a body");
  EXPECT_EQ(audit_text(), "");

  // No credential yet: the POST is refused and still audited, the GET is not.
  EXPECT_EQ(call(AzureDevopsApiMethod::Post, "/_apis/x?a=1").get<sm::AzureDevopsError>()->message,
            "no Azure DevOps credential is set for this account");
  // The reply does not matter here; the call is made for the check that no `plugin_Get` entry
  // appears.
  call(AzureDevopsApiMethod::Get, "/_apis/x");
  // The call went to `/_apis/x?a=1`, but the entry shows the path without its query.
  EXPECT_NE(audit_text().find("plugin=plug target=acme action=plugin_Post path=/_apis/x ok=false"), std::string::npos) << audit_text();
  EXPECT_EQ(audit_text().find("plugin_Get"), std::string::npos);

  ask(cm::SetAzureDevopsToken{id_, kPat});
  auto found = call(AzureDevopsApiMethod::Get, "/_apis/git/repositories");
  const auto* ok = found.get<sm::AzureDevopsPluginResponse>();
  ASSERT_TRUE(ok) << to_json(found);
  EXPECT_EQ(ok->status, 200);
  auto missing = call(AzureDevopsApiMethod::Delete, "/_apis/nothing");
  // An answer with an error status still comes back as a response, with the status, a null body
  // and an error text. `AzureDevopsError` is what the calls above got, none of which reached the
  // server. The audit entry for this call reads `ok=false`, although it was carried out.
  const auto* r404 = missing.get<sm::AzureDevopsPluginResponse>();
  ASSERT_TRUE(r404) << to_json(missing);
  EXPECT_EQ(r404->status, 404);
  EXPECT_TRUE(r404->body.value.is_null());
  EXPECT_TRUE(r404->error);
  EXPECT_NE(audit_text().find("action=plugin_Delete path=/_apis/nothing ok=false"), std::string::npos);
}

// Build reads and actions and work item actions: the calls they make, their texts, and the
// audit entry written for every attempt that got past the argument checks.
TEST_F(AzureDevopsRequests, BuildAndWorkItemRequests) {
  ask(cm::SetAzureDevopsToken{id_, kPat});
  const std::string build = "/acme/Web/_apis/build/builds/900";
  fake_.override_path("GET", build, Reply::json(R"({"id":900,"definition":{"id":3},"project":{"name":"Web"},
      "queueTime":"2026-05-01T10:00:00Z","sourceBranch":"refs/heads/main"})"));
  // The records arrive out of order, and one has no id. They are sorted by `order`, so "first"
  // leads, and the one without an id is dropped. Its log id 4 is the one fetched below.
  fake_.override_path("GET", build + "/timeline", Reply::json(R"({"records":[{"id":"b","order":2,"name":"second"},
      {"id":"a","order":1,"name":"first","log":{"id":4}},{"name":"no id"}]})"));
  fake_.override_path("GET", build + "/logs/4",
                      Reply{200, {{"Content-Type", "text/plain"}}, "2026-05-01T10:00:00.1234567Z step one\n2026-05-01T10:00:01.0000000Z step two\n"});
  fake_.override_path("PATCH", build, Reply::json("{}"));
  fake_.override_path("POST", "/acme/Web/_apis/build/builds", Reply::json(R"({"buildNumber":"20260501.2"})"));

  auto detail = ask(cm::GetAzureDevopsBuild{id_, "acme/Web", 900});
  const auto* d = detail.get<sm::AzureDevopsBuildDetail>();
  ASSERT_TRUE(d) << to_json(detail);
  ASSERT_EQ(d->detail.records.size(), 2u);
  EXPECT_EQ(d->detail.records[0].name, "first");
  EXPECT_EQ(d->detail.records[0].log_id, std::optional<std::uint64_t>(4));
  auto log = ask(cm::GetAzureDevopsBuildLog{id_, "acme/Web", 900, 4});
  const auto* l = log.get<sm::AzureDevopsBuildLog>();
  ASSERT_TRUE(l) << to_json(log);
  // The time stamp in front of each log line is removed together with the blank after it; the line
  // ends stay.
  EXPECT_EQ(l->log, "step one\nstep two\n");
  EXPECT_FALSE(l->truncated);

  // Copies the result out, because the reply that owns it ends with the lambda. The build is
  // always 900; the project can be replaced to try a malformed one.
  auto act = [&](AzureDevopsBuildAction a, std::string project = "acme/Web") {
    auto r = ask(cm::AzureDevopsBuildAction{id_, std::move(project), 900, std::move(a), "b"});
    return *r.get<sm::AzureDevopsActionResult>();
  };
  EXPECT_EQ(act({AzureDevopsBuildAction::Cancel{}}).message, "Cancelling the build");
  EXPECT_EQ(act({AzureDevopsBuildAction::RetryFailed{}}).message, "Retrying the failed jobs");
  EXPECT_EQ(act({AzureDevopsBuildAction::Rerun{}}).message, "Queued build 20260501.2");
  std::vector<std::string> patches, posts;
  for (const auto& r : fake_.forge().received()) {
    if (r.method == "PATCH" && r.path == build) patches.push_back(r.query + " " + r.body);
    if (r.method == "POST" && r.path == "/acme/Web/_apis/build/builds") posts.push_back(r.body);
  }
  // Cancelling sends the new status in the body. Retrying uses the same address and method but
  // puts its wish in the query and sends an empty object. The list keeps the order of the calls.
  EXPECT_EQ(patches, (std::vector<std::string>{R"(api-version=7.1 {"status":"cancelling"})", "retry=true&api-version=7.1 {}"}));
  // A rerun queues a new build from the definition id and the source branch of build 900, which it
  // has to read first. The number in its message comes from the reply to this POST.
  EXPECT_EQ(posts, std::vector<std::string>{R"({"definition":{"id":3},"sourceBranch":"refs/heads/main"})"});
  EXPECT_NE(audit_text().find("target=acme/Web id=900 action=build_rerun ok=true"), std::string::npos) << audit_text();
  auto bad = act({AzureDevopsBuildAction::Cancel{}}, "acme");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.message, "could not cancel the build: 'acme' is not an org/project project");
  // "acme" lacks the project part and fails the argument check, so no entry with that target is
  // written.
  EXPECT_EQ(audit_text().find("target=acme id="), std::string::npos);

  // The request names just the organization, but the comments live below a project. The service
  // takes the project from `System.TeamProject` of the item, so this GET has to answer before a
  // comment can be posted.
  fake_.override_path("GET", "/acme/_apis/wit/workitems/77", Reply::json(R"({"id":77,"fields":{"System.TeamProject":"Web"}})"));
  fake_.override_path("POST", "/acme/Web/_apis/wit/workItems/77/comments", Reply::json(R"({"id":1})"));
  fake_.override_path("PATCH", "/acme/_apis/wit/workitems/77", Reply::json(R"({"id":77})"));
  auto item = [&](AzureDevopsWorkItemAction a) {
    auto r = ask(cm::AzureDevopsWorkItemAction{id_, "acme", 77, std::move(a), "w"});
    return *r.get<sm::AzureDevopsActionResult>();
  };
  EXPECT_EQ(item({AzureDevopsWorkItemAction::Comment{"\n<a & b>\r\nnext\n"}}).message, "Comment posted");
  EXPECT_EQ(item({AzureDevopsWorkItemAction::SetState{"  Done "}}).message, "#77 moved to Done");
  EXPECT_EQ(item({AzureDevopsWorkItemAction::AssignMe{}}).message, "#77 assigned to ada@example.com");
  // One character over the limit of 128. Four actions are asked for, but three requests are
  // counted below: this one is stopped before it is sent.
  EXPECT_EQ(item({AzureDevopsWorkItemAction::SetState{std::string(129, 'x')}}).message,
            "could not change the state: the state must be 1-128 characters");
  std::vector<std::string> bodies;
  for (const auto& r : fake_.forge().received())
    if (r.path.starts_with("/acme/Web/_apis/wit/workItems/77/comments") || (r.method == "PATCH" && r.path == "/acme/_apis/wit/workitems/77"))
      bodies.push_back(r.header("content-type") + " " + r.body);
  ASSERT_EQ(bodies.size(), 3u);
  // The text is trimmed, then `<`, `&` and `>` are escaped, and the CRLF inside becomes a single
  // `<br>`. The escaping has to come before the tag is put in, or the tag itself would be escaped.
  EXPECT_EQ(bodies[0], R"(application/json {"text":"&lt;a &amp; b&gt;<br>next"})");
  // The blanks around "Done" are gone. A change of fields goes out as a JSON Patch with its own
  // content type, unlike the comment above.
  EXPECT_EQ(bodies[1], R"(application/json-patch+json [{"op":"add","path":"/fields/System.State","value":"Done"}])");
  EXPECT_EQ(bodies[2], R"(application/json-patch+json [{"op":"add","path":"/fields/System.AssignedTo","value":"ada@example.com"}])");
}

// The pull request detail: threads oldest first without deleted ones, the checks summary from
// the build policies and statuses, linked work items, and each changed file's diff computed
// from both versions.
TEST_F(AzureDevopsRequests, APullRequestDetailDiffsItsFiles) {
  ask(cm::SetAzureDevopsToken{id_, kPat});
  const std::string repo = "/acme/Web/_apis/git/repositories/site";
  const std::string pull = repo + "/pullrequests/12";
  fake_.override_path("GET", pull, Reply::json(R"({"pullRequestId":12,"title":"Fix","description":"why",
      "repository":{"name":"site","project":{"name":"Web","id":"proj-1"}},"creationDate":"2026-05-01T10:00:00Z"})"));
  // Thread 1 is older than thread 2 although it is listed later, so it must come first. Thread 3
  // has nothing but a deleted comment and disappears. The status "unknown" is read as none, and
  // the slashes at the start of the file path are removed.
  fake_.override_path("GET", pull + "/threads", Reply::json(R"({"value":[
      {"id":2,"status":"unknown","comments":[{"id":1,"content":"later","publishedDate":"2026-05-01T10:00:00Z"}]},
      {"id":1,"status":"active","threadContext":{"filePath":"//src/a.txt","rightFileStart":{"line":3}},
       "comments":[{"id":1,"content":"first","author":{"displayName":"Ada"},"publishedDate":"2026-05-01T09:00:00Z"}]},
      {"id":3,"comments":[{"id":1,"isDeleted":true,"publishedDate":"2026-05-01T08:00:00Z"}]}]})"));
  fake_.override_path("GET", "/acme/Web/_apis/policy/evaluations", Reply::json(R"({"value":[
      {"evaluationId":"e1","status":"running","configuration":{"isBlocking":true,"type":{"displayName":"Build"}},"context":{"buildId":900}}]})"));
  fake_.override_path("GET", pull + "/statuses", Reply::json(R"({"value":[{"id":1,"state":"failed","context":{"name":"lint","genre":"ci"}}]})"));
  // An id is accepted as a number or as a string of digits; "x" is skipped.
  fake_.override_path("GET", pull + "/workitems", Reply::json(R"({"value":[{"id":"101"},{"id":102},{"id":"x"}]})"));
  // The newest iteration is the one with the highest id, 3, and not the last in the list. Changes
  // are prepared for that one alone.
  fake_.override_path("GET", pull + "/iterations", Reply::json(R"({"value":[{"id":1},{"id":3},{"id":2}]})"));
  // The added file has no original object, so its old side is the empty text. The folder entry is
  // no file and is skipped, which leaves two.
  fake_.override_path("GET", pull + "/iterations/3/changes", Reply::json(R"({"changeEntries":[
      {"changeType":"edit","item":{"path":"/src/a.txt","objectId":"new1","originalObjectId":"old1"}},
      {"changeType":"add","item":{"path":"/src/b.txt","objectId":"new2"}},
      {"changeType":"edit","item":{"path":"/src","isFolder":true}}]})"));
  const std::string old1 = "one\ntwo\nthree\n", new1 = "one\n2\nthree\n", new2 = "fresh\n";
  fake_.override_path("GET", repo + "/blobs/old1", Reply{200, {{"Content-Type", "application/octet-stream"}}, old1});
  fake_.override_path("GET", repo + "/blobs/new1", Reply{200, {{"Content-Type", "application/octet-stream"}}, new1});
  fake_.override_path("GET", repo + "/blobs/new2", Reply{200, {{"Content-Type", "application/octet-stream"}}, new2});

  auto reply = ask(cm::GetAzureDevopsPull{id_, "acme/Web/site", 12});
  const auto* d = reply.get<sm::AzureDevopsPullDetail>();
  ASSERT_TRUE(d) << to_json(reply);
  const auto& detail = d->detail;
  EXPECT_EQ(detail.description, "why");
  // The reply carries no status, and the default is "active".
  EXPECT_EQ(detail.status, "active");
  ASSERT_EQ(detail.threads.size(), 2u);
  EXPECT_EQ(detail.threads[0].id, 1u);
  EXPECT_EQ(detail.threads[0].file_path, "src/a.txt");
  EXPECT_EQ(detail.threads[0].line, std::optional<std::uint64_t>(3));
  EXPECT_EQ(detail.threads[1].status, std::nullopt);
  EXPECT_EQ(detail.threads[1].comments[0].author, "Unknown");
  ASSERT_EQ(detail.policies.size(), 2u);
  // Statuses are listed behind the policies, named by genre and name. The build policy is still
  // running, but the failed status decides the summary below.
  EXPECT_EQ(detail.policies[1].name, "ci/lint");
  EXPECT_EQ(detail.pull.checks, GithubChecks::Failure);
  EXPECT_EQ(detail.work_item_ids, (std::vector<std::uint64_t>{101, 102}));
  ASSERT_EQ(detail.files.size(), 2u);
  // The expected patch is computed with the same function, whose exact output the
  // `AzureDevopsDiff` test checks. What counts here is that the right two blobs were fetched and
  // passed as old and new in this order.
  EXPECT_EQ(detail.files[0].patch, unified_line_diff(old1, new1).text);
  EXPECT_EQ(detail.files[0].additions, 1u);
  EXPECT_EQ(detail.files[1].status, "added");
  EXPECT_EQ(detail.files[1].patch, unified_line_diff("", new2).text);
  EXPECT_FALSE(detail.files_truncated);

  auto bad = ask(cm::GetAzureDevopsPull{id_, "acme/Web", 12});
  EXPECT_EQ(bad.get<sm::AzureDevopsError>()->message, "'acme/Web' is not an org/project/repo repository");
}

// A work item in full: its texts, comments without the deleted one, the allowed states and the
// pull requests among its relations, named through the published snapshot's repositories.
TEST_F(AzureDevopsRequests, AWorkItemDetail) {
  ask(cm::SetAzureDevopsToken{id_, kPat});
  ask(cm::RefreshAzureDevops{id_});  // publishes the repository "repo-1"
  // The acceptance criteria are empty, so `details_html` falls back to the repro steps. Of the
  // three relations, the last one points at a pull request but has the type "Related" and is left
  // out.
  fake_.override_path("GET", "/acme/_apis/wit/workitems/77", Reply::json(R"({"id":77,"fields":{"System.TeamProject":"Web",
      "System.WorkItemType":"User Story","System.CreatedDate":"2026-04-01T10:00:00Z","System.ChangedDate":"2026-05-01T10:00:00Z",
      "System.Description":"<p>d</p>","Microsoft.VSTS.Common.AcceptanceCriteria":"","Microsoft.VSTS.TCM.ReproSteps":"<p>r</p>","System.Rev":3},
      "relations":[{"rel":"ArtifactLink","url":"vstfs:///Git/PullRequestId/proj-1%2FREPO-1%2F12"},
                   {"rel":"ArtifactLink","url":"vstfs:///Git/PullRequestId/proj-1%2Fother%2F13"},
                   {"rel":"Related","url":"vstfs:///Git/PullRequestId/p%2Fr%2F14"}]})"));
  fake_.override_path("GET", "/acme/Web/_apis/wit/workItems/77/comments", Reply::json(R"({"comments":[
      {"id":1,"text":"hi","createdBy":{"displayName":"Ada"},"createdDate":"2026-05-01T10:00:00Z"},
      {"id":2,"text":"gone","isDeleted":true,"createdDate":"2026-05-01T10:00:00Z"}]})"));
  // The states belong to the item's type within its project. The type name is put into the path
  // percent-encoded, so "User Story" becomes `User%20Story`.
  fake_.override_path("GET", "/acme/Web/_apis/wit/workitemtypes/User%20Story/states",
                      Reply::json(R"({"value":[{"name":"New"},{"name":"Active"},{"x":1}]})"));
  auto reply = ask(cm::GetAzureDevopsWorkItem{id_, "acme", 77});
  const auto* d = reply.get<sm::AzureDevopsWorkItemDetail>();
  ASSERT_TRUE(d) << to_json(reply);
  EXPECT_EQ(d->detail.description_html, "<p>d</p>");
  EXPECT_EQ(d->detail.details_html, "<p>r</p>");
  ASSERT_EQ(d->detail.comments.size(), 1u);
  EXPECT_EQ(d->detail.comments[0].author, "Ada");
  EXPECT_EQ(d->detail.allowed_states, (std::vector<std::string>{"New", "Active"}));
  ASSERT_EQ(d->detail.pull_requests.size(), 2u);
  // The link spells the id `REPO-1`, the snapshot "repo-1": the lookup ignores case. The second
  // link has an id that no known repository has, so the id itself stands in for the name.
  EXPECT_EQ(d->detail.pull_requests[0].repo, "acme/Web/site");
  EXPECT_EQ(d->detail.pull_requests[0].id, 12u);
  EXPECT_EQ(d->detail.pull_requests[1].repo, "other");
  EXPECT_EQ(ask(cm::GetAzureDevopsWorkItem{id_, "a/b", 77}).get<sm::AzureDevopsError>()->message, "'a/b' is not an organization name");

  // The activity searches the organisation the poll knows the user in.
  fake_.override_path("POST", "/acme/_apis/wit/wiql", Reply::json(R"({"workItems":[{"id":77}]})"));
  fake_.override_path("GET", "/acme/Web/_apis/wit/workItems/77/updates", Reply::json(R"({"value":[
      {"revisedBy":{"id":"user-1"},"fields":{"System.ChangedDate":{"newValue":"2026-05-01T10:00:00Z"},"System.History":{"newValue":"x"}}}]})"));
  // The WIQL query finds item 77, and its updates are then filtered by user and window. The one
  // update is by `user-1` and has a text in `System.History`, which is summarized as "Comment".
  auto activity = ask(cm::GetAzureDevopsActivity{id_, *Timestamp::parse_rfc3339("2026-05-01T00:00:00Z"),
                                                 *Timestamp::parse_rfc3339("2026-05-02T00:00:00Z")});
  const auto* a = activity.get<sm::AzureDevopsActivity>();
  ASSERT_TRUE(a) << to_json(activity);
  ASSERT_EQ(a->items.size(), 1u);
  EXPECT_EQ(a->items[0].work_item.id, 77u);
  EXPECT_EQ(a->items[0].changes[0].summary, "Comment");
}

// The notices of a pass: none on a first pass, each new thing once, nothing for what this pass
// did not read, and the user's closed pull requests followed up to tell completed from
// abandoned.
TEST(AzureDevopsNotices, EachNewThingIsReportedOnce) {
  const Uuid account = Uuid::v4();
  auto pull = [](std::uint64_t id, std::string author, std::vector<AzureDevopsReviewer> reviewers) {
    AzureDevopsPull p;
    p.repo = "acme/Web/site";
    p.id = id;
    p.title = fmt::format("pull {}", id);
    p.author_id = std::move(author);
    p.reviewers = std::move(reviewers);
    return p;
  };
  // The id is "ME" while the passes below ask for "me", so the match must ignore case. The group
  // has the user's id as well and differs by its last flag, which alone keeps it from counting as
  // a request to the user.
  AzureDevopsReviewer me_asked{"ME", "Me", {}, AzureDevopsVote::NoVote, false, false};
  AzureDevopsReviewer group{"me", "Team", {}, AzureDevopsVote::NoVote, false, true};
  AzureDevopsReviewer approver{"bob", "Bob", {}, AzureDevopsVote::Approved, false, false};
  AzureDevopsWorkItem task;
  task.org = "acme";
  task.project = "Web";
  task.id = 77;
  task.title = "Do it";
  task.work_item_type = "Task";

  azure_devops::NotifyCursor cursor;
  // Runs one comparison and keeps its cursor for the next, so the order of the calls matters. With
  // `read` false both sets of organizations stay empty, as after a pass whose reads failed: the
  // empty lists then say nothing about what is gone.
  auto pass = [&](std::vector<AzureDevopsPull> pulls, std::vector<AzureDevopsWorkItem> items, bool first, bool read = true) {
    NoticeInputs in;
    in.account_id = account;
    in.previous = &cursor;
    in.pulls = &pulls;
    in.work_items = &items;
    in.my_ids = {"me"};
    if (read) {
      in.orgs_read_pulls = {"acme"};
      in.orgs_read_work_items = {"acme"};
    }
    in.orgs_in_scope = {"acme"};
    in.projects_in_scope = {"acme/web"};
    in.first_pass = first;
    auto result = build_azure_devops_notifications(in);
    cursor = result.cursor;
    return result;
  };
  auto titles = [](const NoticeComparison& r) {
    std::vector<std::string> out;
    for (const auto& n : r.notices) out.push_back(n.title + " | " + n.body);
    return out;
  };
  // A first pass records what is there.
  EXPECT_TRUE(pass({pull(1, "bob", {me_asked}), pull(2, "me", {})}, {}, true).notices.empty());
  // Pull request 1 is remembered without a notice. That is why the second pass, which sees the
  // same request again, reports number 4 but not number 1.
  EXPECT_TRUE(cursor.review_requested.count("acme/Web/site#1"));
  // New: a review asked of me (not through a group), my pull approved, a task assigned.
  auto second = pass({pull(1, "bob", {me_asked}), pull(2, "me", {approver}), pull(3, "bob", {group}), pull(4, "bob", {me_asked})}, {task}, false);
  EXPECT_EQ(titles(second), (std::vector<std::string>{"Your pull request was approved | acme/Web/site !2: pull 2",
                                                       "Review requested | acme/Web/site !4: pull 4",
                                                       "Task assigned to you | Web #77: Do it"}));
  // The key is made of the account's id, the kind, the repository and the number, so two accounts
  // that see the same pull request get different keys.
  EXPECT_EQ(second.notices[0].key, fmt::format("azure_devops:{}:pr:acme/Web/site:2", account.to_string()));
  // Nothing new: nothing raised. A pass that read nothing forgets nothing and closes nothing.
  EXPECT_TRUE(pass({pull(1, "bob", {me_asked}), pull(2, "me", {approver}), pull(4, "bob", {me_asked})}, {task}, false).notices.empty());
  auto unread = pass({}, {}, false, false);
  EXPECT_TRUE(unread.notices.empty());
  EXPECT_TRUE(unread.closed.empty());
  EXPECT_TRUE(cursor.mine.count("acme/Web/site"));
  // My pull request left the active list: it is handed to the follow-up.
  auto gone = pass({pull(1, "bob", {me_asked})}, {task}, false);
  ASSERT_EQ(gone.closed.size(), 1u);
  EXPECT_EQ(gone.closed[0].id, 2u);
  // The pull request is no longer in the list, so its title can come from nowhere but the cursor,
  // which stores it by number under the repository.
  EXPECT_EQ(gone.closed[0].title, "pull 2");
}

// Remembered keys are judged by their organisation: one read in this pass re-creates what still
// holds, one not read keeps its keys; a project or organisation seen read for the first time
// raises nothing yet.
TEST(AzureDevopsNotices, RememberedKeysFollowTheirOrganisation) {
  const Uuid account = Uuid::v4();
  auto pull = [](std::string repo, std::uint64_t id, std::string author, std::optional<std::string> commit) {
    AzureDevopsPull p;
    p.repo = std::move(repo);
    p.id = id;
    p.title = "t";
    p.author_id = std::move(author);
    // The user is a reviewer of each pull request, including the one they wrote themselves. For
    // their own, no review notice may follow, which is why the first pass below expects the failed
    // build alone.
    p.reviewers = {AzureDevopsReviewer{"me", "Me", {}, AzureDevopsVote::NoVote, false, false}};
    // A commit stands for a failed check on it; without one the pull request has no checks.
    p.checks = commit ? GithubChecks::Failure : GithubChecks::None;
    p.source_commit = std::move(commit);
    return p;
  };
  azure_devops::NotifyCursor cursor;
  // Sets up what earlier passes would have left: one known project in "acme", and a review
  // request, a work item and an own pull request in "other". The item "gone#3" belongs to an
  // organization that is in no scope below.
  cursor.projects = {"acme/web"};
  cursor.work_item_orgs = {"acme", "other"};
  cursor.review_requested = {"other/App/x#5"};
  cursor.work_items = {"other#9", "gone#3"};
  cursor.mine["other/App/x"] = {{6, "six"}};
  // Work items are read for "acme" in each pass and come back empty, while the organizations read
  // for pull requests vary.
  auto pass = [&](std::vector<AzureDevopsPull> pulls, std::set<std::string> read, std::set<std::string> projects) {
    std::vector<AzureDevopsWorkItem> items;
    NoticeInputs in;
    in.account_id = account;
    in.previous = &cursor;
    in.pulls = &pulls;
    in.work_items = &items;
    in.my_ids = {"ME"};
    in.orgs_read_pulls = read;
    in.orgs_read_work_items = {"acme"};
    in.orgs_in_scope = {"acme", "other"};
    in.projects_in_scope = std::move(projects);
    auto result = build_azure_devops_notifications(in);
    cursor = result.cursor;
    return result;
  };
  // "other" was not read: its keys and pull requests stay, nothing closes; "gone" left the scope.
  auto first = pass({pull("acme/New/y", 1, "bob", std::nullopt), pull("acme/Web/site", 2, "me", "c1")}, {"acme"},
                    {"acme/web", "acme/new", "other/app"});
  ASSERT_EQ(first.notices.size(), 1u);  // acme/New is read for the first time: no review notice yet
  EXPECT_EQ(first.notices[0].kind, "azure_devops_build_failed");
  EXPECT_TRUE(first.closed.empty());
  EXPECT_TRUE(cursor.review_requested.contains("other/App/x#5"));
  EXPECT_TRUE(cursor.review_requested.contains("acme/New/y#1"));
  EXPECT_EQ(cursor.mine["other/App/x"], (std::map<std::uint64_t, std::string>{{6, "six"}}));
  // "other" was not read for work items, so its key is kept; "gone" is out of scope, so its key is
  // dropped.
  EXPECT_EQ(cursor.work_items, std::set<std::string>{"other#9"});
  // `other/app` is in scope but was not read, so it does not count as seen yet. It is added in the
  // second pass, once "other" has been read.
  EXPECT_EQ(cursor.projects, (std::set<std::string>{"acme/new", "acme/web"}));

  // A failure on a new commit fires again; the same one does not. Once "other" is read, its
  // vanished pull request is handed to the follow-up and its stale review key goes.
  auto second = pass({pull("acme/New/y", 1, "bob", std::nullopt), pull("acme/Web/site", 2, "me", "c2")}, {"acme", "other"},
                     {"acme/web", "acme/new", "other/app"});
  ASSERT_EQ(second.notices.size(), 1u);
  EXPECT_EQ(second.notices[0].kind, "azure_devops_build_failed");
  ASSERT_EQ(second.closed.size(), 1u);
  EXPECT_EQ(second.closed[0].repo, "other/App/x");
  EXPECT_EQ(second.closed[0].title, "six");
  EXPECT_FALSE(cursor.review_requested.contains("other/App/x#5"));
  // The remembered failure includes the commit, so `c2` differs from `c1` and raises again. The
  // entry for the earlier commit is replaced and does not pile up.
  EXPECT_EQ(cursor.failed, std::set<std::string>{"acme/Web/site#2@c2"});
  EXPECT_TRUE(cursor.projects.contains("other/app"));
}

TEST(AzureDevopsNotices, AClosedPullRequestIsFollowedUp) {
  AdoFake fake;
  fake.override_path("GET", "/acme/Web/_apis/git/repositories/site/pullrequests/2", Reply::json(R"({"status":"completed"})"));
  fake.override_path("GET", "/acme/Web/_apis/git/repositories/site/pullrequests/3", Reply::json(R"({"message":"gone"})", 404));
  fake.override_path("GET", "/acme/Web/_apis/git/repositories/site/pullrequests/4", Reply::json(R"({"message":"boom"})", 500));
  AzureDevopsClient client = azure_devops_http_client(endpoints_of(fake), fake.base(), AzureDevopsPat{"p"});
  AzureDevopsAccountConfig account;
  account.id = Uuid::v4();
  AzureDevopsRepo repo;
  repo.key = "acme/Web/site";
  repo.org = "acme";
  repo.project = "Web";
  std::optional<azure_devops::NotifyCursor> cursor = azure_devops::NotifyCursor{};
  cursor->user_ids = {"me"};
  cursor->projects = {"acme/web"};
  // The snapshot passed below is empty while "acme" counts as read, so all three pull requests
  // have left the active list and are looked up one by one. Each of them meets a different answer:
  // completed, 404 and 500.
  cursor->mine["acme/Web/site"] = {{2, "two"}, {3, "three"}, {4, "four"}};
  std::vector<AzureDevopsNotice> raised;
  int saved = 0;
  NoticeContext context;
  context.raise = [&](const AzureDevopsNotice& n) { raised.push_back(n); };
  context.save_cursor = [&](const azure_devops::NotifyCursor&) { ++saved; };
  bool changed = false;
  raise_azure_devops_notices(context, account.id, account, {"acme"}, {repo}, AzureDevopsSnapshot{}, {"me"}, {"acme"}, {"acme"}, &client,
                             cursor, changed);
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0].title, "Your pull request was completed");
  EXPECT_EQ(raised[0].body, "acme/Web/site !2: two");
  // The 500 is tried again next pass; the 404 is forgotten.
  ASSERT_TRUE(cursor);
  EXPECT_EQ(cursor->mine["acme/Web/site"], (std::map<std::uint64_t, std::string>{{4, "four"}}));
  // The cursor is saved once for the whole pass, not once for each pull request.
  EXPECT_EQ(saved, 1);
}

TEST(AzureDevopsKeys, RepositoryKeysAndOrganizationNames) {
  auto key = parse_repo_key("acme/Web App/site");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->organization, "acme");
  EXPECT_EQ(key->project, "Web App");
  EXPECT_EQ(key->repository, "site");
  // In turn: a part too few, a part too many, an empty part, a part made of dots, and a colon in
  // the organization. The message quotes the key as it was given.
  for (std::string_view bad : {"acme/web", "acme/web/site/extra", "acme//site", "acme/../site", "a:b/web/site"}) {
    auto refused = parse_repo_key(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().to_string(), fmt::format("'{}' is not an org/project/repo repository", bad));
  }
  EXPECT_TRUE(check_organization_name("acme"));
  EXPECT_EQ(check_organization_name("acme/other").error().to_string(), "'acme/other' is not an organization name");
  // The name becomes the first segment of request paths, where two dots would lead out of the
  // organization.
  EXPECT_FALSE(check_organization_name(".."));
}

TEST(AzureDevopsNoticeRules, TheUsersVoteAndOrganisations) {
  AzureDevopsPull pull;
  pull.author_id = "AUTHOR";
  AzureDevopsReviewer group, me, other;
  group.id = "me";
  group.is_container = true;
  group.vote = AzureDevopsVote::Rejected;
  me.id = "ME";
  me.vote = AzureDevopsVote::WaitingForAuthor;
  other.id = "x";
  // The group comes first and has a vote of its own, so taking the first matching id would give
  // `Rejected`. The loop has to pass over it to reach the user's own entry.
  pull.reviewers = {group, other, me};
  const std::set<std::string> ids = {"me"};
  EXPECT_EQ(my_review_vote(pull, ids), AzureDevopsVote::WaitingForAuthor);  // the group is not the user
  // Not being a reviewer gives no value at all, which differs from `NoVote`, the answer of a
  // reviewer who has yet to vote.
  EXPECT_FALSE(my_review_vote(pull, {"nobody"}));
  EXPECT_TRUE(is_my_pull(pull, {"author"}));
  EXPECT_FALSE(is_my_pull(pull, ids));
  // Only the part before the slash is compared, without regard to case. It has to match as a
  // whole: "acmeweb" starts with "acme" and is still another organization.
  EXPECT_TRUE(org_in_set({"acme"}, "ACME/web"));
  EXPECT_FALSE(org_in_set({"acme"}, "acmeweb/x"));
}

}  // namespace
}  // namespace wendro::forge
