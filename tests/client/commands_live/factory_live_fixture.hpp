#pragma once
// A real wendrod and the built `wendro` client for the factory command tests: a git checkout
// of the test's own, the client run with a clean environment that names the daemon, and the
// text replacements that make a command transcript comparable with its golden file.

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/daemon/startup/daemon_process.hpp"
#include "util/platform/process/process.hpp"

namespace wendro::client::factory_live {

using daemon::process_test::kToken;
using daemon::process_test::slurp;
namespace fs = std::filesystem;

inline const fs::path kWendro = fs::path(WENDRO_TEST_BINARY_DIR) / ".." / "client" / "wendro";

struct Ran {
  int status = -1;
  std::string out, err;
};

class FactoryCommandsFixture : public daemon::process_test::DaemonProcess {
 protected:
  void SetUp() override {
    DaemonProcess::SetUp();
    checkout_ = root_ / "checkout";
    fs::create_directories(checkout_);
    ASSERT_EQ(git({"init", "-q", "-b", "main"}), 0);
    ASSERT_EQ(git({"-c", "user.email=t@example.invalid", "-c", "user.name=t", "commit", "-q", "--allow-empty", "-m", "first"}), 0);
    configure();
    if (HasFatalFailure() || IsSkipped()) return;
    start(1);
    ASSERT_TRUE(wait_for_log(1, "listening: ")) << slurp(stderr_of(1));
  }
  // What a fixture adds to the daemon's configuration or the checkout before the daemon starts.
  virtual void configure() {}

  int git(std::vector<std::string> args) {
    platform::ProcessOptions options;
    options.program = "/usr/bin/git";
    args.insert(args.begin(), {"-c", "safe.directory=*", "-C", checkout_.string()});
    options.args = std::move(args);
    auto run = platform::run(options, "", std::chrono::seconds(30));
    return run ? run->status.code : -1;
  }

  Ran wendro(const std::vector<std::string>& args, std::chrono::seconds limit = std::chrono::seconds(30)) {
    return run_client(kWendro, args, "", limit);
  }
  // The client on a terminal of its own (util-linux `script`), `input` typed into it; the
  // arguments are words without quotes or blanks.
  Ran wendro_on_terminal(const std::vector<std::string>& args, const std::string& input) {
    std::string command = kWendro.string();
    for (const auto& a : args) command += " " + a;
    return run_client("/usr/bin/script", {"-qec", command, "/dev/null"}, input, std::chrono::seconds(30));
  }
  Ran run_client(const fs::path& program, const std::vector<std::string>& args, const std::string& input,
                 std::chrono::seconds limit) {
    platform::ProcessOptions options;
    options.program = program;
    options.args = args;
    options.env = platform::Environment::empty();
    const fs::path home = root_ / "client-home";
    options.env.add("HOME", home.string());
    options.env.add("XDG_CONFIG_HOME", (home / ".config").string());
    options.env.add("WENDRO_HOST", "127.0.0.1");
    options.env.add("WENDRO_PORT", std::to_string(port_));
    options.env.add("WENDRO_TOKEN", kToken);
    options.env.add("WENDRO_LOG", "warn");
    options.env.add("PATH", "/usr/bin:/bin");
    auto run = platform::run(options, input, limit);
    if (!run) return {-1, "", run.error().to_string()};
    return {run->timed_out ? -1 : run->status.code, run->out, run->err};
  }

  // Compares a transcript with its golden file; WENDRO_UPDATE_GOLDEN=1 rewrites the file.
  static void expect_golden(const std::string& text, const std::string& name) {
    const fs::path file = fs::path(WENDRO_TEST_SOURCE_DIR) / "client" / "commands_live" / "golden" / name;
    if (std::getenv("WENDRO_UPDATE_GOLDEN")) {
      std::ofstream(file, std::ios::binary) << text;
      return;
    }
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << file << " is missing; WENDRO_UPDATE_GOLDEN=1 writes it";
    EXPECT_EQ(text, std::string(std::istreambuf_iterator<char>(in), {}));
  }

  fs::path checkout_;
};

inline std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; !from.empty() && (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace wendro::client::factory_live
