/*
 * Picks the processes whose name begins with "claude" out of the process table, describes each as
 * a ProcessInfo, and wraps the list as a reply. A table that cannot be listed and an exception
 * thrown on the way both end as an empty list, so the client gets a normal reply.
 */
#include "daemon/files/claude_processes.hpp"

#include <exception>

#include "protocol/server_message/node/inspection.hpp"
#include "util/platform/process/tree.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::files {

std::vector<ProcessInfo> list_claude_processes() {
  std::vector<ProcessInfo> out;
  auto all = platform::list_processes();
  if (!all) return out;
  for (const auto& p : *all) {
    if (!text::ascii_lower(p.name).starts_with("claude")) continue;
    ProcessInfo info{.pid = static_cast<std::uint32_t>(p.pid)};
    if (auto exe = platform::read_exe(p.pid)) info.working_dir = text::lossy_utf8(exe->parent_path().string());
    const auto args = platform::read_cmdline(p.pid);
    if (!args.empty()) {
      std::string line;
      // Joined with single spaces and without quoting: "claude", "-p", "a b" becomes "claude -p a
      // b".
      for (const auto& a : args) line += (line.empty() ? "" : " ") + a;
      info.cmdline = text::lossy_utf8(line);
    }
    out.push_back(std::move(info));
  }
  return out;
}

ServerMessage process_list_reply() {
  std::vector<ProcessInfo> processes;
  try {
    processes = list_claude_processes();
  } catch (const std::exception&) {
    // An unreadable process table reads as no Claude process.
  }
  return ServerMessage::make(server_message::ProcessList{std::move(processes)});
}

}  // namespace wendro::daemon::files
