// The element readers of Azure DevOps replies, each a table of elements (good, missing a
// required member, a member of the wrong JSON type) and what the reader makes of them.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "daemon/forge/azure_devops/api/item_readers.hpp"
#include "util/json/parser.hpp"

namespace wendro::forge {
namespace {

// A text that does not parse fails the test with the text in its message, then stands as a default
// value, so the remaining rows still run. EXPECT is needed here because gtest's ASSERT macros
// return without a value and cannot be used in a function that returns one.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

// One element read alone: the reader's array holds just it.
json::Array one(std::string_view element) { return json::Array{parse(element)}; }

// The parse result is dereferenced unchecked, so pass only well-formed RFC 3339 literals. The
// table's unreadable time goes to the reader as JSON text and never through here.
Timestamp at(std::string_view text) { return *Timestamp::parse_rfc3339(text); }

// Each row is one update of a work item, read for one user and one time window. An update gives
// one summary or is skipped: a state change names the states, a text comment gives "Comment", and
// other edits are listed by field. A System.State entry whose new value is not text skips the
// whole update, even when the title changed with it.
TEST(AzureDevopsReplyItems, WorkItemChangesOfTheUserInTheWindow) {
  const AzureDevopsIdentity me{"me-id", "Me", "ada@example.com"};
  // The arguments are raw JSON pieces, which is why `by` can be the word null. `fields` is put
  // right after System.ChangedDate inside the fields object and `rest` after that object closes,
  // so each must be empty or start with a comma. Doubled braces are fmt's escape for a literal
  // brace.
  auto update = [](std::string_view by, std::string_view when, std::string_view fields, std::string_view rest = "") {
    return fmt::format(R"({{"revisedBy":{},"fields":{{"System.ChangedDate":{{"newValue":"{}"}}{}}}{}}})", by, when, fields, rest);
  };
  // Noon lies well inside the window of 09:00 to midnight, so in the rows using it only the user
  // or the fields decide the result.
  const std::string noon = "2026-05-01T12:00:00Z";
  // An empty `summary` means that the reader must give no change at all for the update.
  struct Case {
    const char* what;
    std::string update;
    std::optional<std::string> summary;
  };
  // In the edited-fields row, Microsoft.VSTS.Common.Priority shows as its last part, AssignedTo is
  // split into words, and the names come out in alphabetical order. The blank comment and
  // System.Rev are left out, and the relations member adds "Links". The two boundary rows show a
  // half-open window: 09:00 on the first day counts, midnight at its end does not.
  const std::vector<Case> cases{
      {"state change", update(R"({"id":"ME-ID"})", noon, R"(,"System.State":{"oldValue":"New","newValue":"Active"})"), "State: New -> Active"},
      {"first state", update(R"({"id":"me-id"})", noon, R"(,"System.State":{"newValue":"New"})"), "Created as New"},
      {"state without a text new value", update(R"({"id":"me-id"})", noon, R"(,"System.State":{"newValue":3},"System.Title":{"newValue":"t"})"),
       std::nullopt},
      {"by unique name", update(R"({"id":"x","uniqueName":"ADA@example.com"})", noon, R"(,"System.History":{"newValue":"hi"})"), "Comment"},
      {"someone else", update(R"({"id":"other","uniqueName":"bob@example.com"})", noon, R"(,"System.History":{"newValue":"hi"})"),
       std::nullopt},
      {"no revisedBy", update("null", noon, R"(,"System.History":{"newValue":"hi"})"), std::nullopt},
      {"edited fields and a link",
       update(R"({"id":"me-id"})", noon,
              R"(,"System.History":{"newValue":"  "},"System.Title":{"newValue":"t"},"System.AssignedTo":{"newValue":"a"},)"
              R"("Microsoft.VSTS.Common.Priority":{"newValue":2},"System.Rev":{"newValue":4})",
              R"(,"relations":{"added":[]})"),
       "Edited Assigned To, Links, Priority, Title"},
      {"only bookkeeping fields", update(R"({"id":"me-id"})", noon, R"(,"System.Rev":{"newValue":4})"), std::nullopt},
      {"at the window's start", update(R"({"id":"me-id"})", "2026-05-01T09:00:00Z", R"(,"System.History":{"newValue":"hi"})"), "Comment"},
      {"at the window's end", update(R"({"id":"me-id"})", "2026-05-02T00:00:00Z", R"(,"System.History":{"newValue":"hi"})"), std::nullopt},
      {"an unreadable time", update(R"({"id":"me-id"})", "yesterday", R"(,"System.History":{"newValue":"hi"})"), std::nullopt},
      {"no fields", R"({"revisedBy":{"id":"me-id"}})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto changes = read_work_item_changes(one(c.update), me, at("2026-05-01T09:00:00Z"), at("2026-05-02T00:00:00Z"));
    std::optional<std::string> got;
    // No change leaves `got` empty, which is what rows without a summary expect.
    if (!changes.empty()) got = changes[0].summary;
    // Only the first change is compared below, so a second one made from the same update would go
    // unnoticed without this check.
    EXPECT_LE(changes.size(), 1u) << c.what;
    EXPECT_EQ(got, c.summary) << c.what;
  }
}

// A thread is kept only if it has a non-negative integer id, is not deleted and holds at least one
// usable comment. The position in a file is optional: a missing or null threadContext leaves path
// and line empty but keeps the thread.
TEST(AzureDevopsReplyItems, PullRequestThreads) {
  // The usable comment that the good rows share. Rows that mix it with unusable ones expect a
  // count of 1, and the author check in the loop proves that this is the one that survived.
  const std::string comment = R"({"id":1,"content":"c","author":{"displayName":"Ada"},"publishedDate":"2026-05-01T10:00:00Z"})";
  using Got = std::tuple<std::uint64_t, std::optional<std::string>, std::optional<std::string>, std::optional<std::uint64_t>, std::size_t>;
  // An empty `want` means that the thread is skipped as a whole.
  struct Case {
    const char* what;
    std::string thread;
    std::optional<Got> want;
  };
  // With both sides given, the right line wins: 4, not 9. The left line is used only when the
  // right is missing. Both leading slashes of "//src/a.c" are removed, and the status "unknown"
  // reads like no status. In the row of dropped comments, one has a text id, one has no date and
  // one is deleted, so 1 of 4 remains.
  const std::vector<Case> cases{
      {"file thread", R"({"id":5,"status":"active","threadContext":{"filePath":"//src/a.c","rightFileStart":{"line":4},"leftFileStart":{"line":9}},"comments":[)" +
                          comment + "]}",
       Got{5, "active", "src/a.c", 4, 1}},
      {"left side only", R"({"id":5,"threadContext":{"filePath":"a.c","leftFileStart":{"line":9}},"comments":[)" + comment + "]}",
       Got{5, std::nullopt, "a.c", 9, 1}},
      {"status unknown, null context", R"({"id":5,"status":"unknown","threadContext":null,"comments":[)" + comment + "]}",
       Got{5, std::nullopt, std::nullopt, std::nullopt, 1}},
      {"unusable comments dropped",
       R"({"id":5,"comments":[{"id":"2","publishedDate":"2026-05-01T10:00:00Z"},{"id":3},{"id":4,"isDeleted":true,"publishedDate":"2026-05-01T10:00:00Z"},)" +
           comment + "]}",
       Got{5, std::nullopt, std::nullopt, std::nullopt, 1}},
      {"deleted", R"({"id":5,"isDeleted":true,"comments":[)" + comment + "]}", std::nullopt},
      {"no usable comment", R"({"id":5,"comments":[{"id":2}]})", std::nullopt},
      {"comments not a list", R"({"id":5,"comments":{}})", std::nullopt},
      {"text id", R"({"id":"5","comments":[)" + comment + "]}", std::nullopt},
      {"negative id", R"({"id":-5,"comments":[)" + comment + "]}", std::nullopt},
  };
  for (const auto& c : cases) {
    auto threads = read_pr_threads(one(c.thread));
    std::optional<Got> got;
    // A skipped thread has no first element to look at, so the fields and the author are read only
    // when something came back.
    if (!threads.empty()) {
      const auto& t = threads[0];
      // The tuple puts all compared fields into one EXPECT_EQ, so a row fails once with `what`
      // naming it.
      got = Got{t.id, t.status, t.file_path, t.line, t.comments.size()};
      EXPECT_EQ(t.comments[0].author, "Ada") << c.what;
    }
    EXPECT_EQ(got, c.want) << c.what;
  }
}

// An evaluation is skipped when its id is not text, its configuration is null or the policy is
// disabled. A configuration that does not mention isEnabled counts as enabled, as most rows here
// rely on.
TEST(AzureDevopsReplyItems, PolicyEvaluations) {
  // name, status, build id, web link, blocking, evaluation id, build policy, needs attention
  using Got = std::tuple<std::string, std::string, std::optional<std::uint64_t>, std::optional<std::string>, bool, std::string, bool, bool>;
  struct Case {
    const char* what;
    const char* evaluation;
    std::optional<Got> want;
  };
  // The settings' display name beats both the build definition's name and the type's name, and
  // "Policy" stands in when none is given. A usable build id or the type "Build" makes it a build
  // policy. Being rejected or expired calls for attention only on a build policy: "Minimum
  // reviewers" is both and still gives false. The text build id "42" gives neither an id nor a
  // link, and isBlocking "yes" is not a boolean, so it reads as false.
  const Case cases[] = {
      {"a build with its link",
       R"({"evaluationId":"e1","status":"approved","context":{"buildId":42,"buildDefinitionName":"ci"},"configuration":{"isBlocking":true}})",
       Got{"ci", "approved", 42, "https://dev.azure.com/acme/Web%20App/_build/results?buildId=42", true, "e1", true, false}},
      {"settings name first, expired build",
       R"({"evaluationId":"e2","status":"approved","context":{"buildId":7,"buildDefinitionName":"ci","isExpired":true},
           "configuration":{"settings":{"displayName":"PR build"},"type":{"displayName":"Build"}}})",
       Got{"PR build", "approved", 7, "https://dev.azure.com/acme/Web%20App/_build/results?buildId=7", false, "e2", true, true}},
      {"a build type without a build, rejected",
       R"({"evaluationId":"e3","status":"rejected","configuration":{"type":{"displayName":"Build"},"isBlocking":"yes"}})",
       Got{"Build", "rejected", std::nullopt, std::nullopt, false, "e3", true, true}},
      {"another policy rejected and expired",
       R"({"evaluationId":"e4","status":"rejected","context":{"isExpired":true},"configuration":{"type":{"displayName":"Minimum reviewers"}}})",
       Got{"Minimum reviewers", "rejected", std::nullopt, std::nullopt, false, "e4", false, false}},
      {"defaults", R"({"evaluationId":"e5","configuration":{"isEnabled":true}})",
       Got{"Policy", "queued", std::nullopt, std::nullopt, false, "e5", false, false}},
      {"a text build id", R"({"evaluationId":"e6","context":{"buildId":"42"},"configuration":{}})",
       Got{"Policy", "queued", std::nullopt, std::nullopt, false, "e6", false, false}},
      {"disabled", R"({"evaluationId":"e7","configuration":{"isEnabled":false}})", std::nullopt},
      {"no configuration", R"({"evaluationId":"e8","configuration":null})", std::nullopt},
      {"numeric evaluation id", R"({"evaluationId":8,"configuration":{}})", std::nullopt},
  };
  for (const auto& c : cases) {
    // The base address ends in a slash and the project holds a space on purpose: the expected
    // links have a single slash before "acme" and "Web%20App" for the project.
    auto read = read_policy_evaluations(one(c.evaluation), "https://dev.azure.com/", "acme", "Web App");
    std::optional<Got> got;
    // A skipped evaluation leaves `got` empty, to match the rows that want nothing.
    if (!read.empty()) {
      const auto& e = read[0];
      got = Got{e.policy.name, e.policy.status, e.policy.build_id, e.policy.web_url, e.policy.is_blocking, e.evaluation_id, e.build_policy,
                e.needs_attention};
    }
    EXPECT_EQ(got, c.want) << c.what;
  }
}

// One reply covers both levels: which types are kept, and which states within a type. A bad
// optional member, such as a numeric color, costs only that member, while a missing or mistyped
// name drops the whole element.
TEST(AzureDevopsReplyItems, WorkItemTypesAndStates) {
  // Bug carries nine states, five of them good. Task has a color and a state list of the wrong
  // JSON type, Old is disabled, Epic has a text where a boolean belongs, and the last two elements
  // have no usable name.
  const auto types = parse(R"([
      {"name":"Bug","color":"CC293D","states":[{"name":"New","category":"Proposed","color":"b2b2b2"},{"name":"Doing","category":"InProgress"},
        {"name":"Fixed","category":"Resolved"},{"name":"Done","category":"Completed"},{"name":"Cut","category":"Removed"},
        {"name":"Odd","category":"proposed"},{"name":"Other","category":"Waiting"},{"category":"Proposed"},{"name":3,"category":"Proposed"}]},
      {"name":"Task","color":7,"states":"none"},
      {"name":"Old","isDisabled":true},
      {"name":"Epic","isDisabled":"yes"},
      {"color":"x"},
      {"name":5}])");
  const auto read = read_work_item_types(types.as_array(), "acme", "Web");
  // Bug, Task and Epic remain, as "yes" is not the boolean true and so does not disable Epic. The
  // check is an ASSERT because the lines below index up to read[2].
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(std::tie(read[0].org, read[0].project, read[0].name), std::make_tuple("acme", "Web", "Bug"));
  EXPECT_EQ(read[0].color, "CC293D");
  // Names and categories are copied into pairs so that the whole list, with its order, is compared
  // at once.
  std::vector<std::pair<std::string, AzureDevopsStateCategory>> states;
  for (const auto& s : read[0].states) states.emplace_back(s.name, s.category);
  using C = AzureDevopsStateCategory;
  // Four of the nine states are dropped: "proposed" fails on letter case, "Waiting" is not a known
  // category, one state has no name and one has a number as its name.
  EXPECT_EQ(states, (std::vector<std::pair<std::string, C>>{
                        {"New", C::Proposed}, {"Doing", C::InProgress}, {"Fixed", C::Resolved}, {"Done", C::Completed}, {"Cut", C::Removed}}));
  EXPECT_EQ(read[0].states[0].color, "b2b2b2");
  // Doing came without a color; the state is kept and its color stays empty.
  EXPECT_FALSE(read[0].states[1].color);
  EXPECT_EQ(read[1].name, "Task");
  EXPECT_FALSE(read[1].color);
  // A `states` member that is a text instead of a list reads as no states and does not drop the
  // type.
  EXPECT_TRUE(read[1].states.empty());
  EXPECT_EQ(read[2].name, "Epic");
}

// Each row is one entry of a pull request's change list. The change type is a comma-separated
// text, reduced here to a single status, and entries for folders or without a text path are
// skipped.
TEST(AzureDevopsReplyItems, PullRequestChanges) {
  // status, path, original path, object id, original object id
  using Got = std::tuple<std::string, std::string, std::optional<std::string>, std::optional<std::string>, std::optional<std::string>>;
  // An empty `want` means that the entry gives no change.
  struct Case {
    const char* what;
    const char* entry;
    std::optional<Got> want;
  };
  // A rename outranks an edit, so "edit, rename" gives "renamed", while "delete, sourceRename"
  // gives "removed". A missing or numeric change type falls back to "modified". The original path
  // comes from originalPath and only without it from sourceServerItem: with "/a" and "/b" the
  // result is "a". Leading slashes are removed from both paths. Folders are recognised either by
  // the object type "tree" or by isFolder.
  const Case cases[] = {
      {"edit, ids", R"({"changeType":"edit","item":{"path":"/src/a.c","objectId":"n","originalObjectId":"o"}})",
       Got{"modified", "src/a.c", std::nullopt, "n", "o"}},
      {"no change type", R"({"item":{"path":"a.c"}})", Got{"modified", "a.c", std::nullopt, std::nullopt, std::nullopt}},
      {"add", R"({"changeType":"add","item":{"path":"/n.c"}})", Got{"added", "n.c", std::nullopt, std::nullopt, std::nullopt}},
      {"edit, rename", R"({"changeType":"edit, rename","originalPath":"//old.c","item":{"path":"/new.c"}})",
       Got{"renamed", "new.c", "old.c", std::nullopt, std::nullopt}},
      {"delete, sourceRename", R"({"changeType":"delete, sourceRename","sourceServerItem":"/gone.c","item":{"path":"/gone.c"}})",
       Got{"removed", "gone.c", "gone.c", std::nullopt, std::nullopt}},
      {"original path first", R"({"changeType":"rename","originalPath":"/a","sourceServerItem":"/b","item":{"path":"/c"}})",
       Got{"renamed", "c", "a", std::nullopt, std::nullopt}},
      {"mistyped ids", R"({"changeType":5,"item":{"path":"p","objectId":1,"originalObjectId":null}})",
       Got{"modified", "p", std::nullopt, std::nullopt, std::nullopt}},
      {"a tree", R"({"changeType":"add","item":{"path":"/src","gitObjectType":"tree"}})", std::nullopt},
      {"a folder", R"({"changeType":"edit","item":{"path":"/src","isFolder":true}})", std::nullopt},
      {"no item", R"({"changeType":"edit"})", std::nullopt},
      {"no path", R"({"changeType":"edit","item":{"path":7}})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = read_pr_changes(one(c.entry));
    std::optional<Got> got;
    // Guarded because skipped entries leave nothing to index; `got` then stays empty.
    if (!read.empty()) got = Got{read[0].status, read[0].path, read[0].original_path, read[0].object_id, read[0].original_object_id};
    EXPECT_EQ(got, c.want) << c.what;
  }
}

// The same records go through two readers with different demands. The failed-task reader needs a
// name and a log id but no record id, while the record reader needs only a text id and fills in
// defaults for the rest.
TEST(AzureDevopsReplyItems, TimelineRecordsAndTheirFailedTasks) {
  std::string issues;
  // Builds twelve list elements with the messages "0" to "11", except that number 1 is 800 x
  // characters. The comma goes before each element but the first, so the text fits between the
  // brackets of a JSON list.
  for (int i = 0; i < 12; ++i) issues += fmt::format(R"({}{{"message":"{}"}})", i ? "," : "", i == 1 ? std::string(800, 'x') : std::to_string(i));
  // Most records break one condition of a failed task: "a" is a Job, "c" has no log, "d"
  // succeeded, "e" says "Failed" with a capital, "f" has no name and "g" has a negative log id.
  const auto records = parse(R"([
      {"id":"a","order":2,"parentId":"p","type":"Job","name":"Build","state":"completed","result":"failed","log":{"id":3},
        "startTime":"2026-05-01T10:00:00Z","finishTime":"2026-05-01T10:05:00Z","errorCount":2,"issues":[{"type":"error"},{}]},
      {"id":"b","type":"Task","name":"Build","result":"failed","log":{"id":7}},
      {"id":"c","type":"Task","name":"Test","result":"failed"},
      {"id":"d","type":"Task","name":"Lint","result":"succeeded","log":{"id":8}},
      {"id":"e","type":"Task","name":"Pack","result":"Failed","log":{"id":9}},
      {"id":"f","type":"Task","result":"failed","log":{"id":10}},
      {"id":"g","type":"Task","name":"Sign","result":"failed","log":{"id":-1}},
      {"type":"Task","name":"Deploy","result":"failed","log":{"id":11}},
      {"id":12},
      {"id":"h","order":"1","type":3,"name":4,"state":null,"log":null,"errorCount":-1,"startTime":"soon","issues":[{}]}])");
  // Only a failed Task with a name and a log id is taken, letter case exact; its record id
  // does not matter.
  EXPECT_EQ(read_failed_timeline_tasks(records.as_array()),
            (std::vector<std::pair<std::string, std::uint64_t>>{{"Build", 7}, {"Deploy", 11}}));
  // A null `records` member reads as an empty list. Parsing inside the call is fine for the
  // lifetime, as the temporary lives until the whole expression ends.
  EXPECT_TRUE(read_failed_timeline_tasks(ado_array_member(parse(R"({"records":null})"), "records")).empty());

  const auto read = read_timeline_records(records.as_array());
  std::vector<std::string> ids;
  for (const auto& r : read) ids.push_back(r.record.id);
  // Deploy has no id and another record has the number 12, so neither appears, although Deploy was
  // taken as a failed task above. Record "a" comes first in spite of its order value 2: the reader
  // does not sort.
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h"}));  // in the reply's order
  const auto& full = read[0];
  EXPECT_EQ(full.order, 2u);
  EXPECT_EQ(full.record.parent_id, "p");
  EXPECT_EQ(std::tie(full.record.record_type, full.record.name, full.record.state), std::make_tuple("Job", "Build", "completed"));
  EXPECT_EQ(full.record.result, "failed");
  EXPECT_EQ(full.record.log_id, 3u);
  EXPECT_EQ(full.record.started_at, at("2026-05-01T10:00:00Z"));
  EXPECT_EQ(full.record.finished_at, at("2026-05-01T10:05:00Z"));
  EXPECT_EQ(full.record.error_count, 2u);
  // Its two issues have no message and so leave nothing to keep. The error count of 2 just above
  // comes from errorCount and not from this list.
  EXPECT_TRUE(full.record.issues.empty());
  // Index 7 is record "h", in which nearly every member has the wrong type.
  const auto& defaults = read[7];
  // The order was the text "1", which is not converted to a number.
  EXPECT_FALSE(defaults.order);
  EXPECT_FALSE(defaults.record.parent_id);
  // The numeric type and name and the null state are replaced by "Task", an empty name and
  // "pending", so these three fields always hold a text.
  EXPECT_EQ(std::tie(defaults.record.record_type, defaults.record.name, defaults.record.state), std::make_tuple("Task", "", "pending"));
  EXPECT_FALSE(defaults.record.result);
  EXPECT_FALSE(defaults.record.log_id);
  EXPECT_FALSE(defaults.record.started_at);
  // A count of -1 becomes 0 and does not wrap to a huge unsigned number.
  EXPECT_EQ(defaults.record.error_count, 0u);

  // Twelve issues keep the first five messages, an 800-character one cut to 500.
  const auto with_issues = read_timeline_records(one(fmt::format(R"({{"id":"i","issues":[{}]}})", issues)));
  ASSERT_EQ(with_issues.size(), 1u);
  // The shortened message still takes one of the five places, so the list ends with "4".
  EXPECT_EQ(with_issues[0].record.issues, (std::vector<std::string>{"0", std::string(500, 'x'), "2", "3", "4"}));
}

// A reviewer needs only a text id. An odd vote counts as no vote and does not drop the reviewer,
// so the two kinds of bad input must not be confused.
TEST(AzureDevopsReplyItems, Reviewers) {
  using V = AzureDevopsVote;
  struct Case {
    const char* reviewer;
    std::optional<V> vote;  // none: the reviewer is skipped
  };
  // The number is read by range and not by exact value: 5000 approves like 10, 1 counts like 5,
  // and -1 like -5. A fraction, a text or a missing vote gives NoVote.
  const Case cases[] = {
      {R"({"id":"r","vote":10})", V::Approved},
      {R"({"id":"r","vote":5000})", V::Approved},
      {R"({"id":"r","vote":5})", V::ApprovedWithSuggestions},
      {R"({"id":"r","vote":1})", V::ApprovedWithSuggestions},
      {R"({"id":"r","vote":0})", V::NoVote},
      {R"({"id":"r"})", V::NoVote},
      {R"({"id":"r","vote":2.5})", V::NoVote},
      {R"({"id":"r","vote":"10"})", V::NoVote},
      {R"({"id":"r","vote":-5})", V::WaitingForAuthor},
      {R"({"id":"r","vote":-1})", V::WaitingForAuthor},
      {R"({"id":"r","vote":-10})", V::Rejected},
      {R"({"id":7,"vote":10})", std::nullopt},
      {R"({"vote":10})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = read_reviewers(one(c.reviewer));
    // The conditional turns a skipped reviewer into an empty optional, so one comparison covers
    // both outcomes. The JSON itself labels a failure, as these rows have no `what`.
    EXPECT_EQ(read.empty() ? std::nullopt : std::optional<V>(read[0].vote), c.vote) << c.reviewer;
  }
  auto full = read_reviewers(one(R"({"id":"r","displayName":"Ada","uniqueName":"ada@x","isRequired":true,"isContainer":true})"));
  // The same members as in `full`, each with a wrong type: neither the text "true" nor the number
  // 1 is taken as a boolean.
  auto bare = read_reviewers(one(R"({"id":"r","displayName":5,"uniqueName":null,"isRequired":"true","isContainer":1})"));
  // Both sizes are asserted first, since the comparisons below index element 0.
  ASSERT_EQ(full.size(), 1u);
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(std::tie(full[0].display_name, full[0].unique_name, full[0].is_required, full[0].is_container),
            std::make_tuple("Ada", std::optional<std::string>("ada@x"), true, true));
  // An unusable display name becomes "Unknown", while an unusable unique name stays empty; the two
  // fields have different fallbacks.
  EXPECT_EQ(std::tie(bare[0].display_name, bare[0].unique_name, bare[0].is_required, bare[0].is_container),
            std::make_tuple("Unknown", std::optional<std::string>(), false, false));
}

// A link is read out of the artifact URL, whose last parts are project, repository id and pull
// request number. The repository id is then exchanged for a name through the table.
TEST(AzureDevopsReplyItems, PullRequestLinksOfAWorkItem) {
  // The key is in lower case. The row with "R1" in its URL still finds "web", so the id's letter
  // case does not matter to the lookup.
  const std::map<std::string, std::string> table{{"r1", "web"}};
  using Links = std::vector<std::pair<std::string, std::uint64_t>>;
  // Each row brings its own table because some need an empty one: the repository id itself, "r1",
  // is then used in place of a name.
  struct Case {
    const char* relation;
    std::map<std::string, std::string> table;
    Links want;
  };
  // The separator may be %2F, %2f or a plain slash, and parts after the number are ignored. The
  // number may have a plus sign: "+7" gives 7. The largest 64-bit value is accepted and one more
  // drops the link, so overflow never yields a wrong number. The relation kind is compared with
  // exact letter case, unlike the repository id.
  const std::vector<Case> cases{
      {R"({"rel":"ArtifactLink","url":"vstfs:///Git/PullRequestId/p1%2Fr1%2F42"})", table, {{"web", 42}}},
      {R"({"rel":"ArtifactLink","url":"vstfs:///Git/PullRequestId/p1%2Fr1%2F42"})", {}, {{"r1", 42}}},
      {R"({"rel":"ArtifactLink","url":"vstfs:///Git/PullRequestId/p1%2fr1%2f42"})", table, {{"web", 42}}},
      {R"({"rel":"ArtifactLink","url":"vstfs:///Git/PullRequestId/p1%2FR1%2F42"})", table, {{"web", 42}}},
      {R"({"rel":"ArtifactLink","url":"vstfs:///Git/PullRequestId/p1/r2/+7/more"})", table, {{"r2", 7}}},
      {R"({"rel":"ArtifactLink","url":"vstfs:///Git/PullRequestId/p1%2Fr1%2F18446744073709551615"})", {}, {{"r1", UINT64_MAX}}},
      {R"({"rel":"ArtifactLink","url":"vstfs:///Git/PullRequestId/p1%2Fr1%2F18446744073709551616"})", {}, {}},
      {R"({"rel":"ArtifactLink","url":"vstfs:///Git/PullRequestId/p1%2Fr1"})", table, {}},
      {R"({"rel":"ArtifactLink","url":"vstfs:///Git/PullRequestId/p1%2Fr1%2F"})", table, {}},
      {R"({"rel":"ArtifactLink","url":"vstfs:///Git/PullRequestId/p1%2Fr1%2Fabc"})", table, {}},
      {R"({"rel":"ArtifactLink","url":"vstfs:///Git/PullRequestId/p1%2Fr1%2F-4"})", table, {}},
      {R"({"rel":"ArtifactLink","url":"vstfs:///Git/Commit/p1%2Fr1%2F42"})", table, {}},
      {R"({"rel":"Related","url":"vstfs:///Git/PullRequestId/p1%2Fr1%2F42"})", table, {}},
      {R"({"rel":"artifactlink","url":"vstfs:///Git/PullRequestId/p1%2Fr1%2F42"})", table, {}},
      {R"({"rel":"ArtifactLink","url":42})", table, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_work_item_pull_request_links(one(c.relation), c.table), c.want) << c.relation;
  // A work item without a relations member gives no links and no error.
  EXPECT_TRUE(read_work_item_pull_request_links(ado_array_member(parse(R"({"id":1})"), "relations"), table).empty());
}

}  // namespace
}  // namespace wendro::forge
