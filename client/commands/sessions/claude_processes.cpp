#include "client/commands/sessions/claude_processes.hpp"

#include <charconv>
#include <filesystem>

#include <fmt/format.h>

#include "util/platform/files/private_files.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::client {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_small(const fs::path& p) {
  auto text = platform::read_file(p, 1 << 20);
  if (!text) return std::nullopt;
  return *text;
}

std::string row_dir(const ClaudeProcess& p) { return p.working_dir ? shorten_dir_left(*p.working_dir) : "-"; }

}  // namespace

Result<std::vector<ClaudeProcess>> list_claude_processes() {
  std::vector<ClaudeProcess> out;
  std::error_code ec;
  fs::directory_iterator it("/proc", ec);
  if (ec) return failf("listing processes: {}", ec.message());
  for (const auto& entry : it) {
    const auto name = entry.path().filename().string();
    std::uint32_t pid = 0;
    auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (err != std::errc() || end != name.data() + name.size()) continue;
    // A process may end while it is read: whatever cannot be read leaves it out or blank.
    auto comm = read_small(entry.path() / "comm");
    if (!comm || !text::ascii_lower(text::trim_space(*comm)).starts_with("claude")) continue;
    ClaudeProcess p{.pid = pid};
    if (auto raw = read_small(entry.path() / "cmdline"); raw && !raw->empty()) {
      if (raw->back() == '\0') raw->pop_back();
      for (auto& c : *raw) c = c == '\0' ? ' ' : c;
      p.cmdline = text::lossy_utf8(*raw);
    }
    auto exe = fs::read_symlink(entry.path() / "exe", ec);
    if (!ec) p.working_dir = exe.parent_path().string();
    out.push_back(std::move(p));
  }
  return out;
}

std::string shorten_dir_left(std::string_view text) {
  std::vector<std::size_t> starts;  // byte offset of each character
  for (std::size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  if (starts.size() <= 28) return std::string(text);
  return "..." + std::string(text.substr(starts[starts.size() - 25]));
}

Result<void> print_claude_processes(const Console& console, const std::vector<ClaudeProcess>& processes) {
  if (processes.empty()) {
    console.print("No running Claude processes found.\n");
    return {};
  }
  std::string out = fmt::format("{:<8} {:<30} COMMAND\n{}\n", "PID", "WORKING DIR", std::string(80, '-'));
  for (const auto& p : processes) out += fmt::format("{:<8} {:<30} {}\n", p.pid, row_dir(p), p.cmdline.value_or("-"));
  console.print(out);
  return {};
}

Result<std::uint32_t> pick_claude_process(const Console& console, const std::vector<ClaudeProcess>& processes,
                                          std::FILE* in) {
  if (processes.empty()) return fail("no running Claude processes found; use --pid to specify one manually");
  std::string out = fmt::format("Running Claude processes:\n  {:<4} {:<8} {:<30} COMMAND\n  {}\n", "#", "PID",
                                "WORKING DIR", std::string(76, '-'));
  for (std::size_t i = 0; i < processes.size(); ++i)
    out += fmt::format("  {:<4} {:<8} {:<30} {}\n", i + 1, processes[i].pid, row_dir(processes[i]),
                       processes[i].cmdline.value_or("-"));
  out += fmt::format("\nEnter number to adopt (1-{}): ", processes.size());
  console.print(out);
  if (std::fflush(console.out) != 0) return fail("writing to standard output failed");
  std::string line;
  for (int c; (c = std::fgetc(in)) != EOF && c != '\n';) line.push_back(static_cast<char>(c));
  if (std::ferror(in)) return fail("reading standard input failed");
  std::string_view answer = text::trim_space(line);
  if (answer.starts_with('+')) answer.remove_prefix(1);
  std::size_t n = 0;
  auto [end, err] = std::from_chars(answer.data(), answer.data() + answer.size(), n);
  if (answer.empty() || err != std::errc() || end != answer.data() + answer.size() || n < 1 || n > processes.size())
    return fail("invalid selection");
  return processes[n - 1].pid;
}

}  // namespace wendro::client
