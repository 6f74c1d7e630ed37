// Knowledge entries, the AI set-up report, back-up settings and the knowledge back-up
// document: defaults apply to absent keys only, absent optional values are written as null,
// and the back-up document's indented form.

#include "protocol/knowledge/ai_setup.hpp"
#include "protocol/knowledge/knowledge_entry.hpp"
#include "protocol/knowledge/knowledge_snapshot.hpp"
#include "protocol/rec/toml/toml_mode.hpp"
#include "tests/protocol/record_refusals.hpp"

namespace wendro::recordtest {
namespace {

// Each row ties a name to the `rewrite` function for that type. The table is kept by hand, so a
// record type without a row gets no round trip from this test.
TEST(KnowledgeRecords, EveryRecordWritesBackWhatItRead) {
  expect_round_trips(
      {
          {"KnowledgeEntry", rewrite<KnowledgeEntry>},
          {"AiSetupCheck", rewrite<AiSetupCheck>},
          {"BackupSettings", rewrite<BackupSettings>},
          {"AiSetupStatus", rewrite<AiSetupStatus>},
          {"BackupVersion", rewrite<BackupVersion>},
          {"SnapshotNote", rewrite<SnapshotNote>},
          {"KnowledgeSnapshot", rewrite<KnowledgeSnapshot>},
      },
      "protocol/knowledge/round_trip.txt");
}

// A fragment without braces or a leading comma, to be spliced in as the last keys of an object. It
// is a plain pointer, so one side of each `+` has to be a std::string already.
constexpr const char* kTimes = R"("created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z")";

TEST(KnowledgeEntry, AbsentOptionalsAreNullAndDefaultsTakeNoNull) {
  // Also lacks its braces, which lets a row append a further key. Appending one that is already
  // there makes it a duplicate, and this is noticed before the second value is looked at:
  // `"kind":"Lesson"` gives "duplicate field", not "unknown variant".
  const std::string core = std::string(R"("id":"$1","kind":"lesson","status":"proposed","name":"n","body":"b",)") + kTimes;
  // Keys come out in the record's own order, not the input's: `repo` is written between `status`
  // and `name` although the input never mentions it.
  expect_writes<KnowledgeEntry>({
      {"{" + core + "}", R"({"id":"$1","kind":"lesson","status":"proposed","repo":null,"name":"n","body":"b",)"
                         R"("source":null,"applies_to":{},"deleted":false,)" +
                             std::string(kTimes) + "}"},
  });
  // `applies_to` is written as `{}` when absent, yet null is refused for it. The string "true" is
  // not converted to a boolean.
  expect_reads<KnowledgeEntry>({
      {std::string(R"({"id":"$1","kind":"lesson","name":"n","body":"b",)") + kTimes + "}", "missing field `status`"},
      {"{" + core + R"(,"kind":"Lesson"})", "duplicate field `kind`"},
      {std::string(R"({"id":"$1","kind":"note","status":"proposed","name":"n","body":"b",)") + kTimes + "}",
       "unknown variant `note`, expected `lesson` or `memory`"},
      {"{" + core + R"(,"deleted":"true"})", "invalid type: string \"true\", expected a boolean"},
      {"{" + core + R"(,"applies_to":null})", "invalid type: null, expected struct AgentApplicability"},
      {"{" + core + R"(,"status":"rejected"})", "duplicate field `status`"},
  });
}

TEST(AiSetup, BackupSettingsDefaultsChecksAndStatus) {
  // Reading applies no limits of its own to `keep_versions`: 0 and 5000 come back unchanged, and
  // 30 appears only where the key is absent.
  expect_writes<BackupSettings>({
      {R"({})", R"({"target":"cloud","git_dir":null,"git_remote":null,"s3_prefix":null,"keep_versions":30})"},
      {R"({"target":"off","keep_versions":0})",
       R"({"target":"off","git_dir":null,"git_remote":null,"s3_prefix":null,"keep_versions":0})"},
      {R"({"keep_versions":5000})",
       R"({"target":"cloud","git_dir":null,"git_remote":null,"s3_prefix":null,"keep_versions":5000})"},
  });
  // The bounds come from the u32 type alone. -1 and 4294967296, which is 2^32, lie just outside
  // its two ends.
  expect_reads<BackupSettings>({
      {R"({"keep_versions":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"keep_versions":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"keep_versions":null})", "invalid type: null, expected u32"},
      {R"({"target":"ftp"})", "unknown variant `ftp`, expected one of `cloud`, `git`, `s3`, `off`"},
  });
  // In the configuration file the absent texts are left out, since TOML has no null.
  auto toml = rec::write_toml(read_ok<BackupSettings>(R"({"target":"git","git_dir":"/b"})"));
  // Must pass before the result is dereferenced. The expected text shows that a default such as
  // `keep_versions` is still written; just the texts without a value disappear.
  ASSERT_TRUE(toml);
  EXPECT_EQ(*toml, "target = \"git\"\ngit_dir = \"/b\"\nkeep_versions = 30\n");

  // An empty error text means that the read has to succeed, as for `not_applicable`.
  expect_reads<AiSetupCheck>({
      {R"({"key":"k","label":"l","state":"not_applicable"})", ""},
      {R"({"key":"k","label":"l","state":"skipped"})",
       "unknown variant `skipped`, expected one of `ok`, `missing`, `not_applicable`, `disabled`, `error`"},
  });
  // Array form with the last value left out: three elements fill `key`, `label` and `state`, and
  // `detail` becomes null.
  expect_writes<AiSetupCheck>({{R"(["k","l","ok"])", R"({"key":"k","label":"l","state":"ok","detail":null})"}});

  // Leaves out the braces and `checks`, so the same text serves the complete case and the refusal
  // for the absent key. Its empty `backup` object is filled with the defaults of `BackupSettings`,
  // and it is written after `checks` although it is read before it.
  const std::string status =
      R"("node_name":"n","user":"u","enabled":true,"agent_sync":"two_way","cli_auto_update":false,"backup":{})";
  expect_writes<AiSetupStatus>({
      {"{" + status + R"(,"checks":[]})",
       R"({"node_id":null,"node_name":"n","user":"u","enabled":true,"agent_sync":"two_way","cli_auto_update":false,)"
       R"("checks":[],"backup":{"target":"cloud","git_dir":null,"git_remote":null,"s3_prefix":null,)"
       R"("keep_versions":30},"last_backup_at":null,"last_backup_error":null})"},
  });
  // The second row lacks `checks` as well, but the bad `agent_sync` value is met first; absent
  // keys are reported only once the whole object has been read.
  expect_reads<AiSetupStatus>({
      {"{" + status + "}", "missing field `checks`"},
      {R"({"node_name":"n","user":"u","enabled":true,"agent_sync":"two-way"})",
       "unknown variant `two-way`, expected one of `two_way`, `receive_only`, `manual`"},
  });
  // The debug text uses the C++ enumerator name, while the JSON form of the same value is
  // `receive_only`.
  EXPECT_EQ(rec::debug(AgentSyncMode::ReceiveOnly), "ReceiveOnly");
}

TEST(KnowledgeSnapshot, ReadWholeOrNotAtAll) {
  // `version` and `created_at` are enough for a valid document. Absent lists turn into empty ones,
  // whereas absent `agent_vars` stays null, so "not included" can be told from an object that is
  // present.
  expect_writes<KnowledgeSnapshot>({
      {R"({"version":1,"created_at":"2024-01-02T03:04:05Z"})",
       R"({"version":1,"created_at":"2024-01-02T03:04:05Z","agent_docs":[],"agent_assets":[],"agent_vars":null,)"
       R"("knowledge":[],"notes":[]})"},
  });
  // A fault deep inside refuses the whole document: one knowledge entry without `status` is
  // enough, and its message comes through unchanged. `agent_vars` may be absent, but once given as
  // an object it needs its `updated_at`.
  expect_reads<KnowledgeSnapshot>({
      {R"({"created_at":"2024-01-02T03:04:05Z"})", "missing field `version`"},
      {R"({"version":1})", "missing field `created_at`"},
      {R"({"version":4294967296,"created_at":"2024-01-02T03:04:05Z"})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"version":1,"created_at":"2024-01-02T03:04:05Z","knowledge":null})",
       "invalid type: null, expected a sequence"},
      {std::string(R"({"version":1,"created_at":"2024-01-02T03:04:05Z","knowledge":[)") +
           R"({"id":"$1","kind":"lesson","name":"n","body":"b",)" + kTimes + "}]}",
       "missing field `status`"},
      {R"({"version":1,"created_at":"2024-01-02T03:04:05Z","agent_vars":{}})", "missing field `updated_at`"},
  });
  // An absent `vault_id` becomes an empty string, not null, unlike the optional texts of the other
  // records; `content` has no default.
  expect_writes<SnapshotNote>({{R"({"path":"p","content":"c"})", R"({"vault_id":"","path":"p","content":"c"})"}});
  expect_reads<SnapshotNote>({{R"({"vault_id":"v","path":"p"})", "missing field `content`"}});
  // A size of 0 is valid. Negative and fractional sizes are refused, with a different message for
  // each: a wrong value for -1, a wrong type for 1.5.
  expect_reads<BackupVersion>({
      {R"({"id":"a","created_at":"2024-01-02T03:04:05Z","size":0})", ""},
      {R"({"id":"a","created_at":"2024-01-02T03:04:05Z","size":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"id":"a","created_at":"2024-01-02T03:04:05Z","size":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
  });

  const std::string pretty =
      rec::to_pretty(read_ok<KnowledgeSnapshot>(R"({"version":1,"created_at":"2024-01-02T03:04:05Z"})"));
  // The text is compared byte for byte: two spaces of indent, a space after each colon, empty
  // lists kept on one line, and no newline at the end.
  EXPECT_EQ(pretty,
            "{\n  \"version\": 1,\n  \"created_at\": \"2024-01-02T03:04:05Z\",\n  \"agent_docs\": [],\n"
            "  \"agent_assets\": [],\n  \"agent_vars\": null,\n  \"knowledge\": [],\n  \"notes\": []\n}");
}

}  // namespace
}  // namespace wendro::recordtest
