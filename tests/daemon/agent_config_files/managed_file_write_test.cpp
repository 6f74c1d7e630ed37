// The shared protection of managed files: how a target stands against what was last written
// there, what each state allows with and without overwrite, and a binary write (decoded before
// it is written, recorded by the hash of its base64 text, refused whole when it does not decode).

#include <gtest/gtest.h>

#include <fstream>

#include "daemon/agent_config_files/managed_file_write.hpp"
#include "daemon/db/agents/config_tables.hpp"
#include "protocol/agent_config/coding_tools.hpp"
#include "tests/util/platform/temp_dir.hpp"
#include "util/crypto/hash.hpp"

namespace wendro::daemon::agent_config_files {
namespace {

namespace fs = std::filesystem;
using S = ManagedFileState;

std::string sha(std::string_view text) { return crypto::sha256_hex(crypto::as_bytes(text)); }

TEST(ManagedFiles, HowATargetStandsAndWhatMayBeWritten) {
  struct Case {
    const char* what;
    std::optional<std::string> existing, recorded;
    bool identical_flag;
    S state;
    bool writes_without_overwrite;
  };
  const std::string next = "new\n", old = "old\n";
  const Case cases[] = {
      {"no file", std::nullopt, std::nullopt, true, S::Absent, true},
      {"already the new content, whatever the record", next, sha("other"), true, S::Identical, false},
      {"already the new content, flag unset", next, std::nullopt, false, S::Unchanged, true},
      {"what this system last wrote", old, sha(old), true, S::Unchanged, true},
      {"edited since", "edited\n", sha(old), true, S::Edited, false},
      {"never recorded", old, std::nullopt, true, S::Foreign, false},
  };
  for (const auto& c : cases) {
    const auto state = classify_managed_file(next, c.existing, c.identical_flag, c.recorded);
    EXPECT_EQ(state, c.state) << c.what;
    auto plain = managed_write_decision(state, false);
    EXPECT_EQ(plain && *plain == ManagedWrite::Write, c.writes_without_overwrite) << c.what;
    auto forced = managed_write_decision(state, true);
    ASSERT_TRUE(forced) << c.what;
    EXPECT_EQ(*forced, state == S::Identical ? ManagedWrite::Skip : ManagedWrite::Write) << c.what;
  }
  EXPECT_EQ(managed_write_decision(S::Edited, false).error(), "edited on the node since Wendro wrote it; overwrite to replace");
  EXPECT_EQ(managed_write_decision(S::Foreign, false).error(), "differs and was not written by Wendro; overwrite to replace");
}

TEST(ManagedFiles, ABinaryWriteIsDecodedAndRecordedByItsText) {
  ::wendro::platform::testing::TempDir temp;
  auto db = db::open_database(temp.path() / "data.sqlite3");
  ASSERT_TRUE(db) << db.error().to_string();
  const ManagedWriter writer{.user = "ann", .options = {}};
  const ManagedTarget target{.root = temp.path(), .path = temp.path() / "skills" / "icon.bin"};

  auto refused = write_recorded_file(**db, writer, "user", target, "not base64!", false, true);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("invalid binary content: ")) << refused.error();
  EXPECT_FALSE(fs::exists(target.path));

  const std::vector<std::uint8_t> bytes{0x00, 0xff, 0x10, 0x7f};
  const std::string text = encode_asset_file(bytes);
  ASSERT_TRUE(write_recorded_file(**db, writer, "user", target, text, true, true));
  std::ifstream in(target.path, std::ios::binary);
  const std::string on_disk{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(on_disk, std::string("\x00\xff\x10\x7f", 4));
  EXPECT_TRUE((fs::status(target.path).permissions() & fs::perms::owner_exec) != fs::perms::none);
  EXPECT_EQ(db::load_applied_hash(**db, "user", "ann", target.path.string()).value(), sha(text));
}

}  // namespace
}  // namespace wendro::daemon::agent_config_files
