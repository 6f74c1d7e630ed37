// Factory file references and listing entries.

#include <fmt/format.h>

#include "tests/protocol/record_refusals.hpp"
#include "protocol/factory/files.hpp"

namespace wendro::recordtest {
namespace {

// Reads file references, whose type tag decides which other keys are needed, and the listing
// entries that wrap them. The written text is compared in full where key order or left-out keys
// matter.
TEST(FactoryFileRef, TagsAndFields) {
  // This type has no path, so the stray one is ignored and not written back.
  EXPECT_EQ(rec::to_json(read_ok<FactoryFileRef>(R"({"type":"factory_settings","path":"x"})")),
            R"({"type":"factory_settings"})");
  expect_cases<FactoryFileRef>({
      {R"({"type":"local_team"})", "missing field `path`"},
      {R"({"kind":"local_team","path":"x"})", "missing field `type`"},
      {fmt::format(R"({{"type":"project_overlay","project_id":"{}","file":"settings"}})", kId).c_str(),
       "unknown variant `settings`, expected `rules` or `risk`"},
      {R"({"type":"repo"})",
       "unknown variant `repo`, expected one of `factory_settings`, `project_overlay`, `project_repo`, "
       "`company_repo`, `local_team`"},
  });
}

TEST(FactoryFileEntry, DefaultsAndWrittenOrder) {
  // The path stands before the type here, yet the written form puts the tag first, so input order
  // has no effect.
  const std::string entry = fmt::format(
      R"({{"file":{{"path":"f","type":"project_repo","project_id":"{}"}},"kind":"org_rules","exists":true,)"
      R"("save":"pull_request"}})",
      kId);
  FactoryFileEntry e = read_ok<FactoryFileEntry>(entry);
  // A missing size reads as zero and is then written out.
  EXPECT_EQ(e.bytes, 0u);
  EXPECT_EQ(rec::to_json(e), fmt::format(R"({{"file":{{"type":"project_repo","project_id":"{}","path":"f"}},)"
                                         R"("kind":"org_rules","exists":true,"bytes":0,"save":"pull_request"}})",
                                         kId));
  EXPECT_EQ(refusal<FactoryFileEntry>(R"({"file":{"type":"factory_settings"},"kind":"other","exists":false})"),
            "missing field `save`");
  // save is missing here as well, but the bad kind is reported, since values are checked while
  // reading and absent keys afterwards.
  EXPECT_EQ(refusal<FactoryFileEntry>(R"({"file":{"type":"factory_settings"},"kind":"OrgRules"})"),
            "unknown variant `OrgRules`, expected one of `settings`, `rules`, `risk`, `roster`, `org_rules`, `role`, "
            "`instructions`, `agent`, `other`");
}

}  // namespace
}  // namespace wendro::recordtest
