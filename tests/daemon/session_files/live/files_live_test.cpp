// A real daemon on a loopback port, driven over the WebSocket: a file is staged in windows,
// attached to a session and read back where the daemon says it wrote it; bad input (an upload
// id or a dropped name that climbs out, a link swapped in during a write, a window past the end
// or over the limit, a staged upload that is gone) is refused with its text, and nothing is
// written outside the staging and attachments folders. Stale staged uploads are swept at start-up.

#include <unistd.h>

#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/daemon/session_files/file_fixtures.hpp"
#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/support/eventually.hpp"
#include "util/base64.hpp"
#include "util/json/parser.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::process_test {
namespace {

using testing::WsClient;

const std::string kAuth = R"({"type":"auth","token":")" + kToken + R"(","client_name":"files test"})";

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string text_field(const std::string& reply, std::string_view key) {
  auto doc = json::parse(reply);
  if (!doc) return {};
  const json::Value* v = doc->find(key);
  return v && v->is_string() ? v->as_string() : std::string();
}

// Every regular file and link below `dir`, relative to it.
std::vector<std::string> files_below(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (!it->is_directory(ec) || it->is_symlink(ec)) out.push_back(it->path().lexically_relative(dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

class FilesLive : public DaemonProcess {
 protected:
  // The next text message whose type starts with `prefix`.
  std::string next_starting(std::string_view prefix) {
    const std::string start = R"({"type":")" + std::string(prefix);
    for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
      auto text = c_->next_text(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
      if (!text) break;
      if (text->starts_with(start)) return *text;
    }
    return {};
  }
  void SetUp() override {
    DaemonProcess::SetUp();
    start(0);
    ASSERT_TRUE(wait_for_log(0, "listening", 60s)) << slurp(stderr_of(0));
    c_ = std::make_unique<WsClient>(port_);
    ASSERT_TRUE(c_->connected());
    c_->send_text(kAuth);
    ASSERT_TRUE(c_->next_of_type("auth_result"));
    ASSERT_TRUE(c_->next_of_type("session_list"));
    c_->send_text(R"({"type":"open_terminal","working_dir":")" + root_.string() + R"(","command":"/bin/sh","args":null})");
    auto opened = c_->next_of_type("terminal_opened");
    ASSERT_TRUE(opened);
    session_ = json::parse(*opened)->find("session")->find("id")->as_string();
  }
  // One window; the reply.
  std::string stage(const std::string& upload, std::uint64_t offset, std::string_view bytes, bool last) {
    c_->send_text(fmt::format(R"({{"type":"stage_upload_chunk","request_id":"r{}","upload_id":"{}","offset":{},"data":"{}","last":{}}})",
                              ++requests_, upload, offset, base64::encode(bytes), last ? "true" : "false"));
    return next_starting("upload_chunk_");
  }
  std::string staged(const std::string& upload) {
    return fmt::format(R"({{"type":"upload_chunk_staged","request_id":"r{}","upload_id":"{}"}})", requests_, upload);
  }
  std::string chunk_error(const std::string& upload, const std::string& message) {
    return fmt::format(R"({{"type":"upload_chunk_error","request_id":"r{}","upload_id":"{}","message":"{}"}})", requests_,
                       upload, message);
  }
  std::string save(const std::string& session, const std::string& upload, const std::string& filename) {
    c_->send_text(fmt::format(R"({{"type":"save_session_file","session_id":"{}","request_id":"s{}","filename":"{}","upload_id":"{}"}})",
                              session, ++requests_, filename, upload));
    return next_starting("session_file_");
  }
  std::string file_error(const std::string& session, const std::string& message) {
    return fmt::format(R"({{"type":"session_file_error","session_id":"{}","request_id":"s{}","message":"{}"}})", session,
                       requests_, message);
  }
  fs::path attachments() const { return data_dir() / "attachments" / session_; }
  fs::path uploads() const { return data_dir() / "uploads"; }

  std::unique_ptr<WsClient> c_;
  std::string session_;
  int requests_ = 0;
};

TEST_F(FilesLive, AFileStagedInWindowsIsAttachedToASession) {
  const std::string upload = Uuid::v4().to_string();
  const std::string first(70'000, 'a'), second = "the end\n";
  const auto opened = stage(upload, 0, first, false);
  ASSERT_EQ(opened, staged(upload));
  const auto finished = stage(upload, first.size(), second, true);
  EXPECT_EQ(finished, staged(upload));
  EXPECT_EQ(read(uploads() / upload), first + second);

  struct Case {
    std::string filename, stored;
  };
  const Case cases[] = {
      {"docs/spec v2.md", "docs/spec_v2.md"},
      {"docs/spec v2.md", "docs/spec_v2-2.md"},
      {"../../x", "x"},
      {R"(..\\..\\notes.txt)", "notes.txt"},
      {".profile", "profile"},
  };
  for (const auto& k : cases) {
    const auto reply = save(session_, upload, k.filename);
    const auto path = attachments() / k.stored;
    EXPECT_EQ(reply, fmt::format(R"({{"type":"session_file_saved","session_id":"{}","request_id":"s{}","path":"{}"}})",
                                 session_, requests_, path.string()))
        << k.filename;
    EXPECT_EQ(read(path), first + second) << k.filename;
  }
  EXPECT_EQ(files_below(data_dir() / "attachments"),
            (std::vector<std::string>{session_ + "/docs/spec_v2-2.md", session_ + "/docs/spec_v2.md",
                                      session_ + "/notes.txt", session_ + "/profile", session_ + "/x"}));
  EXPECT_FALSE(fs::exists(root_ / "x"));
  EXPECT_FALSE(fs::exists(data_dir() / "x"));
}

TEST_F(FilesLive, BadUploadsAreRefusedAndNothingIsWrittenOutside) {
  std::ofstream(root_ / "outside.txt") << "outside";
  const std::string a = Uuid::v4().to_string(), b = Uuid::v4().to_string(), gone = Uuid::v4().to_string();
  const std::string part_of_b = ".wendro-upload-" + b + ".part";

  // An upload id that is not one never reaches the staging.
  c_->send_text(R"({"type":"stage_upload_chunk","request_id":"x","upload_id":"../x","offset":0,"data":"eA==","last":true})");
  auto invalid = c_->next_of_type("error");
  ASSERT_TRUE(invalid);
  EXPECT_TRUE(text_field(*invalid, "message").starts_with("invalid message: ")) << *invalid;

  struct Case {
    std::string name;
    std::function<std::string()> act;  // the reply
    std::function<std::string()> expected;
  };
  const std::vector<Case> cases{
      {"a window past the end",
       [&] {
         stage(a, 0, "0123456789", false);
         return stage(a, 100, "x", false);
       },
       [&] { return chunk_error(a, "upload out of sequence: expected offset 10, got 100"); }},
      {"the upload starts again from its first window",
       [&] { return stage(a, 0, "again", true); }, [&] { return staged(a); }},
      {"a window over the limit", [&] { return stage(b, 0, std::string(8'388'609, 'z'), false); },
       [&] { return chunk_error(b, "upload window too large (8388609 bytes; max 8388608)"); }},
      {"a link swapped in during a write",
       [&] {
         stage(b, 0, "start", false);
         fs::remove(uploads() / part_of_b);
         fs::create_symlink(root_ / "outside.txt", uploads() / part_of_b);
         return stage(b, 5, " more", false);
       },
       [&] { return chunk_error(b, "upload part file is not a regular file"); }},
      {"a staged upload that is gone", [&] { return save(session_, gone, "f.txt"); },
       [&] { return file_error(session_, "the uploaded file is no longer on this node; attach it again"); }},
      {"a staged upload that is a link",
       [&] {
         fs::create_symlink(root_ / "outside.txt", uploads() / gone);
         return save(session_, gone, "f.txt");
       },
       [&] { return file_error(session_, "staged upload " + gone + " is not a regular file"); }},
      {"an unknown session", [&] { return save("00000000-0000-4000-8000-0000000000ff", a, "f.txt"); },
       [&] {
         return file_error("00000000-0000-4000-8000-0000000000ff",
                           "session not found: session 00000000-0000-4000-8000-0000000000ff not found");
       }},
      {"a file too deep", [&] {
         std::string deep;
         for (int i = 0; i < 33; ++i) deep += "d/";
         return save(session_, a, deep + "f");
       },
       [&] { return file_error(session_, "the dropped file sits more than 32 folders deep"); }},
  };
  for (const auto& k : cases) {
    const std::string reply = k.act();
    EXPECT_EQ(reply, k.expected()) << k.name;
  }
  EXPECT_EQ(read(root_ / "outside.txt"), "outside") << "the link was not written through";
  EXPECT_FALSE(fs::exists(fs::symlink_status(uploads() / part_of_b))) << "the refused upload's part file is gone";
  EXPECT_FALSE(fs::exists(uploads() / a)) << "a refused save releases its staged upload";
  EXPECT_EQ(files_below(uploads()), std::vector<std::string>{gone}) << "only the link the test made";
  EXPECT_FALSE(fs::exists(data_dir() / "attachments" / session_));
}

using StagingSweepLive = DaemonProcess;

TEST_F(StagingSweepLive, AStaleUploadIsSweptAtStartUp) {
  const auto uploads = data_dir() / "uploads";
  fs::create_directories(uploads);
  std::ofstream(uploads / "stale") << "s";
  std::ofstream(uploads / "fresh") << "f";
  session_files::testing::set_mtime(uploads / "stale", std::chrono::system_clock::now() - std::chrono::hours(7));
  start(0);
  ASSERT_TRUE(wait_for_log(0, "listening", 60s)) << slurp(stderr_of(0));
  EXPECT_TRUE(test_support::eventually([&] { return !fs::exists(uploads / "stale"); }, 30s, "the stale upload to be swept"));
  EXPECT_TRUE(fs::exists(uploads / "fresh"));
}

}  // namespace
}  // namespace wendro::daemon::process_test
