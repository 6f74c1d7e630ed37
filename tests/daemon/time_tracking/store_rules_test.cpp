// The time operations on a real store: the content rules as tables, the entry and timer life
// cycle, projects and connector settings, and the range read.

#include <gtest/gtest.h>

#include "daemon/time_tracking/entries.hpp"
#include "daemon/time_tracking/projects.hpp"
#include "daemon/time_tracking/rules.hpp"
#include "daemon/time_tracking/store.hpp"
#include "daemon/time_tracking/sync/connector_sync.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::daemon::time_tracking {
namespace {

// The parse result is dereferenced without a check, so pass only valid RFC 3339 text here.
Timestamp at(const char* text) { return *Timestamp::parse_rfc3339(text); }
ClientIdentity account(const char* name) { return ClientIdentity{.device = std::nullopt, .account = name, .user = std::nullopt, .team_shared = false}; }

// Each call draws a fresh id, so two entries built from the same times stay separate in the store.
// Owner and timestamps are left unset for the tests that need them to fill in.
TimeEntry finished(const char* start, const char* end) {
  return TimeEntry{.id = Uuid::v4(), .description = "work", .project_id = std::nullopt, .tags = {}, .start = at(start),
                   .end = at(end), .owner = std::nullopt, .links = {}, .source = std::nullopt, .removed = false,
                   .created_at = {}, .updated_at = {}};
}

TimeLink connector_link(std::string plugin, std::string id) {
  return TimeLink{TimeLink::Connector{std::move(plugin), "c", std::move(id), std::nullopt, std::nullopt}};
}

TEST(TimeRules, TagsAreTrimmedDeduplicatedAndBounded) {
  // A null error means the tags must be accepted and equal kept, order included. In the first row
  // " a " becomes "a", which makes the second "a" a repeat.
  const struct {
    const char* name;
    std::vector<std::string> given;
    std::vector<std::string> kept;
    const char* error;
  } cases[] = {
      {"trimmed, blanks and exact repeats dropped, case kept", {" a ", "a", "", "A"}, {"a", "A"}, nullptr},
      {"200 bytes inside blanks", {"  " + std::string(200, 'x') + " "}, {std::string(200, 'x')}, nullptr},
      {"201 bytes", {std::string(201, 'x')}, {}, "tag is longer than 200 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = normalize_tags(c.given);
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
    } else {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.kept);
    }
  }
  std::vector<std::string> many;
  for (int i = 0; i < 21; ++i) many.push_back("t" + std::to_string(i));
  EXPECT_EQ(normalize_tags(many).error().message(), "an entry takes at most 20 tags");
  // Slots 20 and 19 become copies of t0 and t1, so t0 to t18 remain: 21 tags given, 19 distinct.
  // The list passes only if the limit is applied after repeats are dropped.
  many[20] = many[0];
  many[19] = many[1];
  EXPECT_EQ(normalize_tags(many)->size(), 19u) << "repeats do not count";
}

TEST(TimeRules, LinksAreCheckedInOrder) {
  // The order of the checks shows in the message: every link of the first row also has an invalid
  // plugin name, yet the row must report the count.
  const struct {
    const char* name;
    std::vector<TimeLink> links;
    const char* error;
  } cases[] = {
      {"eleven links, before any is read", std::vector<TimeLink>(11, connector_link("BAD", "1")), "an entry takes at most 10 links"},
      {"capital letter", {connector_link("Fix", "1")}, "a connector link names an invalid plugin or connector"},
      {"leading hyphen", {connector_link("-x", "1")}, "a connector link names an invalid plugin or connector"},
      {"65 characters", {connector_link(std::string(65, 'a'), "1")}, "a connector link names an invalid plugin or connector"},
      {"blank id", {connector_link("p", "   ")}, "a connector link needs an id"},
      {"long id", {connector_link("p", std::string(2001, 'x'))}, "a link field is longer than 2000 bytes"},
      {"fine", {connector_link("p", "TR-1")}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = check_links(c.links);
    // An accepted list becomes the text "ok", so links that wrongly get through show as a plain
    // mismatch and error() is not called on a success.
    if (c.error) EXPECT_EQ(got ? std::string("ok") : got.error().message(), c.error);
    else EXPECT_TRUE(got);
  }
}

// One entry against its sync record: which list a sync puts it in, if any.
TEST(TimeRules, SyncSelectionFollowsTheRecordOfEachEntry) {
  enum class In { Neither, Send, Remove };
  // The two versions lie one nanosecond apart. A comparison that rounded to micro- or milliseconds
  // would take them for the same version, and the "later version" row would fail.
  const Timestamp version = at("2026-03-01T10:00:00.000000001Z");
  const Timestamp other = at("2026-03-01T10:00:00.000000002Z");
  struct Record {
    Timestamp updated;
    TimeSyncStatus status;
    bool external;
  };
  // No owner_account means an owner that carries no account, not an entry without an owner. The
  // third row shows that removal hangs on the external id: its record failed, is for another
  // version and retry is off, and the entry must still be listed. A record for a later version
  // leads to a send too, so the rule is not limited to records older than the entry.
  const struct {
    const char* name;
    bool removed;
    bool running;
    std::optional<const char*> owner_account;
    std::optional<Record> record;
    bool retry_failed;
    In expected;
  } cases[] = {
      {"removed, no record", true, false, "a", std::nullopt, true, In::Neither},
      {"removed, record without external id", true, false, "a", Record{version, TimeSyncStatus::Synced, false}, true, In::Neither},
      {"removed, failed record with external id", true, false, "a", Record{other, TimeSyncStatus::Failed, true}, false, In::Remove},
      {"running", false, true, "a", std::nullopt, true, In::Neither},
      {"finished, no record", false, false, "a", std::nullopt, false, In::Send},
      {"record written for a later version", false, false, "a", Record{other, TimeSyncStatus::Synced, true}, false, In::Send},
      {"same version, failed, retry", false, false, "a", Record{version, TimeSyncStatus::Failed, true}, true, In::Send},
      {"same version, failed, no retry", false, false, "a", Record{version, TimeSyncStatus::Failed, true}, false, In::Neither},
      {"same version, skipped, retry", false, false, "a", Record{version, TimeSyncStatus::Skipped, true}, true, In::Neither},
      {"same version, synced", false, false, "a", Record{version, TimeSyncStatus::Synced, true}, true, In::Neither},
      {"another account", false, false, "b", std::nullopt, true, In::Neither},
      {"owner without account", false, false, std::nullopt, std::nullopt, true, In::Neither},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TimeEntry e = finished("2026-03-01T09:00:00Z", "2026-03-01T10:00:00Z");
    e.updated_at = version;
    e.removed = c.removed;
    if (c.running) e.end.reset();
    if (c.owner_account) e.owner = account(*c.owner_account);
    else e.owner = ClientIdentity{};
    std::map<Uuid, TimeSyncRecord> records;
    if (c.record) {
      TimeSyncRecord r;
      r.entry_id = e.id;
      r.entry_updated_at = c.record->updated;
      r.status = c.record->status;
      if (c.record->external) r.external_id = "x-1";
      records.emplace(e.id, r);
    }
    // The selection returns pointers into this vector, so it has to stay alive and unchanged while
    // due is read. The loop below compares addresses for that reason.
    const std::vector<TimeEntry> entries{e};
    auto due = select_entries_to_sync(entries, records, account("a"), c.retry_failed);
    EXPECT_EQ(due.send.size(), c.expected == In::Send ? 1U : 0U);
    EXPECT_EQ(due.remove.size(), c.expected == In::Remove ? 1U : 0U);
    for (const auto* p : due.send) EXPECT_EQ(p, &entries[0]);
  }
}

// Ownership with absent accounts, and the order of both lists.
TEST(TimeRules, SyncSelectionKeepsOrderAndMatchesAbsentAccounts) {
  std::vector<TimeEntry> entries;
  for (int i = 0; i < 4; ++i) entries.push_back(finished("2026-03-01T09:00:00Z", "2026-03-01T10:00:00Z"));
  entries[1].owner = ClientIdentity{};  // no account: belongs to an identity without one
  entries[2].owner = account("a");      // an account: never to an identity without one
  entries[3].removed = true;
  std::map<Uuid, TimeSyncRecord> records;
  TimeSyncRecord r;
  r.entry_id = entries[3].id;
  r.external_id = "x-3";
  records.emplace(r.entry_id, r);
  const std::optional<ClientIdentity> no_account = ClientIdentity{};
  // An identity without an account and no identity at all must give the same lists: entries 0 and
  // 1 to send in input order, entry 3 to remove.
  for (const auto& identity : {no_account, std::optional<ClientIdentity>{}}) {
    auto due = select_entries_to_sync(entries, records, identity, false);
    ASSERT_EQ(due.send.size(), 2U);
    EXPECT_EQ(due.send[0], &entries[0]);
    EXPECT_EQ(due.send[1], &entries[1]);
    ASSERT_EQ(due.remove.size(), 1U);
    EXPECT_EQ(due.remove[0], &entries[3]);
  }
  // The map still holds the record of entry 3, so a record without a matching entry must put
  // nothing in either list.
  auto none = select_entries_to_sync({}, records, no_account, true);
  EXPECT_TRUE(none.send.empty() && none.remove.empty());
}

TEST(TimeRules, ProjectColoursComeFromThePalette) {
  auto project = [](const char* color, bool removed = false) {
    return TimeProject{.id = Uuid::v4(), .name = "p", .color = color, .client = std::nullopt, .archived = false,
                       .removed = removed, .created_at = {}, .updated_at = {}};
  };
  EXPECT_EQ(pick_project_color({}), "#2a78d6");
  // Two of these colours differ in case from the palette's spelling, so they count as taken only
  // if case is ignored. The first three positions are then used up and the fourth, #eda100, is
  // free.
  EXPECT_EQ(pick_project_color({project("#2A78D6"), project("#eb6834"), project("#1BAF7A")}), "#eda100");
  EXPECT_EQ(pick_project_color({project("#2a78d6", true)}), "#2a78d6") << "a removed project reserves nothing";
  std::vector<TimeProject> all;
  // The eight palette colours are all taken, and #000000 is a ninth project from outside the
  // palette that still counts for the position: 9 mod 8 is 1, and index 1 counted from zero is
  // #eb6834.
  for (auto c : {"#2a78d6", "#eb6834", "#1baf7a", "#eda100", "#e87ba4", "#008300", "#6250d6", "#e34948", "#000000"})
    all.push_back(project(c));
  EXPECT_EQ(pick_project_color(all), "#eb6834") << "nine live projects: position 9 mod 8";
}

// The time operations take the current time as an argument, so a fixed now lets the tests compare
// stored timestamps exactly.
struct TimeStore : db::testing::StoreTest {
  const Timestamp now = at("2026-11-09T08:00:00Z");
};

TEST_F(TimeStore, SavingAnEntryKeepsItsOwnerAndNeverDropsAnEnd) {
  // Start and end are equal: an entry with no length may be saved.
  TimeEntry e = finished("2026-11-09T07:00:00Z", "2026-11-09T07:00:00Z");
  e.owner = account("a");
  auto saved = save_entry(*db, e, now);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->created_at, now);

  TimeEntry edit = *saved;
  // The edit arrives with another owner, but for an entry that is stored and not removed the
  // stored owner stands, as does created_at.
  edit.owner = account("b");
  edit.description = std::string(2000, 'd');
  auto later = save_entry(*db, edit, at("2026-11-09T09:00:00Z"));
  ASSERT_TRUE(later);
  EXPECT_EQ(later->owner, account("a"));
  EXPECT_EQ(later->created_at, now);
  EXPECT_EQ(later->updated_at, at("2026-11-09T09:00:00Z"));

  // The lambdas capture nothing, so they convert to the plain function pointer. In the third row
  // the start is 07:00:00, so the end becomes 06:59:59.999999999.
  const struct {
    const char* name;
    void (*change)(TimeEntry&);
    const char* error;
  } refused[] = {
      {"no end on a finished entry", [](TimeEntry& x) { x.end.reset(); }, "only a running timer can be saved without an end"},
      {"a new entry without an end", [](TimeEntry& x) { x.id = Uuid::v4(), x.end.reset(); }, "only a running timer can be saved without an end"},
      {"one nanosecond backwards", [](TimeEntry& x) { x.end = Timestamp(x.start.seconds() - 1, 999999999); },
       "the entry ends before it starts"},
      {"2001 bytes", [](TimeEntry& x) { x.description = std::string(2001, 'd'); }, "description is longer than 2000 bytes"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    TimeEntry x = *later;
    c.change(x);
    auto got = save_entry(*db, x, now);
    EXPECT_EQ(got ? std::string("saved") : got.error().message(), c.error);
  }

  auto removed = remove_entry(*db, e.id, now);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->removed);
  // The entry stays behind as a tombstone, but a second removal is answered as if it had never
  // existed.
  EXPECT_EQ(remove_entry(*db, e.id, now).error().message(), "that time entry does not exist");
  // Saved over its tombstone, the entry starts anew with the sender as owner.
  TimeEntry revived = *later;
  revived.owner = account("c");
  auto back = save_entry(*db, revived, at("2026-11-10T00:00:00Z"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->owner, account("c"));
  // The copy came with the created_at of the first save, 2026-11-09T08:00:00Z. That value is
  // ignored and the time of this save is stored.
  EXPECT_EQ(back->created_at, at("2026-11-10T00:00:00Z"));
  EXPECT_FALSE(back->removed);
}

TEST_F(TimeStore, StartingATimerStopsOnlyTheSameAccountsTimers) {
  // start_timer returns the timers it stopped, followed by the new one, which is why the checks
  // below read a new timer with back().
  auto start = [&](std::optional<ClientIdentity> owner, Timestamp when) {
    return start_timer(*db, TimerStart{.description = "t", .project_id = std::nullopt, .tags = {}, .owner = owner, .links = {}}, when);
  };
  auto a = start(account("a"), now);
  auto b = start(account("b"), now);
  auto none = start(std::nullopt, now);
  ASSERT_TRUE(a && b && none);
  EXPECT_EQ(a->size(), 1u);
  const Timestamp later = at("2026-11-09T09:00:00Z");
  auto again = start(account("a"), later);
  ASSERT_TRUE(again);
  ASSERT_EQ(again->size(), 2u);
  EXPECT_EQ((*again)[0].id, a->back().id);
  EXPECT_EQ((*again)[0].end, later);
  EXPECT_FALSE((*again)[1].end);
  // No owner stops exactly the timers without an account.
  auto unowned = start(ClientIdentity{}, later);
  ASSERT_TRUE(unowned);
  // Three timers run at this point: the second of a, the one of b and the one without an owner.
  // Just the last is stopped, so an absent owner and an owner without an account are treated
  // alike.
  ASSERT_EQ(unowned->size(), 2u);
  EXPECT_EQ((*unowned)[0].id, none->back().id);

  EXPECT_EQ(stop_timer(*db, (*again)[0].id, later).error().message(), "that timer is not running");
  // A timer that starts ahead of now stops with no length.
  TimeEntry ahead = *store::get_entry(*db, (*again)[1].id).value();
  ahead.start = at("2026-11-09T12:00:00Z");
  ASSERT_TRUE(store::put_entry(*db, ahead));
  // later is 09:00 and the start is 12:00. Using the stop time as it stands would put the end
  // before the start, so the end is raised to the start.
  auto stopped = stop_timer(*db, ahead.id, later);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->end, ahead.start);
}

TEST_F(TimeStore, ProjectsConnectorsAndTheRange) {
  TimeProject p{.id = Uuid::v4(), .name = "  " + std::string(200, 'n') + " ", .color = "#2A78D6", .client = "   ",
                .archived = false, .removed = false, .created_at = {}, .updated_at = {}};
  auto saved = save_project(*db, p, now);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->name, std::string(200, 'n'));
  EXPECT_EQ(saved->color, "#2A78D6");
  EXPECT_FALSE(saved->client);
  // The second row is one digit short. The third has the right length of seven characters but no
  // hash sign, so a check of the length alone would let it through.
  for (const auto& [name, color, error] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"   ", "#2a78d6", "project name must not be empty"},
           {"x", "#2a78d", "project color must be #rrggbb"},
           {"x", "2a78d6a", "project color must be #rrggbb"}}) {
    TimeProject bad = p;
    bad.name = name, bad.color = color;
    EXPECT_EQ(save_project(*db, bad, now).error().message(), error);
  }
  ASSERT_TRUE(remove_project(*db, p.id, now));
  EXPECT_EQ(remove_project(*db, p.id, now).error().message(), "that time project does not exist");

  // The interval sits on its upper bound and the look-back on its lower one, so this save shows
  // that both bounds are allowed. The refused rows step just past them.
  TimeConnectorConfig c{.plugin_id = "p", .connector_id = "c", .enabled = true, .node_id = Uuid{}, .interval_minutes = 1440,
                        .lookback_days = 1, .account = std::nullopt, .updated_at = {}};
  EXPECT_TRUE(save_connector(*db, c, now));
  const struct {
    void (*change)(TimeConnectorConfig&);
    const char* error;
  } refused[] = {
      {[](TimeConnectorConfig& x) { x.interval_minutes = 1441; }, "the sync interval is at most 1440 minutes"},
      {[](TimeConnectorConfig& x) { x.lookback_days = 0; }, "look back 1 to 365 days"},
      {[](TimeConnectorConfig& x) { x.lookback_days = 366; }, "look back 1 to 365 days"},
      {[](TimeConnectorConfig& x) { x.plugin_id = "p-"; }, "invalid plugin or connector id"},
  };
  for (const auto& r : refused) {
    TimeConnectorConfig x = c;
    r.change(x);
    EXPECT_EQ(save_connector(*db, x, now).error().message(), r.error);
  }

  // Ending exactly at `from` or starting exactly at `to` is outside; a year-old timer is inside.
  const Timestamp from = at("2026-11-09T00:00:00Z"), to = at("2026-11-10T00:00:00Z");
  TimeEntry before = finished("2026-11-08T23:00:00Z", "2026-11-09T00:00:00Z");
  TimeEntry after = finished("2026-11-10T00:00:00Z", "2026-11-10T01:00:00Z");
  TimeEntry inside = finished("2026-11-09T10:00:00Z", "2026-11-09T11:00:00Z");
  TimeEntry old_timer = finished("2025-11-09T10:00:00Z", "2025-11-09T11:00:00Z");
  old_timer.end.reset();
  // put_entry skips the rules of save_entry, which would refuse old_timer as a new entry without
  // an end.
  for (auto* e : {&before, &after, &inside, &old_timer}) ASSERT_TRUE(store::put_entry(*db, *e));
  TimeSyncRecord outside{.entry_id = after.id, .target = "p/c", .status = TimeSyncStatus::Synced, .external_id = "x",
                         .hours_synced = std::nullopt, .message = std::nullopt, .entry_updated_at = {}, .updated_at = {}};
  TimeSyncRecord kept = outside;
  kept.entry_id = inside.id;
  ASSERT_TRUE(store::put_sync(*db, outside));
  ASSERT_TRUE(store::put_sync(*db, kept));
  auto data = list_time_data(*db, from, to);
  ASSERT_TRUE(data);
  ASSERT_EQ(data->entries.size(), 2u);
  // inside was stored before old_timer but is listed after it, so the list follows the start times
  // and not the order of insertion.
  EXPECT_EQ(data->entries[0].id, old_timer.id);
  EXPECT_EQ(data->entries[1].id, inside.id);
  ASSERT_EQ(data->syncs.size(), 1u);
  EXPECT_EQ(data->syncs[0].entry_id, inside.id);
  EXPECT_TRUE(data->projects.empty()) << "the removed project is not listed";
  EXPECT_EQ(list_time_data(*db, from, from).error().message(), "the range end must be after its start");
}

}  // namespace
}  // namespace wendro::daemon::time_tracking
