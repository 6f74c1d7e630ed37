// What a process is from its name and command line, and which commands a session's process
// tree shows: tables of small snapshots.

#include <gtest/gtest.h>

#include "daemon/session_process/process_roles.hpp"
#include "daemon/session_process/session_processes.hpp"

namespace wendro::daemon::session_process {
namespace {

using Kind = ProcessRole::Kind;

// The role's text is filled only for `shell_command`; the other kinds leave it empty, and the
// comparison covers both the kind and the text.
TEST(ProcessRoles, AreTakenFromTheProgramNameAndItsArguments) {
  struct Case {
    ProcessEntry process;
    ProcessRole role;
  };
  // A login dash and an ".EXE" ending do not hide a shell: "-bash.EXE" is still bash, and the
  // argument after `-c` is its command. Flags may be bundled, as in "-ec". Without a command flag,
  // a script makes the whole argument list the text ("-l script.sh x"), while "-l" alone means an
  // interactive shell. After cmd's `/C` and PowerShell's `-Command`, all remaining arguments are
  // joined. For node and bun, leading options are skipped and the script's path decides.
  const Case cases[] = {
      {{"sudo", {"sudo", "-u", "x", "bash"}}, {Kind::wrapper, ""}},
      {{"wendro-runas", {"wendro-runas"}}, {Kind::wrapper, ""}},
      {{"claude", {"claude", "--continue"}}, {Kind::agent, ""}},
      {{"gitstatusd-linux-x86_64", {"gitstatusd-linux-x86_64"}}, {Kind::helper, ""}},
      {{"-bash.EXE", {"-bash", "-l", "-c", "ls -la"}}, {Kind::shell_command, "ls -la"}},
      {{"bash", {"bash", "-l", "script.sh", "x"}}, {Kind::shell_command, "-l script.sh x"}},
      {{"bash", {"bash", "-l"}}, {Kind::interactive_shell, ""}},
      {{"zsh", {"zsh", "--login", "--command", "make test"}}, {Kind::shell_command, "make test"}},
      {{"dash", {"sh", "-ec", "sleep 5"}}, {Kind::shell_command, "sleep 5"}},
      {{"cmd.exe", {"cmd.exe", "/C", "dir", "/s"}}, {Kind::shell_command, "dir /s"}},
      {{"cmd.exe", {"cmd.exe", "/k"}}, {Kind::interactive_shell, ""}},
      {{"pwsh", {"pwsh", "-NoProfile", "-Command", "Get-Item", "."}}, {Kind::shell_command, "Get-Item ."}},
      {{"node",
        {"node", "--no-warnings", R"(C:\Users\me\AppData\Roaming\npm\node_modules\@anthropic-ai\claude-code\cli.js)"}},
       {Kind::agent, ""}},
      {{"node", {"node", "/usr/lib/node_modules/@openai/codex/bin/codex.js"}}, {Kind::agent, ""}},
      {{"bun", {"bun", "/home/me/.bun/bin/opencode"}}, {Kind::agent, ""}},
      // Only the first plain argument names the script.
      {{"node", {"node", "server.js", "claude"}}, {Kind::other, ""}},
      {{"node", {"node"}}, {Kind::other, ""}},
      {{"vim", {"vim", "notes.txt"}}, {Kind::other, ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_process(c.process), c.role) << c.process.name;
}

TEST(ProcessRoles, CommandTextsAreCollapsedAndCutAt120Characters) {
  EXPECT_EQ(shorten_command_text("  make \t test\n  -j4 "), "make test -j4");
  // The limit is inclusive: 120 characters pass unchanged, and 200 become 117 plus three dots,
  // again 120 in total.
  const std::string exact(120, 'x');
  EXPECT_EQ(shorten_command_text(exact), exact);
  const auto cut = shorten_command_text(std::string(200, 'y'));
  EXPECT_EQ(cut, std::string(117, 'y') + "...");
  // Characters, not bytes: 121 two-byte letters keep 117 of them.
  std::string accents;
  // The letters take 242 bytes. Cutting at 117 bytes would keep 58 letters and split the next one
  // in half, leaving invalid UTF-8.
  for (int i = 0; i < 121; ++i) accents += "\xc3\xa9";
  std::string kept;
  for (int i = 0; i < 117; ++i) kept += "\xc3\xa9";
  EXPECT_EQ(shorten_command_text(accents), kept + "...");
  // Folder, leading dash, ending and letter case all go, and the backslash separates folders on
  // every platform.
  EXPECT_EQ(program_base_name(R"(C:\Tools\-Claude.EXE)"), "claude");
}

// `args` must not be empty. The initializers run in order, so the name is copied from the first
// argument before the vector is moved away.
ProcessEntry proc(std::uint32_t pid, std::optional<std::uint32_t> parent, std::vector<std::string> args) {
  return {.name = args.front(), .args = std::move(args), .parent_pid = parent, .pid = pid};
}

// Each snapshot is walked from pid 10. Shells, wrappers and agents are passed through to what they
// started, a listed command hides its own children, and `agent_started` is true once an agent lies
// on the way down.
TEST(SessionProcesses, TheTreeBelowTheRootShowsWhatAPersonOrAnAgentStarted) {
  struct Case {
    const char* name;
    std::vector<ProcessEntry> snapshot;
    std::vector<SessionProcess> expected;
  };
  // In the eval row the shell's '\'' stands for one quote, so the setup before `eval` and the
  // redirect after it drop away and "echo 'hi' there" remains. In the sibling row pid 30 comes
  // first in the snapshot, yet "sleep 9" (pid 20) is listed first, and sudo is replaced by its
  // child. In the last row pid 10 appears twice, as its own parent and as a child of 11, so a walk
  // that did not remember visited pids would not end.
  const Case cases[] = {
      {"root gone", {proc(5, 1, {"bash"})}, {}},
      {"a program the shell started, its own children unlisted",
       {proc(10, 1, {"bash"}), proc(11, 10, {"/usr/bin/vim", "a.txt"}), proc(12, 11, {"sh", "-c", "ctags"})},
       {{"vim a.txt", false}}},
      {"an agent's shell command; the agent itself is not listed",
       {proc(10, 1, {"bash"}), proc(11, 10, {"claude"}), proc(12, 11, {"bash", "-c", "npm test"}),
        proc(13, 12, {"node", "jest"})},
       {{"npm test", true}}},
      {"an eval-wrapped script keeps its quotes",
       {proc(10, 1, {"bash"}), proc(11, 10, {"codex"}),
        proc(12, 11, {"bash", "-c", R"(shopt -s extglob; eval 'echo '\''hi'\'' there' < /dev/null)"})},
       {{"echo 'hi' there", true}}},
      {"a cmd shell below an agent is not listed",
       {proc(10, 1, {"bash"}), proc(11, 10, {"claude"}), proc(12, 11, {"cmd.exe", "/c", "dir"})},
       {}},
      {"siblings in pid order, through wrappers",
       {proc(10, 1, {"bash"}), proc(30, 10, {"sudo", "top"}), proc(31, 30, {"top"}), proc(20, 10, {"sleep", "9"})},
       {{"sleep 9", false}, {"top", false}}},
      {"a root that runs a command is looked through",
       {proc(10, 1, {"sh", "-c", "make && make test"}), proc(11, 10, {"make", "test"})},
       {{"make test", false}}},
      {"helpers are left out",
       {proc(10, 1, {"zsh"}), proc(11, 10, {"gitstatusd-linux-x86_64"}), proc(12, 11, {"bash", "-c", "x"})},
       {}},
      {"a process that is its own parent, and a cycle of two",
       {proc(10, 10, {"bash"}), proc(11, 10, {"bash"}), proc(10, 11, {"bash"}), proc(12, 11, {"htop"})},
       {{"htop", false}}},
  };
  for (const auto& c : cases) {
    const auto got = list_session_processes(c.snapshot, 10);
    // Stops the test on a different length, because the loop below indexes both lists with the
    // same `i`.
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].command, c.expected[i].command) << c.name;
      EXPECT_EQ(got[i].agent_started, c.expected[i].agent_started) << c.name;
    }
  }
}

TEST(SessionProcesses, AnAgentAnywhereInTheTreeIsFound) {
  // Two separate trees and a loop: 10 holds an agent, 20 does not, and 30 and 31 are each other's
  // parent.
  const std::vector<ProcessEntry> tree{
      proc(10, 1, {"bash"}), proc(11, 10, {"node", "--no-warnings", "/opt/claude-code/cli.js"}), proc(20, 1, {"bash"}),
      proc(21, 20, {"vim"}), proc(30, 31, {"bash"}), proc(31, 30, {"bash"})};
  EXPECT_TRUE(agent_in_process_tree(tree, 10));
  // The starting process counts too, not only those below it.
  EXPECT_TRUE(agent_in_process_tree(tree, 11));
  // The agent under pid 10 must not be credited to a neighbouring tree.
  EXPECT_FALSE(agent_in_process_tree(tree, 20));
  EXPECT_FALSE(agent_in_process_tree(tree, 30)) << "a cycle ends the walk";
  // A pid that is not in the snapshot has no tree, so the answer is false and not an error.
  EXPECT_FALSE(agent_in_process_tree(tree, 99));
}

}  // namespace
}  // namespace wendro::daemon::session_process
