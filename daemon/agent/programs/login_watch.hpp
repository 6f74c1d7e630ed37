#pragma once
// Two watchers of an agent session's output. An SDK-mode session's authentication failures
// become one `agent_auth_required` notice per failure episode (a successful result ends the
// episode); an agent sign-in command's terminal output becomes an `agent_login_prompt` (the
// sign-in address, the device code, whether a code must be pasted) whenever what it shows
// changes. Both speak through the session's own output as status lines, never read status
// lines themselves, and end when the session's output ends.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "daemon/session/neighbours.hpp"
#include "protocol/agent/providers/provider.hpp"

namespace wendro::daemon {
class SessionManager;
}

namespace wendro::daemon::agent {

inline constexpr std::size_t kLoginOutputWindow = 16384;

struct DetectedLoginPrompt {
  std::string url;
  std::optional<std::string> user_code;
  bool needs_code = false;
  bool operator==(const DetectedLoginPrompt&) const = default;
};

// The sign-in address (the last https address naming an authorisation or device page), the
// last device code alone on its line, and whether the program asks for a pasted code; none
// without an address.
std::optional<DetectedLoginPrompt> detect_agent_login_prompt(std::string_view text);

// A successful end of a turn: claude "result" without an error, codex "turn.completed", a
// "wendro_result" that succeeded.
bool is_success_result(std::string_view chunk);

// The sign-in watcher's state: the newest output within the window, and the prompt published
// last. `feed` gives the prompt to publish now, if any.
class LoginPromptTracker {
 public:
  std::optional<DetectedLoginPrompt> feed(std::string_view chunk);
  // Marks the prompt published (a prompt that could not be written is looked for again).
  void published(const DetectedLoginPrompt& prompt) { last_ = prompt; }

 private:
  std::string buffer_;
  std::optional<DetectedLoginPrompt> last_;
};

// The authentication watcher's state: `feed` gives the failure's detail when a new failure
// episode begins.
class AuthFailureTracker {
 public:
  std::optional<std::string> feed(std::string_view chunk);

 private:
  bool raised_ = false;
};

// The sign-in watcher of an agent's sign-in command session, and the authentication watcher of
// an SDK-mode session, each a task on `executor` with its own subscription.
void spawn_agent_login_watch(const boost::asio::any_io_executor& executor, std::weak_ptr<SessionManager> sessions,
                             const Uuid& session_id, AgentProvider provider, session::OutputReceiver output);
void spawn_agent_auth_watch(const boost::asio::any_io_executor& executor, std::weak_ptr<SessionManager> sessions,
                            const Uuid& session_id, std::string working_dir, AgentProvider provider,
                            std::optional<std::string> run_as_user, session::OutputReceiver output);

// Fills the session manager's two watcher slots; the watchers run on `executor`.
void install_agent_login_watchers(const std::shared_ptr<SessionManager>& sessions, const boost::asio::any_io_executor& executor);

}  // namespace wendro::daemon::agent
