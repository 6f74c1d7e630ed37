// Attachments: dropped names cleaned and split so no path climbs out, free names chosen, folders
// that are not folders (or are links) refused, and a failed write releasing its staged upload.

#include <fstream>

#include <gtest/gtest.h>

#include "daemon/session_files/attachments.hpp"
#include "daemon/session_files/upload_ids.hpp"
#include "tests/daemon/session_files/file_fixtures.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/client_message/sessions.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::daemon::session_files {
namespace {

namespace fs = std::filesystem;

using testing::read;

TEST(AttachmentNames, AreCleanedAndSplit) {
  struct Name {
    std::string raw, cleaned;
  };
  for (const auto& c : std::vector<Name>{{"../../evil.txt", ".._evil.txt"},
                                         {"...", "attachment"},
                                         {"", "attachment"},
                                         {"r\xc3\xa9sum\xc3\xa9.pdf", "r_sum_.pdf"},
                                         {".hidden", "hidden"},
                                         {"***", "attachment"},
                                         {"spec v2.md", "spec_v2.md"}})
    EXPECT_EQ(sanitize_attachment_name(c.raw), c.cleaned) << c.raw;

  struct Split {
    std::string filename;
    AttachmentPath expected;
  };
  for (const auto& c : std::vector<Split>{{"docs/spec v2.md", {{"docs"}, "spec_v2.md"}},
                                          {"../../etc/passwd", {{"etc"}, "passwd"}},
                                          {R"(a\.\b//c.png)", {{"a", "b"}, "c.png"}},
                                          {"", {{}, "attachment"}},
                                          {"docs/", {{}, "docs"}}})
    EXPECT_EQ(split_attachment_path(c.filename), c.expected) << c.filename;
  std::string deep;
  for (int i = 0; i < 31; ++i) deep += "d/";
  EXPECT_TRUE(split_attachment_path(deep + "f")) << "32 parts";
  auto refused = split_attachment_path(deep + "d/f");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "the dropped file sits more than 32 folders deep");
}

class Attachments : public ::testing::Test {
 protected:
  Result<std::string> save(const std::string& filename, std::string_view bytes) {
    return save_attachment(data_, "owner", *split_attachment_path(filename), bytes);
  }
  platform::testing::TempDir temp_;
  fs::path data_ = temp_.path() / "data";
};

TEST_F(Attachments, ATakenNameGetsTheNextNumber) {
  struct Case {
    std::string filename, stored;
  };
  const Case cases[] = {
      {"notes.txt", "notes.txt"},       {"notes.txt", "notes-2.txt"},     {"notes.txt", "notes-3.txt"},
      {"README", "README"},             {"README", "README-2"},           {"docs/img/a.png", "docs/img/a.png"},
      {"../../x", "x"},                 {"archive.tar.gz", "archive.tar.gz"}, {"archive.tar.gz", "archive.tar-2.gz"},
  };
  for (const auto& c : cases) {
    auto path = save(c.filename, c.filename);
    ASSERT_TRUE(path) << c.filename << ": " << path.error().to_string();
    EXPECT_EQ(*path, (data_ / "attachments" / "owner" / c.stored).string()) << c.filename;
    EXPECT_EQ(read(*path), c.filename);
  }
  auto named = save_named_attachment(data_, "factory-1", "../../evil.txt", "e");
  ASSERT_TRUE(named);
  EXPECT_EQ(*named, (data_ / "attachments" / "factory-1" / ".._evil.txt").string());
}

TEST_F(Attachments, AFolderThatIsNoFolderIsRefusedAndNothingLandsOutside) {
  fs::create_directories(data_ / "attachments" / "owner");
  std::ofstream(data_ / "attachments" / "owner" / "file") << "f";
  fs::create_directory(temp_.path() / "outside");
  fs::create_symlink(temp_.path() / "outside", data_ / "attachments" / "owner" / "link");
  for (const std::string folder : {"file", "link"}) {
    auto r = save(folder + "/x.txt", "x");
    ASSERT_FALSE(r) << folder;
    EXPECT_EQ(r.error().to_string(),
              "failed to write attachment: " + (data_ / "attachments" / "owner" / folder).string() + " is not a folder");
  }
  EXPECT_TRUE(fs::is_empty(temp_.path() / "outside"));
}

TEST_F(Attachments, ASessionFileCopiesItsStagedUploadAndAFailureReleasesIt) {
  const auto id = Uuid::v4();
  ASSERT_TRUE(stage_upload(data_, {.upload_id = id, .offset = 0, .data = "dropped bytes", .last = true},
                                  std::chrono::system_clock::now()));
  auto staged = resolve_uploaded_file(data_, id);
  ASSERT_TRUE(staged);
  auto written = write_session_attachment(data_, "session-a", {{"docs"}, "a.md"}, *staged);
  ASSERT_TRUE(written) << written.error().to_string();
  EXPECT_EQ(read(*written), "dropped bytes");
  EXPECT_TRUE(fs::exists(staged->path)) << "a saved upload stays staged";

  std::ofstream(data_ / "attachments" / "session-a" / "blocked") << "b";
  auto failed = write_session_attachment(data_, "session-a", {{"blocked"}, "a.md"}, *staged);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(fs::exists(staged->path)) << "a failed write releases the upload";

  const Result<fs::path> no_data_dir = std::unexpected(Error("failed to create data directory"));
  auto unresolved = write_session_attachment(no_data_dir, "session-a", {{}, "a.md"}, *staged);
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error().to_string(), "failed to resolve attachments dir: failed to create data directory");
}

TEST(UploadIds, NameTheStagedUploadsARequestCarries) {
  const auto a = Uuid::v4(), b = Uuid::v4();
  client_message::SendAgentMessage message;
  message.files = {{.name = "1", .upload_id = a}, {.name = "2", .upload_id = b}, {.name = "3", .upload_id = a}};
  EXPECT_EQ(client_message_target_ids(ClientMessage::make(message)), (std::vector<Uuid>{a, b, a}));
  EXPECT_TRUE(client_message_target_ids(ClientMessage::make(client_message::SendAgentMessage{})).empty());
  EXPECT_EQ(client_message_target_ids(ClientMessage::make(client_message::SaveSessionFile{.upload_id = b})),
            std::vector<Uuid>{b});
  EXPECT_EQ(client_message_target_ids(ClientMessage::make(client_message::UploadNote{.upload_id = a})), std::vector<Uuid>{a});
  EXPECT_TRUE(client_message_target_ids(ClientMessage::make(client_message::KillSession{})).empty());
}

}  // namespace
}  // namespace wendro::daemon::session_files
