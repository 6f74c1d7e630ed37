#include "daemon/shell_commands/bash_live_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "util/async/change_signal.hpp"
#include "util/clock.hpp"
#include "util/json/writer.hpp"
#include "util/platform/sys_error.hpp"
#include "util/run_blocking.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::shell_commands {

namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

const Log& bash_log() {
  static const Log log("wendro_daemon::session::bash_live_output");
  return log;
}

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Folder entries of `dir`, in listing order; none when it cannot be listed.
std::vector<fs::path> subfolders(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec)) out.push_back(it->path());
  }
  return out;
}

// A non-empty text of ASCII letters, digits, '-' and '_': a folder or file name as it stands.
std::optional<std::string> safe_id(const json::Node& event, std::string_view key) {
  const json::Node* v = event.find(key);
  if (!v || !v->is_string() || v->as_string().empty()) return std::nullopt;
  for (char c : v->as_string()) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return std::nullopt;
  }
  return std::string(v->as_string());
}

std::optional<std::string> string_field(const json::Node& event, std::string_view key) {
  const json::Node* v = event.find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->as_string());
}

// The tool use ids whose calls the event ends.
std::vector<std::string> ended_tool_uses(const json::Node& event, std::string_view type) {
  std::vector<std::string> out;
  if (type == "user") {
    const json::Node* message = event.find("message");
    const json::Node* content = message && message->is_object() ? message->find("content") : nullptr;
    if (!content || !content->is_array()) return out;
    for (const auto& item : content->as_array()) {
      if (!item.is_object()) continue;
      const json::Node* item_type = item.find("type");
      if (!item_type || !item_type->is_string() || item_type->as_string() != "tool_result") continue;
      if (auto id = string_field(item, "tool_use_id")) out.push_back(std::move(*id));
    }
  } else if (type == "system" && string_field(event, "subtype") == "task_notification") {
    if (auto id = string_field(event, "tool_use_id")) out.push_back(std::move(*id));
  }
  return out;
}

std::optional<platform::UniqueFd> open_follow_file(const BashTaskFollow& follow) {
  auto path = find_task_output_file(follow.roots, follow.session_id, follow.task_id);
  if (!path) return std::nullopt;
  auto opened = open_task_output_file(*path);
  if (!opened) {
    bash_log().debug("refused Bash task file", {kv("path", path->string()), kv("error", opened.error().to_string())});
    return std::nullopt;
  }
  return std::move(*opened);
}

Result<std::string> read_from(int fd, std::uint64_t start) {
  std::string out;
  char buffer[8192];
  for (off_t at = static_cast<off_t>(start);;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return platform::fail_errno(errno, "reading the task file");
    }
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
}

}  // namespace

std::vector<fs::path> agent_temp_folders(const std::map<std::string, std::string>& session_env) {
  std::vector<fs::path> roots;
  auto add = [&](const fs::path& p) {
    if (!p.empty() && std::ranges::find(roots, p) == roots.end()) roots.push_back(p);
  };
  for (const char* name : {"CLAUDE_CODE_TMPDIR", "TMPDIR", "TEMP", "TMP"}) {
    if (auto it = session_env.find(name); it != session_env.end()) add(it->second);
  }
  std::error_code ec;
  add(fs::temp_directory_path(ec));
  return roots;
}

std::optional<fs::path> find_task_output_file(const std::vector<fs::path>& roots, std::string_view project,
                                              std::string_view task_id) {
  const fs::path relative = fs::path(project) / "tasks" / (std::string(task_id) + ".output");
  for (const auto& root : roots) {
    for (const auto& entry : subfolders(root)) {
      if (regular_file(entry / relative)) return entry / relative;
      for (const auto& deeper : subfolders(entry)) {
        if (regular_file(deeper / relative)) return deeper / relative;
      }
    }
  }
  return std::nullopt;
}

Result<platform::UniqueFd> open_task_output_file(const fs::path& path) {
  const fs::path parent = path.parent_path(), name = path.filename();
  if (parent.empty() || name.empty()) return fail("task file path has no parent");
  platform::UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return platform::fail_errno(errno, "opening the folder of the task file");
  platform::UniqueFd file(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!file) return platform::fail_errno(errno, "opening the task file");
  return file;
}

std::string tool_output_event(std::string_view tool_use_id, std::string_view held, std::uint64_t total_bytes) {
  std::string output = text::lossy_utf8(held);
  if (held.size() < total_bytes) {
    if (auto newline = output.find('\n'); newline != std::string::npos) output.erase(0, newline + 1);
  }
  json::Object event;
  event.push_back({"output", json::Value(std::move(output))});
  event.push_back({"tool_use_id", json::Value(tool_use_id)});
  event.push_back({"total_bytes", json::Value(total_bytes)});
  event.push_back({"type", json::Value("wendro_tool_output")});
  return json::to_compact(json::Value(std::move(event)));
}

struct FollowerStop::State {
  std::atomic<bool> stopped{false};
  async::ChangeSignal changed;
};

std::shared_ptr<FollowerStop::State> FollowerStop::make_state() { return std::make_shared<State>(); }

void FollowerStop::stop() {
  state_->stopped = true;
  state_->changed.notify();
}

bool FollowerStop::stopped() const { return state_->stopped; }

asio::awaitable<bool> FollowerStop::sleep(std::chrono::milliseconds d) const {
  auto state = state_;
  const auto executor = co_await asio::this_coro::executor;
  auto listener = state->changed.listen(executor);
  if (state->stopped) co_return false;
  const std::optional<Clock::SteadyTime> until = Clock::real().now_steady() + d;
  (void)co_await listener.wait(until);
  co_return !state->stopped;
}

namespace {

// What a follower holds of its file: the end of it, up to kTaskTailBytes, and what it published.
struct TaskTail {
  std::string held;
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> published;
};

// One look at the file (blocking): the event to publish when it changed, or none; an error ends
// the follower.
Result<std::optional<std::string>> read_task_tail(int fd, TaskTail& tail, std::string_view tool_use_id) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    bash_log().debug("Bash task file unreadable; live output stops",
                     {kv("tool_use_id", tool_use_id), kv("error", platform::errno_text(errno))});
    return fail("unreadable");
  }
  const auto length = static_cast<std::uint64_t>(st.st_size);
  if (length != tail.offset) {
    const std::uint64_t floor = length > kTaskTailBytes ? length - kTaskTailBytes : 0;
    // A file that shrank was truncated or replaced; one that grew past the window is read from its end.
    const std::uint64_t start = length < tail.offset ? floor : std::max(tail.offset, floor);
    auto bytes = read_from(fd, start);
    if (!bytes) {
      bash_log().debug("Bash task file read failed; live output stops",
                       {kv("tool_use_id", tool_use_id), kv("error", bytes.error().to_string())});
      return std::unexpected(std::move(bytes.error()));
    }
    if (start != tail.offset) tail.held.clear();
    tail.held += *bytes;
    if (tail.held.size() > kTaskTailBytes) tail.held.erase(0, tail.held.size() - kTaskTailBytes);
    tail.offset = start + bytes->size();
  }
  if (tail.offset == 0 || tail.published == tail.offset) return std::optional<std::string>{};
  tail.published = tail.offset;
  return std::optional<std::string>(tool_output_event(tool_use_id, tail.held, tail.offset));
}

}  // namespace

asio::awaitable<void> stream_bash_task_output(BashTaskFollow follow, FollowerStop stop, asio::thread_pool& blocking) {
  auto& clock = Clock::real();
  const auto deadline = clock.now_steady() + follow.timings.search_for;
  std::optional<platform::UniqueFd> file;
  for (;;) {
    if (stop.stopped()) co_return;
    auto look = [&follow] { return open_follow_file(follow); };
    file = co_await run_blocking(blocking, look);
    if (file || clock.now_steady() >= deadline) break;
    const bool going = co_await stop.sleep(follow.timings.search_every);
    if (!going) co_return;
  }
  if (!file) {
    bash_log().debug("Bash task file not found; no live output",
                     {kv("tool_use_id", follow.tool_use_id), kv("task_id", follow.task_id)});
    co_return;
  }
  TaskTail tail;
  for (;;) {
    const bool going = co_await stop.sleep(follow.timings.poll_every);
    if (!going) co_return;
    auto read = [fd = file->get(), &tail, &follow] { return read_task_tail(fd, tail, follow.tool_use_id); };
    auto line = co_await run_blocking(blocking, read);
    if (!line) co_return;
    if (*line) follow.publish(std::move(**line));
  }
}

BashLiveOutput::Starter follow_on_loop(const asio::any_io_executor& loop, asio::thread_pool& blocking) {
  return [loop, &blocking](BashTaskFollow follow) {
    FollowerStop stop;
    spawn_logged(asio::make_strand(loop), "Bash task output", stream_bash_task_output(std::move(follow), stop, blocking));
    return stop;
  };
}

BashLiveOutput::BashLiveOutput(std::vector<fs::path> roots, std::function<void(std::string)> publish, Starter start)
    : roots_(std::move(roots)), publish_(std::move(publish)), start_(std::move(start)) {}

void BashLiveOutput::stop(const std::string& tool_use_id) {
  auto it = followers_.find(tool_use_id);
  if (it == followers_.end()) return;
  it->second.stop();
  followers_.erase(it);
}

std::size_t BashLiveOutput::running() const {
  std::lock_guard lock(mutex_);
  return followers_.size();
}

void BashLiveOutput::end() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  for (auto& [id, follower] : followers_) follower.stop();
  followers_.clear();
}

void BashLiveOutput::update(const json::Node& event) {
  if (!event.is_object()) return;
  std::lock_guard lock(mutex_);
  if (ended_) return;
  const std::string type = string_field(event, "type").value_or("");
  for (const auto& id : ended_tool_uses(event, type)) stop(id);
  if (type != "system" || string_field(event, "subtype") != "task_started") return;
  if (string_field(event, "task_type") != "local_bash") return;
  if (const json::Node* bg = event.find("is_backgrounded"); bg && bg->is_bool() && bg->as_bool()) return;
  auto tool_use_id = string_field(event, "tool_use_id");
  auto task_id = safe_id(event, "task_id");
  auto session_id = safe_id(event, "session_id");
  if (!tool_use_id || !task_id || !session_id) return;
  FollowerStop started = start_(BashTaskFollow{.tool_use_id = *tool_use_id,
                                               .task_id = *task_id,
                                               .session_id = *session_id,
                                               .roots = roots_,
                                               .publish = publish_});
  stop(*tool_use_id);  // a second start of the same tool use replaces the first follower
  followers_.insert_or_assign(*tool_use_id, std::move(started));
}

}  // namespace wendro::daemon::shell_commands
