// The `wendro` program itself: its entry runs the former-name pass before the parse, ends the
// runtime after the run and exits with the run's status. Only outcomes decided before any
// command body runs are checked here.

#include <gtest/gtest.h>

#include "util/platform/process.hpp"

namespace wendro::client {
namespace {

struct Case {
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  int status;
  std::string out;        // the whole of standard output
  std::string err_start;  // how standard error begins
};

TEST(Program, OutcomesBeforeAnyCommandBody) {
  const std::vector<Case> cases = {
      {{}, {}, 2, "", "Wendro CLI client\n\nUsage: wendro [OPTIONS] <COMMAND>"},
      {{"-V"}, {}, 0, "wendro 1.15.71\n", ""},
      {{"ls"}, {{"ZAPH_TLS", "maybe"}}, 2, "", "error: invalid value 'maybe' for '--tls'"},
      {{"ls"}, {{"WENDRO_TLS", "true"}, {"ZAPH_TLS", "maybe"}, {"ZAPH_IDENTITY", "abc"}}, 1, "",
       "Error: invalid --identity / WENDRO_IDENTITY\n"},
      {{"--token", "t", "--identity", "abc", "ls"}, {}, 1, "",
       "warning: other local users can read a --token value in the process list; set WENDRO_TOKEN or use a saved "
       "profile instead\nError: invalid --identity / WENDRO_IDENTITY\n"},
  };
  for (const auto& c : cases) {
    platform::ProcessOptions options;
    options.program = std::filesystem::path(WENDRO_TEST_BINARY_DIR) / ".." / "client" / "wendro";
    options.args = c.args;
    options.env = platform::Environment::empty();
    options.env.add("NO_COLOR", "1");
    for (const auto& [k, v] : c.env) options.env.add(k, v);
    auto run = platform::run(options, "", std::chrono::seconds(30));
    ASSERT_TRUE(run) << run.error().to_string();
    EXPECT_FALSE(run->timed_out);
    EXPECT_EQ(run->status.code, c.status) << run->err;
    EXPECT_EQ(run->out, c.out);
    EXPECT_TRUE(run->err.starts_with(c.err_start)) << run->err;
  }
}

}  // namespace
}  // namespace wendro::client
