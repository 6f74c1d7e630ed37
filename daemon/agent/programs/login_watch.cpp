#include "daemon/agent/programs/login_watch.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/broadcast.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/session/agent_program/agent_failure.hpp"
#include "daemon/session/neighbours.hpp"
#include "daemon/session/output/stream.hpp"
#include "daemon/session/events.hpp"
#include "daemon/session/session_manager.hpp"
#include "protocol/server_message/sessions.hpp"
#include "util/clock.hpp"
#include "util/json/parser.hpp"
#include "util/text/ascii.hpp"
#include "util/text/strip_ansi.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;

namespace {

const Log& watch_log() {
  static const Log l("wendro_daemon::session::agent_login");
  return l;
}

bool is_status_line(std::string_view chunk) { return chunk.size() >= session::kStatusPrefix.size() && chunk.starts_with(session::kStatusPrefix); }

bool ends_address(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == 0x07 || c == 0x1b || c == '<' ||
         c == '>' || c == ')';
}

bool is_code_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// XXXX-XXXX to XXXX-XXXXXXXX, capitals and digits.
bool is_device_code(std::string_view s) {
  if (s.size() < 9 || s.size() > 13 || s[4] != '-') return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (i != 4 && !is_code_char(s[i])) return false;
  return true;
}

AgentProvider provider_of(session::AgentLoginKind kind) {
  switch (kind) {
    case session::AgentLoginKind::Claude: return AgentProvider::Claude;
    case session::AgentLoginKind::Codex: return AgentProvider::Codex;
    case session::AgentLoginKind::OpenCode: return AgentProvider::OpenCode;
  }
  return AgentProvider::Claude;
}

// Appends the status line to the live session's output; nothing when it is gone.
void publish_status(const std::weak_ptr<SessionManager>& sessions, const Uuid& session_id, const ServerMessage& message) {
  auto manager = sessions.lock();
  if (!manager) return;
  auto session = manager->find_session(session_id);
  if (!session) return;
  session::publish_output_chunk(session->output(), session::status_marker(message));
}

constexpr auto kSessionCheck = std::chrono::seconds(2);

// Hands every chunk of one subscription but status lines to `on_chunk`, until the subscription
// closes or the session is gone (looked for whenever the output is quiet); lost chunks are
// skipped. The watch runs on a strand of its own and waits on a timer of the loop, which the
// subscription's sends cancel: a waiting watch is held by its loop alone, so it goes with the
// loop when the daemon stops. (A wait parked in a queue that the subscription holds would hold
// itself: the subscription, its waker and the parked task each keep the next alive.)
class ChunkWatch {
 public:
  ChunkWatch(const asio::any_io_executor& executor, session::OutputReceiver output, std::weak_ptr<SessionManager> sessions,
             Uuid session_id, std::function<void(const std::string&)> on_chunk)
      : strand_(asio::make_strand(executor)),
        timer_(std::make_shared<Timer>(strand_)),
        output_(std::move(output)),
        sessions_(std::move(sessions)),
        session_id_(session_id),
        on_chunk_(std::move(on_chunk)) {
    // A send wakes the watch through its strand, at most one wake-up on the way at a time; the
    // waker keeps the timer only weakly.
    auto pending = std::make_shared<std::atomic<bool>>(false);
    output_->set_waker([strand = strand_, timer = std::weak_ptr<Timer>(timer_), pending] {
      if (pending->exchange(true)) return;
      asio::post(strand, [timer, pending] {
        pending->store(false);
        if (auto t = timer.lock()) t->cancel();
      });
    });
  }

  const asio::strand<asio::any_io_executor>& strand() const { return strand_; }

  asio::awaitable<void> run() {
    for (;;) {
      auto got = output_->try_recv();
      if (got.kind == Received::Kind::closed) co_return;
      if (got.kind == Received::Kind::message) {
        if (got.message && !is_status_line(got.message->data)) on_chunk_(got.message->data);
        continue;
      }
      if (got.kind == Received::Kind::lagged) continue;
      // Nothing held: wait for the next send, or look for the session when the output is quiet.
      timer_->expires_after(kSessionCheck);
      auto [ec] = co_await timer_->async_wait(asio::as_tuple(asio::use_awaitable));
      if (ec) continue;  // a send woke the watch
      auto manager = sessions_.lock();
      if (!manager || !manager->find_session(session_id_)) co_return;
    }
  }

 private:
  using Received = Broadcast<session::OutputChunk>::Received;

  asio::strand<asio::any_io_executor> strand_;
  std::shared_ptr<Timer> timer_;
  session::OutputReceiver output_;
  std::weak_ptr<SessionManager> sessions_;
  Uuid session_id_;
  std::function<void(const std::string&)> on_chunk_;
};

void start_watch(const asio::any_io_executor& executor, std::string_view name, session::OutputReceiver output,
                 std::weak_ptr<SessionManager> sessions, Uuid session_id, std::function<void(const std::string&)> on_chunk) {
  auto watch = std::make_shared<ChunkWatch>(executor, std::move(output), std::move(sessions), session_id, std::move(on_chunk));
  spawn_logged(watch->strand(), name, [watch]() -> asio::awaitable<void> { co_await watch->run(); });
}

}  // namespace

std::optional<DetectedLoginPrompt> detect_agent_login_prompt(std::string_view raw) {
  std::string text = text::strip_ansi(raw);
  std::replace(text.begin(), text.end(), '\r', '\n');
  std::optional<std::string> url;
  constexpr std::array<std::string_view, 4> kMarks = {"oauth/authorize", "/device", "/oauth", "activate"};
  for (std::size_t at = text.find("https://"); at != std::string::npos; at = text.find("https://", at + 1)) {
    std::size_t end = at + 8;
    while (end < text.size() && !ends_address(static_cast<unsigned char>(text[end]))) ++end;
    if (end == at + 8) continue;
    std::string_view found(text.data() + at, end - at);
    while (!found.empty() && (found.back() == '.' || found.back() == ',')) found.remove_suffix(1);
    if (std::any_of(kMarks.begin(), kMarks.end(), [&](std::string_view m) { return found.find(m) != std::string_view::npos; }))
      url = std::string(found);
  }
  if (!url) return std::nullopt;
  DetectedLoginPrompt out{.url = std::move(*url), .user_code = std::nullopt, .needs_code = false};
  std::string_view rest(text);
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    const auto line = text::trim_space(rest.substr(0, nl));
    if (is_device_code(line)) out.user_code = std::string(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  out.needs_code = text.find("Paste code here") != std::string::npos;
  return out;
}

bool is_success_result(std::string_view chunk) {
  auto v = json::parse(chunk);
  if (!v || !v->is_object()) return false;
  const auto* type = v->find("type");
  if (!type || !type->is_string()) return false;
  const auto* flag = v->find(type->as_string() == "result" ? "is_error" : "success");
  const bool set = flag && flag->kind() == json::Kind::boolean && flag->as_bool();
  if (type->as_string() == "result") return flag && flag->kind() == json::Kind::boolean && !set;
  if (type->as_string() == "turn.completed") return true;
  return type->as_string() == "wendro_result" && set;
}

std::optional<DetectedLoginPrompt> LoginPromptTracker::feed(std::string_view chunk) {
  buffer_.append(chunk);
  if (buffer_.size() > kLoginOutputWindow) {
    std::size_t cut = buffer_.size() - kLoginOutputWindow;
    // Start on a whole character.
    while (cut < buffer_.size() && (static_cast<unsigned char>(buffer_[cut]) & 0xC0) == 0x80) ++cut;
    buffer_.erase(0, cut);
  }
  auto found = detect_agent_login_prompt(buffer_);
  if (!found || found == last_) return std::nullopt;
  return found;
}

std::optional<std::string> AuthFailureTracker::feed(std::string_view chunk) {
  if (raised_) {
    if (is_success_result(chunk)) raised_ = false;
    return std::nullopt;
  }
  auto detail = session::auth_failure_message(chunk);
  if (detail) raised_ = true;
  return detail;
}

void spawn_agent_login_watch(const asio::any_io_executor& executor, std::weak_ptr<SessionManager> sessions, const Uuid& session_id,
                             AgentProvider provider, session::OutputReceiver output) {
  auto tracker = std::make_shared<LoginPromptTracker>();
  // The task body: each chunk of the sign-in command's terminal, published when it changes.
  auto publish_agent_login_prompt = [sessions, session_id, provider, tracker](const std::string& chunk) {
    auto prompt = tracker->feed(chunk);
    if (!prompt) return;
    watch_log().info("publishing agent login prompt",
                     {kv("session_id", session_id.to_string()), kv("has_user_code", prompt->user_code.has_value()),
                      kv("needs_code", prompt->needs_code)});
    tracker->published(*prompt);
    publish_status(sessions, session_id,
                   ServerMessage::make(server_message::AgentLoginPrompt{.session_id = session_id,
                                                                        .provider = provider,
                                                                        .url = prompt->url,
                                                                        .user_code = prompt->user_code,
                                                                        .needs_code = prompt->needs_code}));
  };
  start_watch(executor, "agent login prompt watch", std::move(output), sessions, session_id, std::move(publish_agent_login_prompt));
}

void spawn_agent_auth_watch(const asio::any_io_executor& executor, std::weak_ptr<SessionManager> sessions, const Uuid& session_id,
                            std::string working_dir, AgentProvider provider, std::optional<std::string> run_as_user,
                            session::OutputReceiver output) {
  auto tracker = std::make_shared<AuthFailureTracker>();
  auto watch_agent_auth_failures = [sessions, session_id, working_dir = std::move(working_dir), provider, run_as_user,
                                    tracker](const std::string& chunk) {
    auto detail = tracker->feed(chunk);
    if (!detail) return;
    watch_log().warn("agent authentication failed; raising AgentAuthRequired",
                     {kv("session_id", session_id.to_string()), kv("run_as_user", run_as_user.value_or("")), kv("detail", *detail)});
    publish_status(sessions, session_id,
                   ServerMessage::make(server_message::AgentAuthRequired{.session_id = session_id,
                                                                         .run_as_user = run_as_user,
                                                                         .working_dir = working_dir,
                                                                         .provider = provider,
                                                                         .detail = *detail}));
  };
  start_watch(executor, "agent auth failure watch", std::move(output), sessions, session_id, std::move(watch_agent_auth_failures));
}

void install_agent_login_watchers(const std::shared_ptr<SessionManager>& sessions, const asio::any_io_executor& executor) {
  std::weak_ptr<SessionManager> weak = sessions;
  sessions->neighbours().login_prompt_watcher = [weak, executor](SessionManager&, Uuid session_id, session::OutputReceiver output,
                                                                 session::AgentLoginKind kind) {
    spawn_agent_login_watch(executor, weak, session_id, provider_of(kind), std::move(output));
  };
  sessions->neighbours().agent_auth_watcher = [weak, executor](SessionManager&, Uuid session_id, std::string working_dir,
                                                               AgentProvider provider, std::optional<std::string> run_as_user,
                                                               session::OutputReceiver output) {
    spawn_agent_auth_watch(executor, weak, session_id, std::move(working_dir), provider, std::move(run_as_user), std::move(output));
  };
}

}  // namespace wendro::daemon::agent
