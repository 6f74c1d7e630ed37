// A save racing other writers of config.toml: an edit landing between the save's read of the
// file and its rename, other threads of the daemon, a second daemon process.

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "daemon/config/file/save.hpp"
#include "daemon/config/file/save_hook.hpp"
#include "daemon/config/file/seen_file.hpp"
#include "daemon/config/live_targets.hpp"
#include "util/history/config_history.hpp"

#include "load_support.hpp"

namespace wendro::config::test {
namespace {

class SaveRace : public ConfigHome {
 protected:
  void TearDown() override {
    set_config_save_hook({});
    ConfigHome::TearDown();
  }

  std::size_t version_count() const { return history::list_config_versions_for(config_path()).size(); }
  bool history_holds(std::string_view line) const {
    for (const auto& v : history::list_config_versions_for(config_path()))
      if (history::read_config_version(v).value_or("").find(line) != std::string::npos) return true;
    return false;
  }
  bool temp_file_left() const { return fs::exists(config_path().parent_path() / "config.toml.tmp"); }
};

// `text` with a first line naming the display name `name` in place of any such line it holds.
std::string renamed(std::string text, std::string_view name) {
  if (text.starts_with("display_name")) text.erase(0, text.find('\n') + 1);
  return fmt::format("display_name = \"{}\"\n", name) + text;
}

struct RaceCase {
  const char* name;
  // Run in the save's window on its `call`th round (from 1) with the file's text; gives the text
  // an outside writer puts there, or none to leave the file alone.
  std::function<std::optional<std::string>(int call, const std::string& text)> outside;
  history::VersionAction action;
  bool saved;  // whether the save succeeds
  std::function<void(const std::string& file)> expect;
  const char* history_mark;  // a line a version in the history must hold, or null
  int new_versions;          // versions the save adds to the history
  bool changed_since_seen;   // the file holds what the daemon does not yet: the reload must read it
};

TEST_F(SaveRace, AnEditInTheWindowIsMergedOrReported) {
  const std::string unreadable = "port = = broken\n";
  const std::vector<RaceCase> cases = {
      {"an unchanged file saves as before",
       [](int, const std::string&) { return std::nullopt; },
       history::VersionAction::updated,
       true,
       [](const std::string& file) {
         auto c = read_daemon_config_text(file);
         ASSERT_TRUE(c);
         EXPECT_EQ(c->port, 9400);
         EXPECT_EQ(c->display_name, std::nullopt);
       },
       nullptr,
       1,
       false},
      {"an edit landing between the read and the rename is kept with the daemon's change",
       [](int call, const std::string& text) -> std::optional<std::string> {
         if (call != 1) return std::nullopt;
         return "display_name = \"edited\"\n" + text;
       },
       history::VersionAction::updated,
       true,
       [](const std::string& file) {
         auto c = read_daemon_config_text(file);
         ASSERT_TRUE(c);
         EXPECT_EQ(c->port, 9400);
         EXPECT_EQ(c->display_name, "edited");
       },
       "display_name = \"edited\"",
       1,
       true},
      {"a restore replaces the edit, and the edit goes into the history",
       [](int call, const std::string& text) -> std::optional<std::string> {
         if (call != 1) return std::nullopt;
         return "display_name = \"edited\"\n" + text;
       },
       history::VersionAction::restored,
       true,
       [](const std::string& file) {
         auto c = read_daemon_config_text(file);
         ASSERT_TRUE(c);
         EXPECT_EQ(c->port, 9400);
         EXPECT_EQ(c->display_name, std::nullopt);
       },
       "display_name = \"edited\"",
       1,
       false},
      {"an edit that does not read stops the save and stays",
       [&](int call, const std::string&) -> std::optional<std::string> {
         if (call != 1) return std::nullopt;
         return unreadable;
       },
       history::VersionAction::updated,
       false,
       [&](const std::string& file) { EXPECT_EQ(file, unreadable); },
       nullptr,
       0,
       true},
      {"a file that keeps changing fails the save and is left as its writer left it",
       [](int call, const std::string& text) -> std::optional<std::string> {
         return renamed(text, fmt::format("edit {}", call));
       },
       history::VersionAction::updated,
       false,
       [](const std::string& file) {
         auto c = read_daemon_config_text(file);
         ASSERT_TRUE(c);
         EXPECT_EQ(c->display_name, "edit 5");
         EXPECT_EQ(c->port, 9178);
       },
       nullptr,
       0,
       true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    fs::remove(config_path());
    fs::remove_all(history_dir());
    write_file(first_run_text());
    DaemonConfig live = load().config;
    const std::size_t versions_before = version_count();

    int calls = 0;
    set_config_save_hook([&](const fs::path& resolved) {
      EXPECT_EQ(resolved, config_path());
      if (auto edit = tc.outside(++calls, file_text())) write_file(*edit);
    });
    live.port = 9400;
    clear_log();
    auto saved = save_config_with_origin(config_path(), live, {"alice", "test", tc.action});
    set_config_save_hook({});

    EXPECT_EQ(saved.has_value(), tc.saved) << (saved ? "" : saved.error().to_string()) << log_text();
    tc.expect(file_text());
    EXPECT_FALSE(temp_file_left());
    EXPECT_EQ(version_count(), versions_before + tc.new_versions);
    if (tc.history_mark) {
      EXPECT_TRUE(history_holds(tc.history_mark)) << tc.history_mark;
    }
    EXPECT_EQ(config_file_changed_since_seen(config_path()), tc.changed_since_seen);
  }
}

TEST_F(SaveRace, TheErrorOfAFileThatKeepsChangingSaysSo) {
  DaemonConfig live = load().config;
  int calls = 0;
  set_config_save_hook([&](const fs::path&) { write_file(renamed(file_text(), fmt::format("edit {}", ++calls))); });
  live.port = 9400;
  auto saved = save_config(config_path(), live);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().to_string().find("kept changing while the daemon saved it"), std::string::npos)
      << saved.error().to_string();
  EXPECT_TRUE(logged("config file changed while the daemon was saving it; reading it again")) << log_text();
}

// Two threads of one daemon, each editing the live configuration the way the daemon's writers
// do (under the writer lock, from the installed snapshot), while an outside edit lands in the
// first one's save: all three changes are in the file.
TEST_F(SaveRace, TwoDaemonEditsAndAnOutsideEditAreAllKept) {
  SharedConfig shared(load().config);
  std::atomic<bool> first_in_window{false};
  set_config_save_hook([&](const fs::path&) {
    if (first_in_window.exchange(true)) return;
    write_file("display_name = \"edited\"\n" + file_text());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the other thread now waits
  });
  auto edit = [&](const std::function<void(DaemonConfig&)>& change) {
    std::lock_guard writer(shared.writer_mutex());
    auto next = std::make_shared<DaemonConfig>(*shared.snapshot());
    change(*next);
    EXPECT_TRUE(save_config(config_path(), *next));
    shared.replace(next);
  };
  std::thread a([&] { edit([](DaemonConfig& c) { c.port = 9400; }); });
  while (!first_in_window) std::this_thread::yield();
  std::thread b([&] { edit([](DaemonConfig& c) { c.knowledge.imported = true; }); });
  a.join();
  b.join();

  auto file = read_daemon_config_text(file_text());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->port, 9400);
  EXPECT_TRUE(file->knowledge.imported);
  EXPECT_EQ(file->display_name, "edited");
}

// Saves from several threads at once (no writer lock held) share one temporary file name: each
// must still land whole, none failing on a temporary file another one renamed away.
TEST_F(SaveRace, SavesFromManyThreadsAtOnceEachLandWhole) {
  const DaemonConfig base = load().config;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        DaemonConfig c = base;
        c.port = static_cast<std::uint16_t>(9400 + t * 10 + i);
        if (auto saved = save_config(config_path(), c); !saved) {
          ++failures;
          ADD_FAILURE() << saved.error().to_string();
        }
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  auto file = read_daemon_config_text(file_text());
  ASSERT_TRUE(file);
  EXPECT_GE(file->port, 9400);
  EXPECT_FALSE(temp_file_left());
}

// A second daemon process that read the same file saves while this one is inside its save: it
// waits for this save, then keeps this one's change beside its own.
TEST_F(SaveRace, ASecondProcessSavingAtTheSameTimeKeepsBothChanges) {
  DaemonConfig live = load().config;
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(go[1]);
    char byte = 0;
    if (::read(go[0], &byte, 1) != 1) ::_exit(2);
    DaemonConfig theirs = live;
    theirs.knowledge.imported = true;
    ::_exit(save_config(config_path(), theirs) ? 0 : 1);
  }
  ::close(go[0]);
  set_config_save_hook([&](const fs::path&) {
    // The other process starts its save now and reaches the file while this one is in its window.
    EXPECT_EQ(::write(go[1], "g", 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  });
  live.port = 9400;
  EXPECT_TRUE(save_config(config_path(), live));
  set_config_save_hook({});
  ::close(go[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  auto file = read_daemon_config_text(file_text());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->port, 9400);
  EXPECT_TRUE(file->knowledge.imported);
  EXPECT_FALSE(temp_file_left());
}

}  // namespace
}  // namespace wendro::config::test
