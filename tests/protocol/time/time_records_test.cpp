// Time tracking: entries, projects, links and sources, the connector and sync records, the
// connectors' replies and the Toggl import lists. Absent values are left out of the written
// form; only absence, never null, gives a field its default.

#include <limits>

#include <fmt/format.h>

#include "protocol/time/connector_reply.hpp"
#include "tests/protocol/record_refusals.hpp"

namespace wendro::recordtest {
namespace {

constexpr const char* kTime = "2024-01-02T03:04:05Z";

// Holds the keys that a TimeEntry needs, with room for extra ones; the end is absent, so by itself
// it describes a running timer.
std::string entry(std::string_view extra = {}) {
  return object_of(fmt::format(R"("id":"{0}","start":"{1}","created_at":"{1}","updated_at":"{1}")", kId, kTime), extra);
}

TEST(TimeEntry, RunningTimerAndWrittenForm) {
  TimeEntry e = read_ok<TimeEntry>(entry());
  EXPECT_TRUE(e.description.empty() && e.tags.empty() && e.links.empty() && !e.end && !e.owner && !e.source);
  // Empty tags and links are left out like absent values, but the empty description and the false
  // removed are still written.
  EXPECT_EQ(rec::to_json(e), fmt::format(R"({{"id":"{0}","description":"","start":"{1}","removed":false,)"
                                         R"("created_at":"{1}","updated_at":"{1}"}})",
                                         kId, kTime));
  // Null is accepted where a field is optional, but not where it has a default. An error inside a
  // list refuses the whole entry: the first link is valid, and the unknown kind of the second is
  // what gets reported.
  const Case cases[] = {
      {R"("end":null,"source":null,"owner":null)", ""},
      {R"("description":null)", "invalid type: null, expected a string"},
      {R"("tags":null)", "invalid type: null, expected a sequence"},
      {R"("removed":null)", "invalid type: null, expected a boolean"},
      {R"("links":{})", "invalid type: map, expected a sequence"},
      {R"("links":[{"kind":"connector","plugin_id":"p","connector_id":"c","id":"1"},{"kind":"github"}])",
       "unknown variant `github`, expected `azure_devops` or `connector`"},
      {R"("owner":{"user":"u"})", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal<TimeEntry>(entry(c.input)), c.refusal) << c.input;
  const std::string id = fmt::format("\"{}\"", kId);
  // The three positions after the id may be left out, so start at index 4 is the first one missed.
  EXPECT_EQ(refusal<TimeEntry>("[" + id + "]"), "invalid length 4, expected struct TimeEntry with 12 elements");
  // All eleven positions before updated_at are filled, which leaves only index 11 missing.
  EXPECT_EQ(refusal<TimeEntry>(fmt::format(R"([{0},"",null,[],"{1}",null,null,[],null,false,"{1}"])", id, kTime)),
            "invalid length 11, expected struct TimeEntry with 12 elements");
}

TEST(TimeLinkAndSource, Forms) {
  // A fragment without braces, shared by the input and the expected output.
  const std::string account = fmt::format(R"("account_id":"{}","org":"org1")", kId);
  // A null title reads as no title, so the key disappears on writing.
  EXPECT_EQ(rec::to_json(read_ok<TimeLink>(fmt::format(R"({{"kind":"azure_devops",{},"id":1234,"title":null}})", account))),
            fmt::format(R"({{"kind":"azure_devops",{},"id":1234}})", account));
  // The kind comes first, and the other values follow in the order in which the fields are
  // written.
  EXPECT_EQ(rec::to_json(read_ok<TimeLink>(R"(["connector","p","c","42","Fix login"])")),
            R"({"kind":"connector","plugin_id":"p","connector_id":"c","id":"42","title":"Fix login"})");
  // The c_str() pointers refer to temporary strings that last until the end of this statement, so
  // they may be used only during the call. Lengths leave out the kind: the account and org alone
  // make 2, and the extra "x" makes 5 where 4 are allowed. The two kinds differ in their id, a
  // number for azure_devops and a string for connector.
  expect_cases<TimeLink>({
      {fmt::format(R"({{"kind":"azure_devops",{},"id":"1234"}})", account).c_str(),
       "invalid type: string \"1234\", expected u64"},
      {fmt::format(R"({{"kind":"azure_devops",{},"id":-1}})", account).c_str(), "invalid value: integer `-1`, expected u64"},
      {fmt::format(R"(["azure_devops","{}","org1"])", kId).c_str(),
       "invalid length 2, expected struct variant TimeLink::AzureDevops with 4 elements"},
      {fmt::format(R"(["azure_devops","{}","org1",1234,"t","x"])", kId).c_str(),
       "invalid length 5, expected 4 elements in sequence"},
      {R"({"kind":"connector","plugin_id":"p","connector_id":"c","id":42})", "invalid type: integer `42`, expected a string"},
      {R"({"kind":"connector","plugin_id":"p","id":"42"})", "missing field `connector_id`"},
  });
  // Kind 0 is the index of toggl, so the object with a number and the array with a name give the
  // same source.
  EXPECT_EQ(read_ok<TimeSource>(R"({"kind":0,"id":5})"), read_ok<TimeSource>(R"(["toggl",5])"));
  // There is only one kind of source, so index 1 is already out of range.
  expect_cases<TimeSource>({
      {R"({"kind":"toggl"})", "missing field `id`"},
      {R"({"kind":"manual","id":1})", "unknown variant `manual`, expected `toggl`"},
      {R"({"kind":1,"id":5})", "invalid value: integer `1`, expected variant index 0 <= i < 1"},
  });
}

TEST(TimeProjectAndTask, Fields) {
  // Left open, and without the color, so that the first check can close it as it is and the others
  // can add to it.
  const std::string project = fmt::format(R"({{"id":"{0}","name":"n","created_at":"{1}","updated_at":"{1}")", kId, kTime);
  // The color has no default, while client, archived and removed may all be left out.
  EXPECT_EQ(refusal<TimeProject>(project + "}"), "missing field `color`");
  TimeProject p = read_ok<TimeProject>(project + R"(,"color":"#4f46e5","client":null})");
  EXPECT_FALSE(p.client || p.archived || p.removed);
  EXPECT_EQ(rec::to_json(p).find("client"), std::string::npos);
  EXPECT_EQ(refusal<TimeProject>(project + R"(,"color":"c","archived":null})"), "invalid type: null, expected a boolean");
  // The url comes after the two required positions and may be left out.
  EXPECT_FALSE(read_ok<TimeTask>(R"(["T-1","Fix"])").url);
  expect_cases<TimeTask>({
      {R"(["T-1"])", "invalid length 1, expected struct TimeTask with 4 elements"},
      {R"({"id":7,"title":"t"})", "invalid type: integer `7`, expected a string"},
  });
}

TEST(TimeConnectorRecords, Fields) {
  TimeConnectorConfig c = read_ok<TimeConnectorConfig>(
      fmt::format(R"({{"plugin_id":"p","connector_id":"c","enabled":true,"node_id":"{}","updated_at":"{}"}})", kId, kTime));
  // These two keys are absent from the input: the interval defaults to 0 and the lookback to 30
  // days.
  EXPECT_EQ(c.interval_minutes, 0u);
  EXPECT_EQ(c.lookback_days, 30u);
  // Four elements are given, and indexes 4 to 6 have defaults, so updated_at at index 7 is the
  // first one missed.
  EXPECT_EQ(refusal<TimeConnectorConfig>(fmt::format(R"(["p","c",true,"{}"])", kId)),
            "invalid length 7, expected struct TimeConnectorConfig with 8 elements");
  EXPECT_EQ(refusal<TimeConnectorConfig>(fmt::format(
                R"({{"plugin_id":"p","connector_id":"c","enabled":true,"node_id":"{}","lookback_days":-1,"updated_at":"{}"}})",
                kId, kTime)),
            "invalid value: integer `-1`, expected u32");
  TimeConnectorInfo info = read_ok<TimeConnectorInfo>(R"(["p","c","Tracker",true,false])");
  EXPECT_EQ(rec::to_json(info), R"({"plugin_id":"p","connector_id":"c","name":"Tracker","search":true,"pull":false})");
  // Although pull is a plain flag, it has no default: leaving it out is an error and does not mean
  // false.
  EXPECT_EQ(refusal<TimeConnectorInfo>(R"({"plugin_id":"p","connector_id":"c","name":"n","search":true})"),
            "missing field `pull`");

  // Ends in a comma, so each use must add a status and close the object.
  const std::string sync = fmt::format(R"({{"entry_id":"{0}","target":"p/c","entry_updated_at":"{1}","updated_at":"{1}",)",
                                       kId, kTime);
  // A status may also be an object with its name as the key, but the value must then be null; the
  // true in the cases below is refused.
  TimeSyncRecord r = read_ok<TimeSyncRecord>(sync + R"("status":{"failed":null},"hours_synced":2})");
  EXPECT_EQ(r.status, TimeSyncStatus::Failed);
  // Hours are a floating-point value, so the whole number 2 is written as 2.0.
  EXPECT_NE(rec::to_json(r).find(R"("hours_synced":2.0)"), std::string::npos);
  // JSON has no number for infinity, so it is written as null.
  r.hours_synced = std::numeric_limits<double>::infinity();
  EXPECT_NE(rec::to_json(r).find(R"("hours_synced":null)"), std::string::npos);
  expect_cases<TimeSyncRecord>({
      {(sync + R"("status":"Synced"})").c_str(), "unknown variant `Synced`, expected one of `synced`, `failed`, `skipped`"},
      {(sync + R"("status":{"failed":true}})").c_str(), "invalid type: boolean `true`, expected unit"},
  });
  // The first position already has no default, so an empty array fails at index 0.
  EXPECT_EQ(refusal<TimeSyncSummary>("[]"), "invalid length 0, expected struct TimeSyncSummary with 4 elements");
  // Three elements are given, and the position at index 3 may be left out, so the last one, at
  // index 4, is what is missed.
  EXPECT_EQ(refusal<TimeSyncLogRow>(fmt::format(R"(["{}","p/c","warn"])", kTime)),
            "invalid length 4, expected struct TimeSyncLogRow with 5 elements");
  EXPECT_EQ(refusal<TimeSyncLogLevel>(R"("warning")"), "unknown variant `warning`, expected one of `info`, `warn`, `error`");
}

TEST(ConnectorReplies, Fields) {
  const std::string times = fmt::format(R"("start":"{0}","updated_at":"{0}")", kTime);
  // Unknown keys such as extra are ignored, and a null end reads the same as an absent one.
  PulledEntry e = read_ok<PulledEntry>(fmt::format(R"({{"external_id":"x",{},"end":null,"extra":1}})", times));
  EXPECT_TRUE(e.description.empty() && e.tags.empty() && !e.project && !e.removed && !e.source && !e.end);
  EXPECT_EQ(refusal<PulledEntry>(fmt::format(R"({{"external_id":"x",{},"description":null}})", times)),
            "invalid type: null, expected a string");
  // Of the nine positions only updated_at, the last, is both missing and required, so the reported
  // length is 8.
  EXPECT_EQ(refusal<PulledEntry>(fmt::format(R"(["x",null,"","{}"])", kTime)),
            "invalid length 8, expected struct PulledEntry with 9 elements");
  // One bad entry refuses the whole reply, and the message does not say which entry it was; here
  // the first is complete and the second lacks its id.
  EXPECT_EQ(refusal<PullReply>(fmt::format(R"({{"entries":[{{"external_id":"x",{}}},{{"start":"{}"}}]}})", times, kTime)),
            "missing field `external_id`");
  // Whole-number hours are accepted and become a floating-point value.
  EXPECT_EQ(read_ok<ConnectorResult>(fmt::format(R"({{"entry_id":"{}","status":"synced","hours":2}})", kId)).hours, 2.0);
  // A status must be a name or an object, and null counts as neither.
  EXPECT_EQ(refusal<ConnectorResult>(fmt::format(R"({{"entry_id":"{}","status":null}})", kId)),
            "invalid type: null, expected string or map");
  EXPECT_EQ(refusal<SearchReply>(R"({"tasks":[{"id":1,"title":"t"}]})"), "invalid type: integer `1`, expected a string");
  // An empty reply is refused, since results has no default; it is not read as an empty list.
  EXPECT_EQ(refusal<SyncReply>("{}"), "missing field `results`");
}

TEST(Toggl, ImportLists) {
  TogglEntry e = read_ok<TogglEntry>(R"({"id":1,"start":"2026-01-05T09:30:00+02:00","tags":[],"at":"x"})");
  // The offset is applied on reading: 09:30 at +02:00 is the same moment as 07:30 UTC.
  EXPECT_EQ(e.start, read_ok<Timestamp>(R"("2026-01-05T07:30:00Z")"));
  // An empty tag list is kept apart from null tags, which the next check reads as no value.
  EXPECT_TRUE(e.tags && e.tags->empty());
  EXPECT_FALSE(read_ok<TogglEntry>(R"({"id":1,"start":"2026-01-05T09:30:00Z","tags":null,"stop":null})").tags);
  // In the array form start is at index 3 behind two positions that may be left out, so [1] is
  // reported as length 3, while four elements are enough and take null in the middle. Times must
  // be strings; a Unix time in seconds is refused.
  expect_cases<TogglEntry>({
      {R"({"id":-1,"start":"2026-01-05T09:30:00Z"})", "invalid value: integer `-1`, expected u64"},
      {R"({"id":1,"start":1700000000})", "invalid type: integer `1700000000`, expected an RFC 3339 formatted date and time string"},
      {R"({"id":1,"id":2,"start":"2026-01-05T09:30:00Z"})", "duplicate field `id`"},
      {R"([1])", "invalid length 3, expected struct TogglEntry with 6 elements"},
      {R"([1,null,null,"2026-01-05T09:30:00Z"])", ""},
  });
  // The name at index 1 is required, and the third position may be left out.
  expect_cases<TogglProject>({
      {R"({"id":1})", "missing field `name`"},
      {R"([1])", "invalid length 1, expected struct TogglProject with 3 elements"},
      {R"([1,"n"])", ""},
  });
  // The list must be an array at the top level; an empty object is not taken for an empty list.
  auto list = rec::read<std::vector<TogglEntry>>(*json::parse(R"({})"));
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), "invalid type: map, expected a sequence");
}

TEST(TimeRecords, RoundTrip) {
  // Each type listed here is read and rewritten for the cases in the text file, so a new time
  // record needs its own line to be covered.
  expect_round_trips({
                         {"TimeEntry", rewrite<TimeEntry>},
                         {"TimeProject", rewrite<TimeProject>},
                         {"TimeTask", rewrite<TimeTask>},
                         {"TimeSyncRecord", rewrite<TimeSyncRecord>},
                         {"TimeConnectorConfig", rewrite<TimeConnectorConfig>},
                         {"TimeConnectorInfo", rewrite<TimeConnectorInfo>},
                         {"TimeSyncSummary", rewrite<TimeSyncSummary>},
                         {"TimeSyncLogRow", rewrite<TimeSyncLogRow>},
                         {"PullReply", rewrite<PullReply>},
                         {"SyncReply", rewrite<SyncReply>},
                         {"SearchReply", rewrite<SearchReply>},
                         {"TogglEntry", rewrite<TogglEntry>},
                         {"TogglProject", rewrite<TogglProject>},
                     }, "protocol/time/round_trip.txt");
}

}  // namespace
}  // namespace wendro::recordtest
