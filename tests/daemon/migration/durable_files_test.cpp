// The migration's own files and artifacts: a durable write that never replaces other content,
// artifacts copied once and verified by length and digest, and the completeness checks of the
// rollback and staged sets.

#include <fstream>

#include <gtest/gtest.h>

#include "daemon/migration/durable_files.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::migration {
namespace {

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  // The unnamed stream closes at the end of the statement, so the bytes can be read back by the
  // next call.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}
std::size_t files_in(const fs::path& dir) {
  std::size_t n = 0;
  // Only direct entries are counted, and a folder counts as one whatever it holds.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

class DurableFiles : public ::testing::Test {
 protected:
  platform::testing::TempDir temp_;
  fs::path at(std::string rel) const { return temp_.path() / rel; }
};

TEST_F(DurableFiles, ADurableWriteIsIdempotentAndNeverReplacesOtherContent) {
  const fs::path p = at("backup/manifest.json");
  // The backup folder does not exist yet; the write has to create it.
  ASSERT_TRUE(write_durable_file(p, "[]"));
  ASSERT_TRUE(write_durable_file(p, "[]"));
  auto other = write_durable_file(p, "[1]");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().to_string(), "refusing to replace unrelated durable file " + p.string());
  EXPECT_EQ(read(p), "[]");
  // Two accepted writes and one refused write leave just the manifest, so no temporary file is
  // left beside it.
  EXPECT_EQ(files_in(p.parent_path()), 1u);
  // A folder where the file belongs reads as absent; the rename fails and no temporary stays.
  fs::create_directories(at("taken/completed.json/inside"));
  EXPECT_FALSE(write_durable_file(at("taken/completed.json"), "{}"));
  // The one entry is the completed.json folder itself.
  EXPECT_EQ(files_in(at("taken")), 1u);
}

TEST_F(DurableFiles, ArtifactsAreCopiedOnceAndVerifiedByLengthAndDigest) {
  write(at("former/zaphd"), "former daemon");
  const fs::path stored = at("backup/zaphd");
  // The last argument forbids replacing other content at the target; the call at the end of this
  // test passes true.
  auto record = copy_artifact(ArtifactRole::a0_daemon, at("former/zaphd"), stored, false);
  ASSERT_TRUE(record) << record.error().to_string();
  EXPECT_EQ(record->length, 13u);
  // write() sets no execute bit on the source, so the flag cannot come from the file's mode.
  EXPECT_TRUE(record->executable);
  EXPECT_TRUE(verify_artifact(*record));
  EXPECT_TRUE(copy_artifact(ArtifactRole::a0_daemon, at("former/zaphd"), stored, false));  // identical: kept
  write(at("former/other"), "something else");
  auto refused = copy_artifact(ArtifactRole::a0_daemon, at("former/other"), stored, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "refusing to overwrite unrelated artifact " + stored.string());
  struct Case {
    const char* what;
    std::optional<std::string> content;  // none: removed
    std::string error;
  };
  // "FORMER DAEMON" also has 13 bytes, so only the digest can tell it apart, while "former" has 6
  // and already differs in length. A missing file fails on reading, before there is anything to
  // compare, hence its own error prefix.
  for (const auto& c : std::vector<Case>{{"same length, other bytes", "FORMER DAEMON", "artifact verification failed for "},
                                         {"truncated", "former", "artifact verification failed for "},
                                         {"missing", std::nullopt, "reading artifact "}}) {
    // The cases damage the same stored file in turn, while the record stays the one taken from the
    // good copy.
    if (c.content) write(stored, *c.content);
    else fs::remove(stored);
    auto v = verify_artifact(*record);
    ASSERT_FALSE(v) << c.what;
    EXPECT_TRUE(v.error().to_string().starts_with(c.error + stored.string())) << c.what << ": " << v.error().to_string();
  }
  auto replaced = copy_artifact(ArtifactRole::a0_daemon, at("former/zaphd"), stored, true);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(read(stored), "former daemon");
}

TEST_F(DurableFiles, TheRollbackSetNamesTheFirstMissingRole) {
  write(at("backup/zaphd"), "d");
  // One real file backs every record in this test. The copies below change only the role, so their
  // length and digest still match and the outcome depends on which roles are present.
  auto daemon = build_artifact_record(ArtifactRole::a0_daemon, "x", at("backup/zaphd"), true);
  ASSERT_TRUE(daemon);
  // The service definition is missing too, but the command line client is reported first.
  auto missing_cli = verify_rollback_artifacts({*daemon});
  ASSERT_FALSE(missing_cli);
  EXPECT_EQ(missing_cli.error().to_string(), "rollback artifact A0Cli is missing");
  auto cli = *daemon;
  cli.role = ArtifactRole::a0_cli;
  auto missing_service = verify_rollback_artifacts({*daemon, cli});
  ASSERT_FALSE(missing_service);
  EXPECT_EQ(missing_service.error().to_string(), "rollback service definition is missing");
  auto service = *daemon;
  service.role = ArtifactRole::old_service;
  EXPECT_TRUE(verify_rollback_artifacts({*daemon, cli, service}));
  // A full rollback set does not pass as a staged set, which asks for the A1 roles instead.
  auto staged = verify_staged_artifacts({*daemon, cli, service});
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().to_string(), "staged artifact A1Daemon is missing");
}

}  // namespace
}  // namespace wendro::migration
