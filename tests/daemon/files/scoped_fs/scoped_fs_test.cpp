// Confinement of project paths, through openat2 and through the walk by descriptors: a table of
// client inputs against their display path or refusal, and a race in which a folder of the
// project is flipped 10,000 times between a real folder and a link to a folder outside while
// writes, creates and uploads go on: nothing may ever land outside.

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/files/entries.hpp"
#include "daemon/files/project_paths.hpp"
#include "daemon/files/project_requests.hpp"
#include "protocol/server_message/files/files.hpp"
#include "tests/daemon/files/files_fixture.hpp"

namespace wendro::daemon::files::testing {
namespace {

namespace sm = server_message;
using Resolver = platform::ScopedDir::Resolver;

class ScopedFs : public FilesFixture, public ::testing::WithParamInterface<Resolver> {};

TEST_P(ScopedFs, RelativeInputsResolveOrEscape) {
  write(project_ / "a/b/file", "inside");
  write(project_ / "src/main.c", "main");
  write(outside_ / "secret", "no");
  fs::create_symlink("a/b", project_ / "inside-link");
  fs::create_symlink(outside_, project_ / "outside-link");
  fs::create_symlink(project_ / "a", project_ / "abs-inside");
  auto root = open_project_root(project_, GetParam());
  ASSERT_TRUE(root) << root.error();
  struct Case {
    std::string input;
    std::string display;  // or the refusal
    bool ok;
  } cases[] = {
      {"", "", true},
      {".", "", true},
      {"/", "", true},
      {"./a//b/", "a/b", true},
      {"a\\b", "a/b", true},
      {"/src", "src", true},
      {"inside-link", "a/b", true},
      {"inside-link/file", "a/b/file", true},
      {"abs-inside/b", "a/b", true},
      {"../x", "path escapes project root", false},
      {"a/../b", "path escapes project root", false},
      {"C:\\x", "path escapes project root", false},
      {"outside-link", "path escapes project root", false},
      {"outside-link/secret", "path escapes project root", false},
      {"missing", "path not found: No such file or directory", false},
  };
  for (const auto& c : cases) {
    auto r = resolve_project_path(*root, c.input);
    if (c.ok) {
      ASSERT_TRUE(r) << c.input << ": " << r.error();
      EXPECT_EQ(r->rel, c.display) << c.input;
      EXPECT_TRUE(open_resolved(*root, *r, O_PATH)) << c.input;
    } else {
      ASSERT_FALSE(r) << c.input;
      EXPECT_EQ(r.error(), c.display) << c.input;
    }
  }
  // Targets: the last part is not followed, the parent must stay inside.
  struct TargetCase {
    std::string input;
    std::string result;
  } targets[] = {
      {"", "cannot target the project root itself"},
      {".", "cannot target the project root itself"},
      {"new", "new"},
      {"inside-link/new", "a/b/new"},
      {"outside-link", "outside-link"},
      {"outside-link/new", "path escapes project root"},
      {"../new", "path escapes project root"},
      {"nope/new", "parent directory not found: No such file or directory"},
  };
  for (const auto& t : targets) {
    auto r = resolve_project_target(*root, t.input);
    EXPECT_EQ(r ? r->rel : r.error(), t.result) << t.input;
  }
}

INSTANTIATE_TEST_SUITE_P(Resolvers, ScopedFs, ::testing::Values(Resolver::automatic, Resolver::walk),
                         [](const auto& info) { return info.param == Resolver::walk ? "walk" : "openat2"; });

// Flips project/flip between a real folder and a link to `outside_`: at least `flips` times,
// and on until the requests racing it are done.
class Flipper {
 public:
  Flipper(const fs::path& project, const fs::path& outside, int flips) : project_(project) {
    fs::create_directories(project / "flip");
    fs::create_symlink(outside, project / "alt");
    thread_ = std::thread([this, flips] {
      for (int i = 0; i < flips || !stop_; ++i) {
        ::renameat2(AT_FDCWD, (project_ / "flip").c_str(), AT_FDCWD, (project_ / "alt").c_str(), RENAME_EXCHANGE);
        // Paced so that the flips spread over many requests rather than a few.
        std::this_thread::sleep_for(std::chrono::microseconds(20));
      }
      done_ = true;
    });
  }
  ~Flipper() {
    stop_ = true;
    thread_.join();
  }
  bool done() const { return done_; }
  void stop() { stop_ = true; }

 private:
  fs::path project_;
  std::atomic<bool> done_{false}, stop_{false};
  std::thread thread_;
};

TEST_F(FilesFixture, TenThousandFlipsNeverLetAWriteOut) {
  int attempts = 0;
  {
    Flipper flipper(project_, outside_, 10'000);
    for (int i = 0; !flipper.done(); ++i, ++attempts) {
      if (attempts >= 400) flipper.stop();
      const std::string n = std::to_string(i);
      handle_write_project_file(services_, {project_id_, "flip/w" + n, "w", {}});
      handle_create_project_file(services_, {project_id_, "flip/c" + n, "r"});
      handle_create_project_directory(services_, {project_id_, "flip/d" + n, "r"});
      if (i % 8 != 0) continue;  // the last window is flushed to disk: slower than the rest
      const std::string data = "upload";
      handle_upload_project_file_chunk(services_, {.request_id = "u", .project_id = project_id_, .upload_id = Uuid::v4(),
                                            .path = "flip/u" + n, .offset = 0, .data = {{data.begin(), data.end()}},
                                            .last = true});
    }
  }
  EXPECT_GT(attempts, 100);
  EXPECT_TRUE(fs::is_empty(outside_)) << fs::directory_iterator(outside_)->path();
}

TEST_F(FilesFixture, TenThousandFlipsNeverLetAWriteOutOfTheWalk) {
  auto root = open_project_root(project_, Resolver::walk);
  ASSERT_TRUE(root);
  int landed = 0;
  {
    Flipper flipper(project_, outside_, 10'000);
    for (int i = 0; !flipper.done(); ++i) {
      if (i >= 2000) flipper.stop();
      auto target = resolve_project_target(*root, "flip/f" + std::to_string(i));
      if (!target) continue;
      landed += create_file({target->parent, target->name}).has_value();
      (void)replace_file({target->parent, target->name + ".w"}, "w");
    }
  }
  EXPECT_GT(landed, 100);
  EXPECT_TRUE(fs::is_empty(outside_)) << fs::directory_iterator(outside_)->path();
}

}  // namespace
}  // namespace wendro::daemon::files::testing
