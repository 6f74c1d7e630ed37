#pragma once
// Live output of the shell commands a coding agent runs through its Bash tool in an SDK-mode
// session. The agent writes a running task's output to a task file and announces the task in
// its event stream; a follower re-reads the end of that file once a second and publishes it
// into the session as a "wendro_tool_output" event (a task on the daemon's loop; the file's search
// and reads go through the blocking pool), until the agent reports the task's end or
// the tool call's result. Followers only read: the task file and the folder holding it are
// opened without following links, so a link planted in a temporary folder cannot redirect them.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "util/error.hpp"
#include "util/json/document.hpp"
#include "util/platform/unique_fd.hpp"

namespace wendro::daemon::shell_commands {

inline constexpr std::size_t kTaskTailBytes = 16384;

// Where an agent keeps its task files: the folders CLAUDE_CODE_TMPDIR, TMPDIR, TEMP and TMP of
// its session environment name (in that order, each once), then this process's temporary folder.
std::vector<std::filesystem::path> agent_temp_folders(const std::map<std::string, std::string>& session_env);

// The first existing regular file <entry>/<project>/tasks/<task_id>.output, or one level deeper
// (<entry>/<sub>/<project>/...), below each root in order; a first-level file wins over a
// second-level one below the same entry. Folders that cannot be listed are passed over.
std::optional<std::filesystem::path> find_task_output_file(const std::vector<std::filesystem::path>& roots,
                                                           std::string_view project, std::string_view task_id);
// The file for reading; a link in place of the file or of its folder is refused. Error "task file
// path has no parent" for a bare name.
Result<platform::UniqueFd> open_task_output_file(const std::filesystem::path& path);

// The event line for the bytes a follower holds of the file's end: {"output", "tool_use_id",
// "total_bytes", "type"}; a tail that does not start at the file's beginning loses its cut first
// line.
std::string tool_output_event(std::string_view tool_use_id, std::string_view held, std::uint64_t total_bytes);

struct BashFollowTimings {
  std::chrono::milliseconds search_for{10000};
  std::chrono::milliseconds search_every{500};
  std::chrono::milliseconds poll_every{1000};
};

// What one follower needs: the task, where its file may be, and where its records go.
struct BashTaskFollow {
  std::string tool_use_id;
  std::string task_id;
  std::string session_id;  // the agent's own session id, a folder name of its task files
  std::vector<std::filesystem::path> roots;
  std::function<void(std::string)> publish;  // one output chunk of the session
  BashFollowTimings timings;
};

// Set, from any thread, to end a follower at once (also in the middle of a wait).
class FollowerStop {
 public:
  void stop();
  bool stopped() const;
  // Waits `d` on the awaiting task's executor; false when stopped meanwhile.
  boost::asio::awaitable<bool> sleep(std::chrono::milliseconds d) const;

 private:
  struct State;
  std::shared_ptr<State> state_ = make_state();
  static std::shared_ptr<State> make_state();
};

// Follows the task's file until stopped or until the file is missing or unreadable (each end
// logged at DEBUG).
boost::asio::awaitable<void> stream_bash_task_output(BashTaskFollow follow, FollowerStop stop,
                                                     boost::asio::thread_pool& blocking);

// The followers of one agent process, one per tool use id, owned by its event reader. `end`
// may come from another thread than `update`.
class BashLiveOutput {
 public:
  // Starts a follower and gives its stop (`follow_on_loop` in the daemon).
  using Starter = std::function<FollowerStop(BashTaskFollow)>;
  BashLiveOutput(std::vector<std::filesystem::path> roots, std::function<void(std::string)> publish, Starter start);

  // Handles one agent event: starts a follower for a foreground Bash task, stops the followers
  // whose task ended or whose tool call has its result. Does nothing once ended.
  void update(const json::Node& event);
  // Stops every follower and starts none again: the agent process is gone, and a task file it
  // left behind would otherwise be followed for as long as the daemon runs.
  void end();
  std::size_t running() const;

 private:
  void stop(const std::string& tool_use_id);

  std::vector<std::filesystem::path> roots_;
  std::function<void(std::string)> publish_;
  Starter start_;
  mutable std::mutex mutex_;
  bool ended_ = false;
  std::map<std::string, FollowerStop> followers_;
};

// Starts each follower as a task on a strand of `loop`, its file work on `blocking`.
BashLiveOutput::Starter follow_on_loop(const boost::asio::any_io_executor& loop, boost::asio::thread_pool& blocking);

inline void update_bash_followers(BashLiveOutput& live, const json::Node& event) { live.update(event); }

}  // namespace wendro::daemon::shell_commands
