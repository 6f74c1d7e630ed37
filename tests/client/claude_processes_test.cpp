// The Claude process table of `wendro ps` and the picker of `wendro adopt`.

#include <cstdio>

#include <gtest/gtest.h>

#include "client/commands/sessions/claude_processes.hpp"
#include "tests/client/scripted_daemon.hpp"

namespace wendro::client {
namespace {
using testing::CapturedConsole;

TEST(ClaudeProcesses, WorkingFolderIsShortenedFromTheLeft) {
  const std::string d28(28, 'd');
  EXPECT_EQ(shorten_dir_left(d28), d28);
  EXPECT_EQ(shorten_dir_left("x" + d28), "..." + std::string(25, 'd'));
  const std::string wide = "/home/\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9/projects/abcdef";  // 32 characters
  std::string last25;
  for (int i = 0; i < 9; ++i) last25 += "\u00e9";
  EXPECT_EQ(shorten_dir_left(wide), "..." + last25 + "/projects/abcdef") << "counted in characters";
}

TEST(ClaudeProcesses, TableAndPicker) {
  const std::vector<ClaudeProcess> processes{{11, "claude --resume", "/usr/lib/claude"}, {22, std::nullopt, std::nullopt}};
  CapturedConsole table;
  ASSERT_TRUE(print_claude_processes(table.console, processes));
  EXPECT_EQ(table.out(), "PID      WORKING DIR                    COMMAND\n" + std::string(80, '-') +
                             "\n11       /usr/lib/claude                claude --resume\n"
                             "22       -                              -\n");

  struct Answer {
    std::string typed;
    std::optional<std::uint32_t> pid;
  };
  for (const auto& a : std::vector<Answer>{{" 2 \n", 22}, {"+1\n", 11}, {"0\n", {}}, {"-1\n", {}}, {"3\n", {}},
                                           {"\n", {}}, {"+\n", {}}, {"1x\n", {}}, {"", {}}}) {
    CapturedConsole console;
    std::FILE* in = ::fmemopen(const_cast<char*>(a.typed.data()), a.typed.size(), "r");
    if (a.typed.empty()) in = std::tmpfile();
    auto picked = pick_claude_process(console.console, processes, in);
    std::fclose(in);
    if (a.pid) {
      ASSERT_TRUE(picked) << a.typed;
      EXPECT_EQ(*picked, *a.pid);
    } else {
      ASSERT_FALSE(picked) << a.typed;
      EXPECT_EQ(picked.error().to_string(), "invalid selection");
    }
    EXPECT_TRUE(console.out().ends_with("\n\nEnter number to adopt (1-2): ")) << console.out();
  }
  CapturedConsole none;
  auto empty = pick_claude_process(none.console, {}, stdin);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(), "no running Claude processes found; use --pid to specify one manually");
}

}  // namespace
}  // namespace wendro::client
