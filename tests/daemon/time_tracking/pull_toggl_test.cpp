// The pure parts of the connector runs and the Toggl import: the pull plan, the sync record made
// of a connector's result, the description references and the Toggl addresses, and the import
// mapping over a real store.

#include <gtest/gtest.h>

#include "daemon/time_tracking/store.hpp"
#include "daemon/time_tracking/sync/connector_sync.hpp"
#include "daemon/time_tracking/sync/loop.hpp"
#include "daemon/time_tracking/sync/pull_merge.hpp"
#include "daemon/time_tracking/toggl/client.hpp"
#include "daemon/time_tracking/toggl/mapping.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::daemon::time_tracking {
namespace {

// The parse result is dereferenced unchecked, so this takes only literals known to be valid RFC
// 3339.
Timestamp at(const char* text) { return *Timestamp::parse_rfc3339(text); }

// Builds a connector's copy of an entry. No end means it is still running. The default update time
// lies before the `now` used by the plans, so it is never in the future.
PulledEntry pulled(std::string id, const char* start, std::optional<const char*> end, const char* updated = "2026-11-09T00:00:00Z") {
  PulledEntry p;
  p.external_id = std::move(id);
  p.description = "remote";
  p.start = at(start);
  if (end) p.end = at(*end);
  p.updated_at = at(updated);
  return p;
}

TEST(PullPlan, NewFinishedEntriesAreCreatedOnceWithTheirProjects) {
  // Nothing is known locally, so whatever the plan contains was made from the pulled list alone.
  PullContext context{.target = "p/c", .candidates = {}, .records = {}, .projects = {}, .account = "me", .now = at("2026-11-10T00:00:00Z")};
  std::vector<PulledEntry> in;
  in.push_back(pulled("r1", "2026-11-09T08:00:00Z", "2026-11-09T09:30:00Z"));
  in[0].project = PulledProject{"Client A", std::nullopt};
  // Starts and ends at the same moment. That is accepted; only an end before the start is refused.
  in.push_back(pulled("r2", "2026-11-09T10:00:00Z", "2026-11-09T10:00:00Z"));
  // The name differs from the first one in case and in a trailing space, yet must lead to the same
  // project.
  in[1].project = PulledProject{"client a ", "#ABCDEF"};
  in.push_back(pulled("running", "2026-11-09T11:00:00Z", std::nullopt));
  in.push_back(pulled("backwards", "2026-11-09T12:00:00Z", "2026-11-09T11:00:00Z"));
  in.push_back(pulled("r1", "2026-11-09T08:00:00Z", "2026-11-09T10:00:00Z"));  // the same entry, changed again
  PullPlan plan = plan_pull(context, in);
  ASSERT_EQ(plan.projects.size(), 1u);
  EXPECT_EQ(plan.projects[0].name, "Client A");
  // The project is made from its first mention, which had no colour, so it gets a default; the
  // colour of the second mention is not taken over.
  EXPECT_EQ(plan.projects[0].color, "#2a78d6");
  // r2 in the project "client a " names; r1 replaced by its second copy (no project), last.
  ASSERT_EQ(plan.entries.size(), 2u);
  EXPECT_EQ(plan.entries[0].project_id, plan.projects[0].id);
  // 10:00 is the end in the second copy of r1; the first copy ended at 09:30.
  EXPECT_EQ(plan.entries[1].end, at("2026-11-09T10:00:00Z"));
  EXPECT_FALSE(plan.entries[1].project_id);
  ASSERT_TRUE(plan.entries[0].owner);
  EXPECT_EQ(plan.entries[0].owner->account, "me");
  // Of the two entries that were not taken, only the one with a fault is reported. A running entry
  // is expected to come back finished in a later pull.
  ASSERT_EQ(plan.left_out.size(), 1u) << "a running entry with no counterpart is not reported";
  EXPECT_EQ(plan.left_out[0], (std::pair<std::string, std::string>{"backwards", "the entry ends before it starts"}));
  ASSERT_EQ(plan.records.size(), 2u) << "one record per entry";
  for (const auto& r : plan.records) {
    EXPECT_EQ(r.status, TimeSyncStatus::Synced);
    ASSERT_TRUE(r.external_id);
  }
  // Finds r1 by its outside id, so that this check does not depend on the order, which is checked
  // separately below.
  const auto& r1 = plan.records[0].external_id == "r1" ? plan.records[0] : plan.records[1];
  EXPECT_EQ(r1.hours_synced, 2.0) << "the second copy of r1 (08:00 to 10:00) replaced the first";
  EXPECT_EQ(plan.records.back().external_id, "r1") << "records in the order of their last writing";
}

// One entry is linked to "r1", synced at 12:00 and edited here at 13:00. Remote copies from 12:30
// and 14:00 then fall on either side of the local edit.
TEST(PullPlan, TheNewerSideWinsAndARemovalRemoves) {
  const Timestamp synced_at = at("2026-11-09T12:00:00Z");
  TimeEntry local{.id = Uuid::v4(), .description = "local", .project_id = std::nullopt, .tags = {}, .start = at("2026-11-09T08:00:00Z"),
                  .end = at("2026-11-09T09:00:00Z"), .owner = std::nullopt, .links = {}, .source = std::nullopt, .removed = false,
                  .created_at = synced_at, .updated_at = at("2026-11-09T13:00:00Z")};
  // The record ties the local id to the outside id; without it "r1" would look like a new entry.
  // Its `entry_updated_at` lies before the entry's own time, which marks the local edit as made
  // after the sync.
  TimeSyncRecord record{.entry_id = local.id, .target = "p/c", .status = TimeSyncStatus::Synced, .external_id = "r1",
                        .hours_synced = 1.0, .message = std::nullopt, .entry_updated_at = synced_at, .updated_at = synced_at};
  PullContext context{.target = "p/c", .candidates = {local}, .records = {{local.id, record}}, .projects = {},
                      .account = std::nullopt, .now = at("2026-11-10T00:00:00Z")};
  // Edited here after the last sync and newer than the remote copy: the local text stays.
  EXPECT_TRUE(plan_pull(context, {pulled("r1", "2026-11-09T08:00:00Z", "2026-11-09T09:30:00Z", "2026-11-09T12:30:00Z")}).entries.empty());
  // The remote copy is newer: it replaces the local one.
  auto newer = plan_pull(context, {pulled("r1", "2026-11-09T08:00:00Z", "2026-11-09T09:30:00Z", "2026-11-09T14:00:00Z")});
  ASSERT_EQ(newer.entries.size(), 1u);
  // The remote content is written under the local id, so the entry is replaced and not doubled.
  EXPECT_EQ(newer.entries[0].id, local.id);
  EXPECT_EQ(newer.entries[0].description, "remote");
  // Removed there: removed here, and the link to the outside id is dropped.
  PulledEntry gone = pulled("r1", "2026-11-09T08:00:00Z", "2026-11-09T09:00:00Z", "2026-11-09T14:00:00Z");
  gone.removed = true;
  auto removed = plan_pull(context, {gone});
  ASSERT_EQ(removed.entries.size(), 1u);
  // The entry stays in the plan with its removed mark, so the removal is stored as a change like
  // any other.
  EXPECT_TRUE(removed.entries[0].removed);
  ASSERT_EQ(removed.records.size(), 1u);
  EXPECT_FALSE(removed.records[0].external_id);
}

TEST(ConnectorSync, TheRecordOfAResult) {
  TimeEntry e{.id = Uuid::v4(), .description = "", .project_id = std::nullopt, .tags = {}, .start = {}, .end = Timestamp(3600, 0),
              .owner = std::nullopt, .links = {}, .source = std::nullopt, .removed = false, .created_at = {}, .updated_at = Timestamp(7, 0)};
  TimeSyncRecord previous{.entry_id = e.id, .target = "p/c", .status = TimeSyncStatus::Synced, .external_id = "old",
                          .hours_synced = 1.0, .message = std::nullopt, .entry_updated_at = {}, .updated_at = {}};
  // No result counts as a failure. The outside id from before is kept, so the link to the existing
  // remote entry is not lost.
  auto none = sync_record_from_result("p/c", e, previous, std::nullopt, Timestamp(9, 0));
  EXPECT_EQ(none.status, TimeSyncStatus::Failed);
  EXPECT_EQ(none.message, "the connector returned no result for this entry");
  EXPECT_EQ(none.external_id, "old");
  // The time is that of the entry version that was sent, 7, not the time of the run, 9. A later
  // edit can thus be told from what the connector has seen.
  EXPECT_EQ(none.entry_updated_at, Timestamp(7, 0));
  ConnectorResult failed{.entry_id = e.id, .status = TimeSyncStatus::Failed, .external_id = std::nullopt, .hours = 2.0, .message = "no"};
  auto f = sync_record_from_result("p/c", e, previous, failed, Timestamp(9, 0));
  EXPECT_EQ(f.external_id, "old");
  // The failed result names 2.0 hours, but the record keeps the 1.0 that was last synced, because
  // nothing new arrived there.
  EXPECT_EQ(f.hours_synced, 1.0);
  e.removed = true;
  // A success that even brings a new outside id; the removed entry must still end up with none.
  ConnectorResult done{.entry_id = e.id, .status = TimeSyncStatus::Synced, .external_id = "new", .hours = 2.0, .message = std::nullopt};
  EXPECT_FALSE(sync_record_from_result("p/c", e, previous, done, Timestamp(9, 0)).external_id) << "a removed entry is forgotten there";
  EXPECT_EQ(split_connector_target("p/").error().message(), "'p/' is not a plugin/connector target");
  // The target is split at its first slash, so further slashes belong to the connector's id.
  EXPECT_EQ(split_connector_target("p/c/d")->second, "c/d");
}

TEST(SyncLoop, AnIntervalRunsAtTheFirstTickAndThenOncePerPeriod) {
  // The times are passed in, so 29 minutes are tested without waiting. A call that answers true
  // also marks the run as taken.
  IntervalRuns runs;
  const Clock::SteadyTime start{};
  const std::chrono::seconds period(15 * 60);
  EXPECT_TRUE(runs.take_if_due("p/c", period, start)) << "never ran";
  EXPECT_FALSE(runs.take_if_due("p/c", period, start + std::chrono::minutes(14)));
  EXPECT_TRUE(runs.take_if_due("p/other", period, start + std::chrono::minutes(14))) << "targets are counted apart";
  // The refused call at minute 14 did not move the mark: 15 minutes are counted from the run at 0.
  EXPECT_TRUE(runs.take_if_due("p/c", period, start + std::chrono::minutes(15)));
  // Only 14 minutes after the run at minute 15, which is now the one that counts.
  EXPECT_FALSE(runs.take_if_due("p/c", period, start + std::chrono::minutes(29)));
}

TEST(TogglImport, ReferencesAndAddresses) {
  // B#12 counts once although it appears twice, and TR#7 is found inside parentheses. AB#9 and
  // XTR#8 do not count, as a letter stands before the mark. The last number is larger than 64 bits
  // can hold and is dropped.
  auto refs = toggl::description_references("B#12 Fix and (TR#7), see AB#9, XTR#8, B#12 again, B#99999999999999999999");
  EXPECT_EQ(refs.work_items, (std::vector<std::uint64_t>{12}));
  EXPECT_EQ(refs.tasks, (std::vector<std::string>{"7"}));
  // Whole seconds are written without a fraction, while half a second becomes .500 with three
  // digits. Colons and plus signs are percent-encoded, as they stand inside a query.
  EXPECT_EQ(toggl::entries_url("http://h/api/v9", at("2026-10-01T00:00:00Z"), at("2026-10-02T00:00:00.5Z")),
            "http://h/api/v9/me/time_entries?start_date=2026-10-01T00%3A00%3A00%2B00%3A00"
            "&end_date=2026-10-02T00%3A00%3A00.500%2B00%3A00");
  // This is the base64 of "tok:api_token": the token takes the place of the user name and the
  // password is a fixed word.
  EXPECT_EQ(toggl::authorization("tok"), "Basic dG9rOmFwaV90b2tlbg==");
  // Plain http is accepted for loopback addresses, IPv4 and bracketed IPv6, where the traffic does
  // not leave the machine.
  for (const char* base : {"https://api.track.toggl.com/api/v9", "http://127.0.0.1:9/api/v9", "http://[::1]:9/api/v9"})
    EXPECT_TRUE(toggl::check_api_base(base)) << base;
  EXPECT_EQ(toggl::check_api_base("http://toggl.example/api/v9").error().message(),
            "the Toggl address must use https: http://toggl.example/api/v9") << "the token would travel in clear";
}

struct TogglMapping : db::testing::StoreTest {};

TEST_F(TogglMapping, ProjectsAreMatchedByNameAndEntriesImportedOnce) {
  const Timestamp now = at("2026-10-05T00:00:00Z");
  // Stored beforehand under a lower-case name; Toggl's " Docs " below differs from it in case and
  // outer spaces.
  TimeProject docs{.id = Uuid::v4(), .name = "docs", .color = "#2a78d6", .client = std::nullopt, .archived = false,
                   .removed = false, .created_at = now, .updated_at = now};
  ASSERT_TRUE(store::put_project(*db, docs));
  // Makes a Toggl entry whose description names a task and a work item. Without `stop` it is still
  // running.
  auto entry = [](std::uint64_t id, std::optional<std::uint64_t> project, std::optional<const char*> stop) {
    TogglEntry t;
    t.id = id;
    t.project_id = project;
    t.description = "TR#5 B#6";
    t.start = at("2026-10-01T09:00:00Z");
    if (stop) t.stop = at(*stop);
    return t;
  };
  // One case each: a known project, an entry of no length, a second entry of the same new project,
  // a project missing from the list, and a running entry, which is the one skipped.
  std::vector<TogglEntry> entries{entry(1, 11, "2026-10-01T10:00:00Z"), entry(2, 12, "2026-10-01T09:00:00Z"),
                                  entry(3, 12, "2026-10-01T11:00:00Z"), entry(4, 99, "2026-10-01T11:00:00Z"),
                                  entry(5, std::nullopt, std::nullopt)};
  std::vector<TogglProject> projects{{11, " Docs ", std::nullopt}, {12, "New", "not a colour"}};
  // Neither kind of reference has a usable target here, so the TR#5 and B#6 in the descriptions
  // must not produce links.
  toggl::LinkTargets links{.work_items = std::nullopt, .connector = "nocolon"};
  auto plan = toggl::map_toggl_import(*db, entries, projects, at("2026-10-01T00:00:00Z"), std::nullopt, links, now);
  ASSERT_TRUE(plan) << plan.error().message();
  ASSERT_EQ(plan->entries.size(), 4u);
  EXPECT_EQ(plan->skipped, 1u);
  EXPECT_EQ(plan->entries[0].project_id, docs.id);
  ASSERT_EQ(plan->projects.size(), 1u) << "two entries of the new project make one";
  // The listed colour cannot be used, so one is assigned, and it differs from the #2a78d6 that
  // "docs" already has.
  EXPECT_EQ(plan->projects[0].color, "#eb6834");
  EXPECT_EQ(plan->entries[1].project_id, plan->projects[0].id);
  EXPECT_EQ(plan->entries[2].project_id, plan->projects[0].id);
  EXPECT_FALSE(plan->entries[3].project_id) << "a project Toggl did not list";
  EXPECT_TRUE(plan->entries[0].links.empty()) << "no work item target, and a connector target without '/'";
  // The mapping only plans; storing is left to the caller. The entries must be written here for
  // the second import to recognise them.
  for (const auto& e : plan->entries) ASSERT_TRUE(store::put_entry(*db, e));
  auto again = toggl::map_toggl_import(*db, entries, projects, at("2026-10-01T00:00:00Z"), std::nullopt, links, now);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->entries.empty());
  // The four stored entries are now known, and the running one is skipped as before: 4 + 1 = 5.
  EXPECT_EQ(again->skipped, 5u);
}

}  // namespace
}  // namespace wendro::daemon::time_tracking
