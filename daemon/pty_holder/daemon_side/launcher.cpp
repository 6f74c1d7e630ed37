#include "daemon/pty_holder/daemon_side/launcher.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "daemon/pty_holder/allocator_settings.hpp"
#include "daemon/pty_holder/handed_connection.hpp"
#include "util/crypto/hex.hpp"
#include "util/crypto/random.hpp"
#include "util/platform/process/detach.hpp"
#include "util/platform/process/kill.hpp"
#include "util/platform/process/tree.hpp"
#include "util/platform/programs/lookup.hpp"

namespace wendro::daemon::pty_holder {

std::filesystem::path holders_dir(const std::filesystem::path& data_dir) { return data_dir / "holders"; }

std::string holder_endpoint(const std::filesystem::path& dir, const Uuid& session_id) {
  return (dir / ("wendro-pty-" + session_id.to_string() + ".sock")).string();
}

Result<std::string> new_attach_secret() {
  auto bytes = crypto::random_array<32>();
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return crypto::hex_encode(*bytes);
}

std::vector<std::string> holder_arguments(const Uuid& session_id, const std::string& endpoint) {
  return {"pty-hold", "--session", session_id.to_string(), "--endpoint", endpoint};
}

std::filesystem::path holder_executable(const std::filesystem::path& daemon_exe) {
  auto beside = daemon_exe.parent_path() / kHolderProgram;
  std::error_code ec;
  if (std::filesystem::is_regular_file(beside, ec) && ::access(beside.c_str(), X_OK) == 0) return beside;
  return daemon_exe;
}

Result<HolderProcess> start_holder_process(const Uuid& session_id, const std::string& endpoint,
                                           const std::optional<std::filesystem::path>& program, int handed_connection) {
  std::filesystem::path exe;
  if (program) {
    exe = *program;
  } else {
    auto self = platform::self_exe();  // without the " (deleted)" mark of a replaced binary
    if (!self) return std::unexpected(std::move(self.error()).context("cannot resolve the daemon executable"));
    exe = holder_executable(*self);
  }
  platform::DetachedHandOver hand_over;
  if (handed_connection >= 0) {
    hand_over.fd = handed_connection;
    hand_over.extra_env.push_back(fmt::format("{}={}", kHandedConnectionEnv, kHandedConnectionFd));
  }
  if (!std::getenv(std::string(kAllocatorSettingsEnv).c_str())) {
    hand_over.extra_env.push_back(fmt::format("{}={}", kAllocatorSettingsEnv, kHolderAllocatorSettings));
    hand_over.extra_env.push_back(fmt::format("{}=1", kAllocatorSettingsMarkEnv));
  }
  auto started = platform::spawn_detached(exe, holder_arguments(session_id, endpoint), hand_over);
  if (!started) return std::unexpected(std::move(started.error()).context("failed to start the terminal holder"));
  return HolderProcess{static_cast<std::uint32_t>(started->pid), started->start_time, std::nullopt};
}

void kill_holder_if_same(const std::optional<std::string>& unit, std::uint32_t pid, std::optional<std::int64_t> start_time) {
  if (unit) return;
  if (auto p = platform::pid_from_number(pid)) (void)platform::kill_process_if_same(*p, start_time);
}

}  // namespace wendro::daemon::pty_holder

namespace wendro::daemon::pty_holder {

namespace {

// The daemon's own program name: a holder runs it in its pty-hold mode where no holder program
// is installed beside it.
constexpr std::string_view kDaemonProgram = "wendrod";

// The file name of a process's program, from its executable link (one system call, no read of
// its memory); empty for a kernel thread, a process gone, or one this account may not look at.
std::string program_name(pid_t pid) {
  char path[32];
  char target[4096];
  std::snprintf(path, sizeof path, "/proc/%d/exe", static_cast<int>(pid));
  const ssize_t n = ::readlink(path, target, sizeof target);
  if (n <= 0) return {};
  std::string_view link(target, static_cast<std::size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";  // a program replaced since it started
  if (link.ends_with(kDeleted)) link.remove_suffix(kDeleted.size());
  const auto slash = link.rfind('/');
  return std::string(slash == std::string_view::npos ? link : link.substr(slash + 1));
}

}  // namespace

std::vector<RunningHolder> find_running_holders(const std::filesystem::path& holders_dir) {
  std::vector<RunningHolder> found;
  const auto prefix = (holders_dir / "").string();
  // The programs a holder runs: the holder's own, or a daemon's in its pty-hold mode (this
  // one's, whatever its file is called, or the installed daemon's).
  std::vector<std::string> programs{std::string(kHolderProgram), std::string(kDaemonProgram)};
  if (auto self = platform::self_exe()) programs.push_back(self->filename().string());
  // Runs at start-up over every process of the machine: each is looked at with one stat of its
  // folder and, for this account's, one read of its executable link; only a process running
  // a holder's program has its command line read (a read of the process's memory, slow on a
  // busy process; a root daemon would otherwise read every process's).
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    pid_t pid = 0;
    auto [last, parsed_pid] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (parsed_pid != std::errc() || last != name.data() + name.size() || pid <= 0 || pid == ::getpid()) continue;
    // A process of another account is not this daemon's holder (and cannot be signalled).
    struct stat st{};
    if (::stat(it->path().c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    const auto program = program_name(pid);
    if (program.empty() || std::find(programs.begin(), programs.end(), program) == programs.end()) continue;
    // The holder's own command line: "pty-hold --session <id> --endpoint <endpoint>", as
    // holder_arguments writes it, after the program.
    auto args = platform::read_cmdline(pid);
    if (args.size() != 6 || args[1] != "pty-hold" || args[2] != "--session" || args[4] != "--endpoint") continue;
    const auto& id = args[3];
    const auto& endpoint = args[5];
    if (!endpoint.starts_with(prefix)) continue;
    auto parsed = Uuid::parse(id);
    if (!parsed || endpoint != holder_endpoint(holders_dir, *parsed)) continue;
    found.push_back({.session_id = id, .pid = pid, .start_time = platform::process_start_time(pid)});
  }
  return found;
}

std::vector<std::string> end_holders_not_kept(const std::vector<RunningHolder>& found,
                                              const std::vector<std::string>& kept) {
  std::vector<std::string> ended;
  for (const auto& holder : found) {
    if (std::find(kept.begin(), kept.end(), holder.session_id) != kept.end()) continue;
    if (platform::kill_process_if_same(holder.pid, holder.start_time)) ended.push_back(holder.session_id);
  }
  return ended;
}

std::vector<std::string> end_unowned_holders(const std::filesystem::path& holders_dir,
                                             const std::vector<std::string>& kept) {
  return end_holders_not_kept(find_running_holders(holders_dir), kept);
}

}  // namespace wendro::daemon::pty_holder
