// Starts the built wendrod on a free loopback port with its own HOME and XDG folders, and
// checks what a client and an operator see: the routes, a takeover by a second daemon, and
// the stop on SIGINT and SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include <fmt/format.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "tests/util/platform/temp_dir.hpp"

namespace {
namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace std::chrono_literals;

// Starts the real daemon binary as a child process and judges it by its HTTP answers, log, files
// and exit status. The fixture gives each test a temporary root with a configuration and a port,
// and start() forks a daemon whose standard error goes to a numbered file. Tests then wait for a
// text in that file before they send requests, edit the configuration or signal the process.
// wait_exit() reaps a child and takes it off the list, and TearDown kills what is still on it. The
// token is fixed because one test compares its fingerprint with a known value.
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Found relative to the test binaries' folder, so the daemon has to be built before these tests
// run; SetUp checks for it.
const fs::path kDaemon = fs::path(WENDRO_TEST_BINARY_DIR) / ".." / "daemon" / "wendrod";

// A file that cannot be opened reads as empty text, which lets the waiting loops poll a log before
// it exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Binds port 0, for which the system picks an unused port, and reads the number back. The acceptor
// closes on return, so that the daemon can bind the port itself.
unsigned short free_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

struct Reply {
  unsigned status = 0;
  std::string body;
  // The Allow header, empty when the reply has none.
  std::string allow;
};

// Sends one blocking HTTP request on a new connection to loopback. A refused connection or a
// broken reply comes back as nullopt, while an HTTP error such as 404 is an ordinary Reply with
// that status.
std::optional<Reply> request(unsigned short port, http::verb method, const std::string& target,
                             std::optional<std::string> origin = std::nullopt) {
  try {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    // 11 is how Beast writes HTTP version 1.1.
    http::request<http::string_body> req{method, target, 11};
    req.set(http::field::host, "127.0.0.1");
    if (origin) req.set(http::field::origin, *origin);
    // Sets the length fields from the body; a POST with an empty body gets Content-Length: 0.
    req.prepare_payload();
    http::write(s, req);
    boost::beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(s, buf, res);
    return Reply{res.result_int(), res.body(), std::string(res[http::field::allow])};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Owns the folders and child processes of one test. Whatever a failed assertion leaves running is
// still in children_, so no daemon outlives its test.
class DaemonProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kDaemon)) << kDaemon;
    fs::create_directories(root_ / "config");
    port_ = free_port();
    // Given with --config, so the data directory is root_/data (beside the "config" folder).
    config_ = root_ / "config" / "config.toml";
    // The least a start needs here: loopback only, the chosen port and the known token, so that
    // the daemon has no token to generate.
    std::ofstream(config_) << "bind = \"127.0.0.1\"\nport = " << port_ << "\ntoken = \"" << kToken << "\"\n";
  }
  void TearDown() override {
    // SIGKILL cannot be ignored, so the blocking wait that follows it ends even for a daemon that
    // hangs.
    for (pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // Not created here: the daemon makes it, and some tests put something else at this path first.
  fs::path data_dir() const { return root_ / "data"; }
  fs::path stderr_of(int n) const { return root_ / ("stderr-" + std::to_string(n)); }

  // Forks and runs the daemon with --config, by default the fixture's file. It returns at once, so
  // callers wait for a log text before they use the daemon. The child points HOME and the XDG
  // folders into the test root, which keeps the user's own files out of the run, and turns colours
  // off so that log texts can be matched as plain strings.
  pid_t start(int n, std::optional<fs::path> config = std::nullopt) {
    pid_t pid = ::fork();
    if (pid == 0) {
      // Truncated on opening, so using a number again within a test drops the earlier log.
      int err = ::open(stderr_of(n).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(err, 2);
      ::setenv("HOME", root_.c_str(), 1);
      ::setenv("XDG_DATA_HOME", (root_ / "xdg-data").c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (root_ / "xdg-config").c_str(), 1);
      ::setenv("NO_COLOR", "1", 1);
      ::setenv("WENDRO_LOG", "info", 1);
      ::execl(kDaemon.c_str(), "wendrod", "--config", config.value_or(config_).c_str(), nullptr);
      ::_exit(127);
    }
    // Only the parent gets here: the child either becomes the daemon or leaves with 127 when the
    // exec fails.
    children_.push_back(pid);
    return pid;
  }

  // Waits until the file holds the text.
  static bool wait_for_text(const fs::path& file, std::string_view text, std::chrono::milliseconds limit = 15s) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      // Reads the whole file again each time, so a text that was written in two parts is still
      // found.
      if (slurp(file).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // Waits until the standard error of daemon n holds the text.
  bool wait_for_log(int n, std::string_view text, std::chrono::milliseconds limit = 15s) {
    return wait_for_text(stderr_of(n), text, limit);
  }

  // The exit status, or -1 when it did not exit in time.
  int wait_exit(pid_t pid, std::chrono::milliseconds limit = 15s) {
    // Polls rather than blocks, so a daemon that does not stop costs the test the time limit and
    // not the whole run.
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        // Once reaped, the process id may be given to another process, so TearDown must not signal
        // it any more.
        std::erase(children_, pid);
        // A death by signal is reported the way shells do it: SIGKILL, signal 9, gives 137 and
        // cannot pass for a clean 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    // The child stays in children_, and TearDown kills it.
    return -1;
  }

  // Asserts that the texts appear in the log of daemon n in this order.
  void expect_in_order(int n, std::initializer_list<std::string_view> texts) {
    auto log = slurp(stderr_of(n));
    std::size_t at = 0;
    for (auto t : texts) {
      auto found = log.find(t, at);
      // Being fatal, this ends the helper at the first missing text, but the calling test goes on.
      ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << t << "\n" << log;
      // The next search starts behind this match: "CPU priority" has 12 characters, so a match at
      // 40 continues from 52. Other lines may stand in between.
      at = found + t.size();
    }
  }

  // Declared before root_, whose initializer reads it; members are initialized in the order of
  // their declaration.
  wendro::platform::testing::TempDir temp_;
  fs::path root_ = temp_.path(), config_;
  unsigned short port_ = 0;
  // Daemons started and not yet reaped.
  std::vector<pid_t> children_;
};

TEST_F(DaemonProcess, RoutesTakeoverAndStop) {
  pid_t first = start(1);
  ASSERT_TRUE(wait_for_log(1, "listening: ")) << slurp(stderr_of(1));
  expect_in_order(1, {"CPU priority", "instance lock acquired", "starting Wendro daemon", "listening: "});
  // The whole content is the process id in decimal, without a line feed.
  EXPECT_EQ(slurp(data_dir() / "wendrod.lock"), std::to_string(first));
  // The log file has its own writer thread, so it may trail standard error a little.
  EXPECT_TRUE(wait_for_text(data_dir() / "wendrod.log", "listening: "));

  auto health = request(port_, http::verb::get, "/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200u);
  EXPECT_EQ(health->body, "ok");
  auto identify = request(port_, http::verb::get, "/identify");
  ASSERT_TRUE(identify);
  EXPECT_EQ(identify->status, 200u);
  EXPECT_TRUE(identify->body.starts_with("{\"identity\":\"")) << identify->body;
  // The prefix before the digits is 13 characters, so 64 hexadecimal digits put the closing quote
  // at index 77.
  EXPECT_EQ(identify->body.find_first_not_of("0123456789abcdef", 13), 13u + 64) << identify->body;
  EXPECT_TRUE(identify->body.ends_with(",\"version\":\"1.15.71\"}")) << identify->body;
  auto post = request(port_, http::verb::post, "/identify");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405u);
  EXPECT_EQ(post->allow, "GET,HEAD");
  auto ws = request(port_, http::verb::get, "/ws", "null");
  ASSERT_TRUE(ws);
  EXPECT_EQ(ws->status, 403u);
  EXPECT_TRUE(ws->body.empty());
  EXPECT_EQ(request(port_, http::verb::get, "/nowhere")->status, 404u);

  // A second daemon on the same data directory ends the first and takes over.
  pid_t second = start(2);
  // Status 0, not 128 plus a signal number, shows that the first daemon shut itself down when it
  // was told to go.
  EXPECT_EQ(wait_exit(first), 0);
  ASSERT_TRUE(wait_for_log(2, "listening: ")) << slurp(stderr_of(2));
  expect_in_order(2, {"killing previous daemon instance to take over", "instance lock acquired", "listening: "});
  expect_in_order(1, {"shutdown signal received", "drain complete, shutting down", "daemon stopped"});
  EXPECT_EQ(slurp(data_dir() / "wendrod.lock"), std::to_string(second));
  EXPECT_EQ(request(port_, http::verb::get, "/health")->body, "ok");

  ::kill(second, SIGINT);
  EXPECT_EQ(wait_exit(second), 0);
  expect_in_order(2, {"ctrl+c received, shutting down", "drain complete, shutting down", "daemon stopped"});
  // The daemon that took the lock over also removes it when it stops.
  EXPECT_FALSE(fs::exists(data_dir() / "wendrod.lock"));
}

TEST_F(DaemonProcess, DaemonsWithTheirOwnConfigurationFilesKeepApart) {
  pid_t first = start(1);
  ASSERT_TRUE(wait_for_log(1, "listening: ")) << slurp(stderr_of(1));
  const auto other_port = free_port();
  // The data directory follows from where the configuration lies, here root_/other/data, so the
  // two daemons do not share a lock.
  const auto other = root_ / "other" / "config" / "config.toml";
  fs::create_directories(other.parent_path());
  std::ofstream(other) << "bind = \"127.0.0.1\"\nport = " << other_port << "\ntoken = \"" << kToken << "\"\n";
  pid_t second = start(2, other);
  ASSERT_TRUE(wait_for_log(2, "listening: ")) << slurp(stderr_of(2));

  EXPECT_EQ(request(port_, http::verb::get, "/health")->body, "ok") << "the first daemon was not taken over";
  EXPECT_EQ(request(other_port, http::verb::get, "/health")->body, "ok");
  // Checked after both serve: a takeover would have put the second process id into this file.
  EXPECT_EQ(slurp(data_dir() / "wendrod.lock"), std::to_string(first));
  EXPECT_EQ(slurp(root_ / "other" / "data" / "wendrod.lock"), std::to_string(second));
  for (pid_t pid : {first, second}) {
    ::kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(pid), 0);
  }
}

// Cuts the 64 identity digits out of the reply, from index 13. A failed request, another status or
// a body shorter than 77 characters gives an empty string, which callers notice by its length.
std::string identify_hex(unsigned short port) {
  auto r = request(port, http::verb::get, "/identify");
  if (!r || r->status != 200 || r->body.size() < 13 + 64) return {};
  return r->body.substr(13, 64);
}

// Reads the schema version straight from the database file. It opens read-only, so a missing
// database is not created by the check, and each failure gives an empty string.
std::string stored_schema_version(const fs::path& db) {
  sqlite3* c = nullptr;
  std::string out;
  if (sqlite3_open_v2(db.c_str(), &c, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(c, "SELECT value FROM metadata WHERE key = 'schema_version'", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    // Comes before the close, which SQLite refuses while a statement is open. The text was copied
    // into out above, since its pointer does not outlive the statement.
    sqlite3_finalize(st);
  }
  // Runs after a failed open as well, because SQLite may hand out a handle that has to be released
  // even then.
  sqlite3_close(c);
  return out;
}

// Starts twice on one data directory. The first start must generate the identity and create the
// database; the second must load the same key, answer with the same identity and leave the key
// file unchanged byte for byte.
TEST_F(DaemonProcess, IdentityAndDatabaseSurviveRestart) {
  pid_t first = start(1);
  ASSERT_TRUE(wait_for_log(1, "listening: ")) << slurp(stderr_of(1));
  expect_in_order(1, {"instance lock acquired", "generated a new node identity; back it up with config.toml",
                      "starting Wendro daemon", "auth token fingerprint (SHA-256): ",
                      "release signatures: trusted keys", "could not install the co-located Wendro CLI", "opening session database", "listening: "});
  auto log = slurp(stderr_of(1));
  // The fingerprint is a hash: no run of the token's characters appears in the log.
  EXPECT_EQ(log.find(kToken.substr(0, 8)), std::string::npos) << log;
  // Also rules out a shortened form of the token, which the eight-character search above would
  // miss.
  EXPECT_EQ(log.find(kToken.substr(0, 4) + "..."), std::string::npos) << log;
  // These digits belong to kToken and have to change together with it.
  EXPECT_NE(log.find("auth token fingerprint (SHA-256): a8ae6e6e"), std::string::npos) << log;

  auto key = data_dir() / "identity.key";
  struct stat st{};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto text = slurp(key);
  // 32 bytes make 11 base64 groups of 4 characters, 44 in all, and the line feed is the 45th.
  ASSERT_EQ(text.size(), 45u) << text;  // base64 of 32 bytes and a line feed
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(stored_schema_version(data_dir() / "data.sqlite3"), "102");

  std::map<std::string, int> threads;
  // Linux lists each thread of a process as a folder here, with the thread's name in comm.
  for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(first) / "task")) {
    auto name = slurp(task.path() / "comm");
    // The kernel ends the name with a line feed, which would spoil the lookup below.
    if (!name.empty() && name.back() == '\n') name.pop_back();
    ++threads[name];
  }
  // A name that was not seen is inserted with 0 by the map, so a missing thread fails the
  // comparison.
  EXPECT_EQ(threads["wendro-ctrl"], 2);
  EXPECT_EQ(threads["wendro-io"], 4);

  auto hex = identify_hex(port_);
  ASSERT_EQ(hex.size(), 64u);
  EXPECT_NE(log.find(hex), std::string::npos) << "the identity in the log is the one /identify answers";
  ::kill(first, SIGINT);
  // The first daemon has to be gone before the second start, or this would be a takeover and not a
  // restart.
  EXPECT_EQ(wait_exit(first), 0);
  expect_in_order(1, {"drain complete, shutting down", "daemon stopped"});

  pid_t second = start(2);
  ASSERT_TRUE(wait_for_log(2, "listening: ")) << slurp(stderr_of(2));
  expect_in_order(2, {"node identity loaded", "starting Wendro daemon", "opening session database", "listening: "});
  EXPECT_EQ(slurp(stderr_of(2)).find("generated a new node identity"), std::string::npos);
  EXPECT_EQ(identify_hex(port_), hex);
  EXPECT_EQ(slurp(key), text);
  ::kill(second, SIGTERM);
  EXPECT_EQ(wait_exit(second), 0);
}

// The first start completes a configuration that lacks its secrets, owner-only, and never
// logs the token it generated.
TEST_F(DaemonProcess, FirstStartGeneratesTheToken) {
  // Replaces the fixture's file with one that has no token.
  std::ofstream(config_) << "bind = \"127.0.0.1\"\nport = " << port_ << "\n";
  pid_t pid = start(1);
  ASSERT_TRUE(wait_for_log(1, "listening: ")) << slurp(stderr_of(1));
  auto text = slurp(config_);
  // The leading line feed ties the match to the start of a line, so a longer key that ends in
  // "token" does not count.
  auto at = text.find("\ntoken = \"");
  ASSERT_NE(at, std::string::npos) << text;
  // The searched text is 10 characters long, so the token starts at at + 10, and its closing quote
  // must be at at + 74.
  std::string token = text.substr(at + 10, 64);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
  EXPECT_EQ(text.substr(at + 74, 1), "\"");
  struct stat st {};
  ASSERT_EQ(::stat(config_.c_str(), &st), 0);
  // The file now holds a secret, so the completed version must be closed to everyone but its
  // owner.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto log = slurp(stderr_of(1));
  EXPECT_EQ(log.find(token.substr(0, 8)), std::string::npos) << log;
  EXPECT_NE(log.find("auth token fingerprint (SHA-256): "), std::string::npos) << log;
  ::kill(pid, SIGINT);
  EXPECT_EQ(wait_exit(pid), 0);
}

// Each case breaks one thing the start depends on and expects exit status 1, its error text, no
// listener and no lock file left behind.
TEST_F(DaemonProcess, StartRefusals) {
  struct Case {
    const char* name;
    std::string config;                          // empty keeps the fixture's
    std::function<void(const fs::path&)> setup;  // given the data directory
    std::string error;
  };
  const Case cases[] = {
      {"damaged identity", "",
       [](const fs::path& d) {
         // Needed before the open, which creates the key file but not its folder.
         fs::create_directories(d);
         ::chmod(d.c_str(), 0700);
         int fd = ::open((d / "identity.key").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::write(fd, "not base64\n", 11), 11);
         ::close(fd);
       },
       "Error: failed to load the node identity "},
      {"unreadable browser TLS files",
       fmt::format("bind = \"127.0.0.1\"\nport = 1\ntoken = \"{}\"\ntls_cert = \"/nowhere/c.pem\"\n"
                   "tls_key = \"/nowhere/k.pem\"\n", kToken),
       {}, "Error: failed to load TLS certificate/key: "},
      {"a host name as bind", fmt::format("bind = \"example.com\"\ntoken = \"{}\"\n", kToken), {},
       "Error: invalid bind \"example.com\": use an IP address or localhost\n"},
      {"database is a folder", "",
       [](const fs::path& d) { fs::create_directories(d / "data.sqlite3"); }, "Error: "},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes the previous case's damage away, such as the broken key or the folder in the
    // database's place.
    fs::remove_all(data_dir());
    if (!c.config.empty()) {
      std::ofstream(config_) << c.config;
    } else {
      // Written again each time, because an earlier case may have replaced the configuration.
      std::ofstream(config_) << "bind = \"127.0.0.1\"\nport = " << port_ << "\ntoken = \"" << kToken << "\"\n";
    }
    if (c.setup) c.setup(data_dir());
    // Empty unless the setup planted a key; only then is the key compared after the run.
    auto before = fs::exists(data_dir() / "identity.key") ? slurp(data_dir() / "identity.key") : "";
    pid_t pid = start(++n);
    EXPECT_EQ(wait_exit(pid), 1);
    auto err = slurp(stderr_of(n));
    EXPECT_NE(err.find(c.error), std::string::npos) << err;
    EXPECT_EQ(err.find("listening: "), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(data_dir() / "wendrod.lock"));
    if (!before.empty()) {
      EXPECT_EQ(slurp(data_dir() / "identity.key"), before) << "a damaged key is never replaced";
    }
  }
}

TEST_F(DaemonProcess, SigtermIsTheServiceStop) {
  pid_t pid = start(1);
  ASSERT_TRUE(wait_for_log(1, "listening: ")) << slurp(stderr_of(1));
  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0);
  expect_in_order(1, {"shutdown signal received", "drain complete, shutting down", "daemon stopped"});
  // SIGTERM must not be reported as the keyboard interrupt, which has its own message.
  EXPECT_EQ(slurp(stderr_of(1)).find("ctrl+c"), std::string::npos);
  EXPECT_FALSE(fs::exists(data_dir() / "wendrod.lock"));
}

TEST_F(DaemonProcess, UnusableDataDirectoryStopsStartLogGoesBesideConfig) {
  // With a plain file at this path the daemon cannot create its data directory.
  std::ofstream(data_dir()) << "not a folder";
  pid_t pid = start(1);
  EXPECT_EQ(wait_exit(pid), 1);
  auto err = slurp(stderr_of(1));
  EXPECT_NE(err.find("Error: cannot determine data directory for instance lock: failed to create data directory "),
            std::string::npos)
      << err;
  // The log moves to the configuration's folder when there is no data directory to hold it.
  EXPECT_TRUE(fs::exists(config_.parent_path() / "wendrod.log"));
}

TEST_F(DaemonProcess, CommandLineAnswersWithoutStarting) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_start;
  };
  const Case cases[] = {
      {{"--version"}, 0, "wendrod 1.15.71\n"},
      {{"--config", "/nowhere", "-V"}, 0, "wendrod 1.15.71\n"},
      {{"migrate-layout", "--help"}, 0, "wendrod 1.15.71 - Wendro daemon\n\nUsage:\n"},
      {{"pty-hold", "--help"}, 1, ""},
  };
  for (const auto& c : cases) {
    std::string cmd = kDaemon.string();
    for (const auto& a : c.args) cmd += " '" + a + "'";
    // Each run overwrites the file, so the check after the loop sees the last case, pty-hold,
    // only.
    cmd += " 2>" + (root_ / "cmd-err").string();
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (auto n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int status = ::pclose(p);
    EXPECT_EQ(WEXITSTATUS(status), c.status) << cmd;
    // A prefix is enough, which leaves the rest of the help text free to change.
    EXPECT_TRUE(out.starts_with(c.out_start)) << cmd << "\n" << out;
  }
  EXPECT_EQ(slurp(root_ / "cmd-err"), "Error: unknown pty-hold argument --help\n");
  // SetUp does not create this folder, so its absence shows that none of the commands went as far
  // as a start.
  EXPECT_FALSE(fs::exists(data_dir()));
}

}  // namespace

// A log path that cannot be opened must not stop the daemon: both cases have to reach the
// listening state, and they differ only in whether a regular file is there afterwards.
TEST_F(DaemonProcess, AuditLogOpensOnlyWhereItCan) {
  struct Case {
    const char* name;
    fs::path path;
    bool file_expected;
  };
  fs::create_directories(root_ / "a-folder");
  const Case cases[] = {
      {"missing parent folders are created", root_ / "audit" / "deeper" / "audit.log", true},
      {"a folder cannot be the log, and the start goes on", root_ / "a-folder", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(config_) << "bind = \"127.0.0.1\"\nport = " << port_ << "\ntoken = \"" << kToken
                           << "\"\naudit_log_path = \"" << c.path.string() << "\"\n";
    pid_t pid = start(++n);
    ASSERT_TRUE(wait_for_log(n, "listening: ")) << slurp(stderr_of(n));
    // A folder is not a regular file, so the second case also shows that the folder was not
    // replaced.
    EXPECT_EQ(fs::is_regular_file(c.path), c.file_expected);
    ::kill(pid, SIGTERM);
    // Both cases share a data directory and a port, so this daemon has to end before the next one
    // starts.
    EXPECT_EQ(wait_exit(pid), 0);
  }
}

TEST_F(DaemonProcess, ConfigEditsWhileRunningAreReloaded) {
  // The port is left out because the test varies it. It is written in front of this text: after
  // the [update] header, TOML would read it as a key of that table.
  const std::string base = "bind = \"127.0.0.1\"\ntoken = \"" + kToken + "\"\n[update]\nfetch_flags = false\n";
  std::ofstream(config_) << "port = " << port_ << "\n" << base;
  pid_t pid = start(1);
  ASSERT_TRUE(wait_for_log(1, "listening: ")) << slurp(stderr_of(1));
  // An edit made before the watcher runs might go unnoticed, so listening alone is not enough to
  // go on.
  ASSERT_TRUE(wait_for_log(1, "config watcher started")) << slurp(stderr_of(1));

  std::ofstream(config_) << "port = " << port_ << "\n" << base << "[transport]\nplaintext_networks = [\"10.0.0.0/8\"]\n";
  ASSERT_TRUE(wait_for_log(1, "[transport] plaintext_networks changed - applying live update")) << slurp(stderr_of(1));
  ASSERT_TRUE(wait_for_log(1, "config hot-reload complete")) << slurp(stderr_of(1));

  // Keeps the networks of the previous edit, so the port is the only difference and the notice can
  // come from nothing else.
  std::ofstream(config_) << "port = " << port_ + 1 << "\n" << base << "[transport]\nplaintext_networks = [\"10.0.0.0/8\"]\n";
  ASSERT_TRUE(wait_for_log(1, "config change: `port` changed - restart required for this to take effect"))
      << slurp(stderr_of(1));
  // The listener stays where it started.
  EXPECT_EQ(request(port_, http::verb::get, "/health")->body, "ok");

  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0);
}

// The configured browser origins reach the guard, and "/identify" follows the configured name
// through a reload.
TEST_F(DaemonProcess, ConfiguredOriginsAndNameReachTheRouter) {
  // The origin is written with capitals and a trailing slash on purpose; the request below sends
  // the plain lower-case form and must still match it.
  const std::string base = "bind = \"127.0.0.1\"\nport = " + std::to_string(port_) + "\ntoken = \"" + kToken +
                           "\"\nallowed_origins = [\"HTTPS://Console.Example.test/\"]\n[update]\nfetch_flags = false\n";
  std::ofstream(config_) << "display_name = \"bench-1\"\n" << base;
  pid_t pid = start(1);
  ASSERT_TRUE(wait_for_log(1, "listening: ")) << slurp(stderr_of(1));
  ASSERT_TRUE(wait_for_log(1, "config watcher started")) << slurp(stderr_of(1));

  // Past the guard, the upgrade itself is not there yet.
  EXPECT_EQ(request(port_, http::verb::get, "/ws", "https://console.example.test")->status, 501u);
  EXPECT_EQ(request(port_, http::verb::get, "/ws", "https://other.example.test")->status, 403u);
  EXPECT_NE(request(port_, http::verb::get, "/identify")->body.find("\"name\":\"bench-1\""), std::string::npos);

  // Only the name differs from the running configuration, so the reload must reach "/identify"
  // without a restart.
  std::ofstream(config_) << "display_name = \"bench-2\"\n" << base;
  ASSERT_TRUE(wait_for_log(1, "config hot-reload complete")) << slurp(stderr_of(1));
  // Asked only after the log reports the reload as complete, since the old name may be served
  // until then.
  EXPECT_NE(request(port_, http::verb::get, "/identify")->body.find("\"name\":\"bench-2\""), std::string::npos);

  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0);
}
