/*
 * Checks how a flat list of process records becomes a session's tree and how agents are recognised
 * in it. The first tests work on a hand-made snapshot with fixed pids. The last two read the
 * machine's real processes: one spawns a shell with known children and compares two ways of taking
 * a snapshot, the other describes the test process itself.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "daemon/session_supervision/process_scan.hpp"
#include "util/platform/process/kill.hpp"
#include "util/platform/process/process.hpp"
#include "util/platform/process/tree.hpp"

namespace wendro::daemon::session_supervision {
namespace {

ProcessRecord proc(std::uint32_t pid, std::optional<std::uint32_t> parent, std::string name, std::vector<std::string> command) {
  return {.pid = pid, .parent_pid = parent, .name = std::move(name), .command = std::move(command)};
}

// A shell (10) running a build (12, with a compiler 15) and an agent started through node (11),
// beside an agent that is not in the session (20).
const std::vector<ProcessRecord> kSnapshot{
    proc(20, 1, "claude", {"claude"}),
    proc(12, 10, "make", {"make", "-j2"}),
    proc(10, 1, "bash", {"-bash"}),
    proc(15, 12, "cc1plus", {}),
    proc(11, 10, "node", {"/usr/bin/node", "/opt/lib/codex.js", "--yolo"}),
};

// The snapshot is deliberately out of order, so the order comes from the walk: root 10, its
// children 11 and 12, then grandchild 15. A root that is not in the snapshot gives an empty tree.
TEST(ProcessScan, TheTreeIsListedLevelByLevelInPidOrder) {
  std::vector<std::uint32_t> pids;
  for (const auto& p : process_subtree(kSnapshot, 10)) pids.push_back(p.pid);
  EXPECT_EQ(pids, (std::vector<std::uint32_t>{10, 11, 12, 15}));
  EXPECT_TRUE(process_subtree(kSnapshot, 99).empty());
}

// The file name of the program path counts even when the process name differs, as with
// "MainThread". For a runtime such as node the script's name decides, without its extension. An
// argument of an ordinary program, like vim's claude.md, does not count.
TEST(ProcessScan, AgentsAreRecognisedByNameOrTheScriptARuntimeRuns) {
  struct Case {
    ProcessRecord process;
    bool agent;
  };
  const Case cases[] = {
      {proc(1, {}, "claude", {}), true},
      {proc(1, {}, "MainThread", {"/home/u/.local/bin/claude", "--continue"}), true},
      {proc(1, {}, "node", {"node", "/usr/lib/gemini.mjs"}), true},
      {proc(1, {}, "node", {"node", "server.js"}), false},
      {proc(1, {}, "vim", {"vim", "claude.md"}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_agent_program(c.process), c.agent) << c.process.name;
  EXPECT_TRUE(agent_in_process_tree(kSnapshot, 10));
  // Below 12 there are only make and cc1plus; the agents 11 and 20 lie outside that subtree.
  EXPECT_FALSE(agent_in_process_tree(kSnapshot, 12));
}

TEST(ProcessScan, TheSessionsOwnProgramIsLeftOutOfItsProcesses) {
  // The entries keep the tree's order without the root, so indexes 0, 1 and 2 are pids 11, 12 and
  // 15.
  auto listed = describe_session_processes(kSnapshot, 10);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].command, "/usr/bin/node /opt/lib/codex.js --yolo");
  EXPECT_TRUE(listed[0].agent_started);
  EXPECT_EQ(listed[1].command, "make -j2");
  EXPECT_EQ(listed[2].command, "cc1plus");  // unreadable arguments: the name
  EXPECT_FALSE(listed[2].agent_started);
}

// The trees' own snapshot must give what the machine's full one gives for those trees: the
// same processes, parents and commands, so the presence pass decides alike.
TEST(ProcessScan, TheTreesSnapshotGivesTheFullSnapshotsTrees) {
  // Gives four processes on three levels: the shell, its sleep, a subshell, and the subshell's
  // sleep.
  auto child = platform::spawn({.program = "/bin/sh", .args = {"-c", "sleep 100 & (sleep 100 & wait) & wait"}});
  ASSERT_TRUE(child) << child.error().to_string();
  const auto root = static_cast<std::uint32_t>(child->pid());
  auto pids_of = [](const std::vector<ProcessRecord>& tree) {
    std::vector<std::pair<std::uint32_t, std::optional<std::uint32_t>>> out;
    for (const auto& p : tree) out.emplace_back(p.pid, p.parent_pid);
    return out;
  };
  // Settled once both sleeps run their own program.
  auto settled = [&](const std::vector<ProcessRecord>& tree) {
    // A forked child shows the shell's command line until it executes sleep, so four processes
    // alone do not mean the tree is ready.
    return tree.size() == 4 && std::ranges::count_if(tree, [](const ProcessRecord& p) {
             return p.command == std::vector<std::string>{"sleep", "100"};
           }) == 2;
  };
  std::vector<ProcessRecord> trees;
  // Gives up after 500 tries 10 ms apart, about five seconds; the size assertion below then fails.
  for (int i = 0; i < 500 && !settled(process_subtree(trees, root)); ++i) {
    if (i > 0) ::usleep(10000);
    trees = snapshot_process_trees({root, 0x7ffffff0, root});
  }
  const auto own = process_subtree(trees, root);
  ASSERT_EQ(own.size(), 4u);
  EXPECT_EQ(trees.size(), 4u);  // the gone root and the repeated one add nothing
  const auto full = process_subtree(snapshot_processes(), root);
  EXPECT_EQ(pids_of(own), pids_of(full));
  for (std::size_t i = 0; i < own.size() && i < full.size(); ++i) EXPECT_EQ(own[i].command, full[i].command) << own[i].pid;
  // Siblings are in pid order, so this expects the first sleep, forked before the subshell, to
  // have the lower pid.
  EXPECT_EQ(own[1].command, (std::vector<std::string>{"sleep", "100"}));
  EXPECT_TRUE(snapshot_process_trees({}).empty() || !platform::kernel_lists_children());
  // The whole tree is killed because the sleeps would outlive the shell; the wait then reaps the
  // shell.
  platform::kill_process_tree(child->pid());
  (void)child->wait();
}

TEST(ProcessScan, TheStallProbeDescribesALiveTree) {
  auto tree = describe_process_tree(static_cast<std::uint32_t>(::getpid()));
  ASSERT_FALSE(tree.empty());
  EXPECT_EQ(tree[0].pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_TRUE(tree[0].state && tree[0].state->size() == 1);
  EXPECT_TRUE(tree[0].cpu_ms);
  EXPECT_TRUE(describe_process_tree(0x7ffffff0).empty());
}

}  // namespace
}  // namespace wendro::daemon::session_supervision
