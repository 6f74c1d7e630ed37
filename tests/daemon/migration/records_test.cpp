/*
 * Fixes the JSON form of the migration journal, both written and read. A sample journal goes out
 * as a JSON value and as indented text and must come back equal; the other tests edit that output,
 * or feed in short hand-written records, and compare exact error messages. The two ways in differ
 * on purpose in one respect: reading text refuses a repeated key, while a value parsed beforehand
 * has already lost the duplicate.
 */
#include "daemon/migration/journal/records.hpp"

#include <gtest/gtest.h>

#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::migration {
namespace {

// Fills nested, optional and list fields so that the round trip has something to lose.
// target_version, expected_node_name and last_error stay unset, and the test for null values
// depends on that; setting them here would break it.
MigrationJournal sample() {
  MigrationJournal j;
  j.migration_id = "0b0c1e57-3f2a-4d9e-9a61-6f1c2b3d4e5f";
  j.created_by_version = "1.15.71";
  j.phase = MigrationPhase::staged;
  j.paths.old.config_path = "/h/.config/zaph/config.toml";
  j.paths.current.config_path = "/h/.config/wendro/config.toml";
  j.paths.old.service_name = "zaphd";
  j.paths.current.service_name = "wendrod";
  j.paths.current.service_definition = "/etc/systemd/system/wendrod.service";
  j.paths.journal_dir = "/h/m";
  j.artifacts.push_back({ArtifactRole::a0_cli, "/b/zaph", "/h/m/b/zaph", std::string(64, 'a'), 12, true});
  MoveRecord m;
  m.label = "data";
  m.source = "/h/.local/share/zaph";
  m.destination = "/h/.local/share/wendro";
  m.initially_present = true;
  m.manifest_sha256 = std::string(64, 'b');
  m.merged_children = {{"notes", std::string(64, 'c')}};
  j.moves = {m};
  // One action has every field set and the other relies on its defaults, so both kinds pass
  // through the round trip.
  j.actions = {ActionRecord{{ActionType::move_state, 0}, ActionState::started, 2, "boom"},
               ActionRecord{{ActionType::probe_new_daemon}}};
  j.helper = HelperReceipt{"systemd-run:wendro-layout-migration.service", std::nullopt, "2026-01-01T12:00:00+00:00"};
  return j;
}

json::Value parsed(std::string_view text) { return json::parse(text).value(); }

TEST(MigrationRecords, EveryFieldSurvivesBothWrittenForms) {
  const auto j = sample();
  auto value = to_json(j).value();
  EXPECT_EQ(journal_from_json(value).value(), j);
  auto text = to_pretty_text(j).value();
  EXPECT_EQ(journal_from_text(text).value(), j);
  // Declaration order in the indented form; the journal's canonical form sorts.
  EXPECT_LT(text.find("\"migration_id\""), text.find("\"created_by_version\""));
  EXPECT_LT(text.find("\"phase\""), text.find("\"paths\""));
}

TEST(MigrationRecords, AbsentValuesAreNullAndAnEmptyMergeListIsLeftOut) {
  auto j = sample();
  j.helper.reset();
  j.moves[0].merged_children.clear();
  auto value = to_json(j).value();
  for (const char* key : {"target_version", "expected_node_name", "helper", "last_error"}) {
    // find gives a null pointer for a key that is not there, so this assertion separates a key
    // written as null from one left out.
    ASSERT_NE(value.find(key), nullptr) << key;
    EXPECT_TRUE(value.find(key)->is_null()) << key;
  }
  EXPECT_EQ(value.find("moves")->as_array()[0].find("merged_children"), nullptr);
  // Reading a journal without the optional keys gives them absent.
  auto& members = value.as_object();
  // members refers into value, so this edits the document itself; the four keys that were null a
  // moment ago are now gone altogether.
  std::erase_if(members, [](const json::Member& m) {
    return m.key == "helper" || m.key == "last_error" || m.key == "target_version" || m.key == "expected_node_name";
  });
  auto back = journal_from_json(value).value();
  EXPECT_FALSE(back.helper || back.last_error || back.target_version || back.expected_node_name);
}

TEST(MigrationRecords, TheCanonicalActionRecord) {
  // A default record is pending with 0 attempts and no error. Keys are sorted at both levels,
  // which puts "index" before "type".
  auto value = to_json(ActionRecord{{ActionType::move_state, 0}});
  EXPECT_EQ(json::to_canonical(value),
            R"({"attempts":0,"kind":{"index":0,"type":"move_state"},"last_error":null,"state":"pending"})");
}

TEST(MigrationRecords, ReadingRefusals) {
  struct Case {
    const char* text;
    const char* error;  // empty: reads
  } cases[] = {
      {R"({"kind":{"type":"move_state"},"state":"pending","attempts":0})", "missing field `index`"},
      {R"({"kind":{"type":"probe_new_daemon","index":3},"state":"pending","attempts":0})", ""},
      {R"({"kind":{"type":"probe_new_daemon"},"state":{"started":null},"attempts":1,"extra":true})", ""},
      {R"({"kind":{"type":"probe_new_daemon"},"state":"Started","attempts":0})",
       "unknown variant `Started`, expected one of `pending`, `started`, `completed`, `rolled_back`"},
      {R"({"kind":{"type":"probe_new_daemon"},"state":"pending"})", "missing field `attempts`"},
      {R"({"kind":{"type":"probe_new_daemon"},"state":"pending","attempts":4294967296})",
       "invalid type: integer `4294967296`, expected u32"},
      {R"([{"type":"stop_old_service"},"pending"])", "invalid length 2, expected struct ActionRecord with 4 elements"},
      {R"([{"type":"stop_old_service"},"pending",0,null])", ""},
      {R"("pending")", "invalid type: string \"pending\", expected struct ActionRecord"},
  };
  for (const auto& c : cases) {
    auto read = action_from_json(parsed(c.text));
    // The streamed message is evaluated only when the expectation fails, so error() is not called
    // on a successful read.
    if (*c.error == '\0') EXPECT_TRUE(read) << c.text << ": " << read.error().to_string();
    else EXPECT_EQ(read ? std::string("(read)") : read.error().to_string(), c.error) << c.text;
  }
}

TEST(MigrationRecords, APhaseIsSpelledInLowerCaseAndTextKeysOnce) {
  auto text = to_pretty_text(sample()).value();
  auto capitalised = text;
  // 8 is the length of "staged" with its two quotes; searching with the quotes keeps the match to
  // the whole string value.
  capitalised.replace(capitalised.find("\"staged\""), 8, "\"Staged\"");
  auto read = journal_from_text(capitalised);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().to_string().starts_with("unknown variant `Staged`")) << read.error().to_string();

  auto twice = text;
  // The extra key goes in front of the real one, so the text holds "0.1" first and "1.15.71"
  // second. Keeping the last of the two therefore yields 1.15.71.
  twice.insert(twice.find("\"created_by_version\""), "\"created_by_version\": \"0.1\",\n  ");
  EXPECT_EQ(journal_from_text(twice).error().to_string(), "duplicate field `created_by_version`");
  // A generic document (a journal file) keeps the last of two keys instead.
  auto generic = journal_from_json(parsed(twice));
  ASSERT_TRUE(generic) << generic.error().to_string();
  EXPECT_EQ(generic->created_by_version, "1.15.71");
}

TEST(MigrationRecords, APathThatIsNotUtf8CannotBeWritten) {
  auto j = sample();
  // The byte 0xff cannot occur in UTF-8. Writing fails as a whole instead of storing an altered
  // path that would no longer name the same file.
  j.moves[0].source = std::string("/h/\xff");
  EXPECT_EQ(to_json(j).error().to_string(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace wendro::migration
