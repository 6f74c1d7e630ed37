// The terminal routes: the visible tail of a terminal's output, and short input typed into it
// under the watch's own claim.

#include <boost/asio/this_coro.hpp>

#include "daemon/session_supervision/watch_text.hpp"
#include "daemon/watch_api/routes.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/rec/enum_name.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/node/inspection.hpp"
#include "protocol/server_message/sessions.hpp"
#include "util/clock.hpp"
#include "util/log/log.hpp"
#include "util/text/strip_ansi.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::watch_api {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;

namespace {

const log::Log kApiLog("wendro_daemon::server::watch_api");

constexpr std::uint32_t kTailRows = 200;
constexpr std::size_t kScreenLines = 40;
constexpr std::size_t kLineChars = 120;
constexpr std::size_t kScreenBytes = 16384;
constexpr std::size_t kInputChars = 2000;
constexpr std::size_t kInputKeys = 16;
constexpr auto kPiecePause = std::chrono::milliseconds(150);

WatchReply no_terminal() { return watch_json_reply(404, "not_found", "no such terminal"); }

std::string key_bytes(WatchKey key) {
  switch (key) {
    case WatchKey::Enter: return "\r";
    case WatchKey::CtrlC: return "\x03";
    case WatchKey::CtrlD: return "\x04";
    case WatchKey::Tab: return "\t";
    case WatchKey::Esc: return "\x1b";
    case WatchKey::Up: return "\x1b[A";
    case WatchKey::Down: return "\x1b[B";
    case WatchKey::Left: return "\x1b[D";
    case WatchKey::Right: return "\x1b[C";
    case WatchKey::Backspace: return "\x7f";
  }
  return {};
}

bool printable(char32_t c) {
  if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return false;
  if (session_supervision::is_invisible_char(c)) return false;
  return c <= 0x7f || !text::is_unicode_space(c);
}

// The first `n` characters of valid UTF-8 text.
std::string_view first_chars(std::string_view s, std::size_t n, bool& cut) {
  std::size_t pos = 0, count = 0;
  while (pos < s.size() && count < n) {
    (void)text::next_code_point(s, pos);
    ++count;
  }
  cut = pos < s.size();
  return s.substr(0, pos);
}

}  // namespace

asio::awaitable<std::vector<SessionInfo>> list_watch_sessions(const WatchServices& services) {
  auto message = ClientMessage::of(ClientMessageKind::ListSessions);
  auto replies = co_await run_watch_client_request(services, std::move(message),
                                                   "watch");
  for (auto& reply : replies)
    if (const auto* list = reply.get<sm::SessionList>()) co_return list->sessions;
  co_return std::vector<SessionInfo>{};
}

std::variant<SessionInfo, WatchReply> find_watch_terminal(const std::vector<SessionInfo>& sessions, const Uuid& id) {
  for (const auto& s : sessions) {
    if (s.id != id || s.hidden || s.mode == SessionMode::Sdk) continue;
    if (std::find(s.tags.begin(), s.tags.end(), "dev-server") != s.tags.end()) continue;
    return s;
  }
  return no_terminal();
}

WatchScreen build_watch_screen(const std::vector<std::string>& pieces, bool truncated, std::uint16_t cols,
                               std::uint16_t rows) {
  std::string joined;
  for (const auto& piece : pieces) joined += piece;
  std::string plain = text::lossy_utf8(text::strip_ansi(joined));
  std::string unified;
  unified.reserve(plain.size());
  for (std::size_t i = 0; i < plain.size(); ++i) {
    if (plain[i] == '\r') {
      unified.push_back('\n');
      if (i + 1 < plain.size() && plain[i + 1] == '\n') ++i;
    } else {
      unified.push_back(plain[i]);
    }
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= unified.size()) {
    auto end = unified.find('\n', start);
    if (end == std::string::npos) end = unified.size();
    lines.push_back(unified.substr(start, end - start));
    start = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() > kScreenLines) {
    lines.erase(lines.begin(), lines.end() - kScreenLines);
    truncated = true;
  }
  for (auto& line : lines) {
    bool cut = false;
    auto kept = first_chars(line, kLineChars, cut);
    if (cut) {
      line = std::string(kept);
      truncated = true;
    }
  }
  WatchScreen screen{.lines = std::move(lines), .cols = cols, .rows = rows, .truncated = truncated};
  while (!screen.lines.empty() && rec::to_json(screen).size() > kScreenBytes) {
    screen.lines.erase(screen.lines.begin());
    screen.truncated = true;
  }
  return screen;
}

std::variant<std::vector<std::string>, WatchReply> validate_watch_terminal_input(const WatchTerminalInput& input) {
  auto refuse = [](std::string_view message) { return watch_json_reply(400, "bad_request", message); };
  constexpr std::string_view kUnprintable = "text must be printable, without control characters or line breaks";
  if (!text::is_valid_utf8(input.text)) return refuse(kUnprintable);
  if (text::count_code_points(input.text) > kInputChars) return refuse("text must be at most 2000 characters");
  for (std::size_t pos = 0; pos < input.text.size();) {
    auto c = text::next_code_point(input.text, pos);
    if (!c || !printable(*c)) return refuse(kUnprintable);
  }
  if (input.keys.size() > kInputKeys) return refuse("at most 16 keys");
  if (input.text.empty() && input.keys.empty()) return refuse("send text, keys or both");
  std::vector<std::string> pieces;
  if (!input.text.empty()) pieces.push_back(input.text);
  for (auto key : input.keys) pieces.push_back(key_bytes(key));
  return pieces;
}

std::optional<WatchReply> read_claim_outcome(const std::vector<ServerMessage>& replies, const Uuid& terminal_id,
                                             std::string_view connection_id) {
  for (const auto& reply : replies) {
    if (const auto* updated = reply.get<sm::SessionUpdated>()) {
      if (updated->session.id != terminal_id) continue;
      if (updated->session.claim_id && *updated->session.claim_id == connection_id) return std::nullopt;
      return watch_json_reply(409, "in_use", "someone is typing in this terminal on another device");
    }
    if (reply.get<sm::SessionUnknown>() || reply.get<sm::SessionLost>()) return no_terminal();
    if (const auto* error = reply.get<sm::Error>())
      kApiLog.info("watch api: terminal claim refused",
                   {log::kv("terminal_id", terminal_id.to_string()), log::kv("error", error->message)});
  }
  return watch_unavailable_reply();
}

std::optional<WatchReply> read_input_outcome(const std::vector<ServerMessage>& replies, const Uuid& terminal_id) {
  for (const auto& reply : replies) {
    if (reply.get<sm::SessionUnknown>() || reply.get<sm::SessionLost>()) return no_terminal();
    if (const auto* error = reply.get<sm::Error>()) {
      kApiLog.info("watch api: terminal input refused",
                   {log::kv("terminal_id", terminal_id.to_string()), log::kv("error", error->message)});
      return watch_json_reply(409, "rejected", "the terminal did not accept the input");
    }
  }
  return std::nullopt;
}

std::string watch_input_audit_detail(std::string_view token_id, const Uuid& terminal_id,
                                     const WatchTerminalInput& input) {
  std::string keys;
  for (auto key : input.keys) {
    if (!keys.empty()) keys += '+';
    keys += rec::enum_name(key);
  }
  return "token=" + std::string(token_id.substr(0, 8)) + " terminal=" + terminal_id.to_string() +
         " chars=" + std::to_string(text::count_code_points(input.text)) + " keys=" + (keys.empty() ? "-" : keys);
}

asio::awaitable<WatchReply> serve_watch_screen(const WatchServices& services, const WatchRequest& request) {
  const Uuid id = *request.route.target;
  auto sessions = co_await list_watch_sessions(services);
  auto found = find_watch_terminal(sessions, id);
  if (auto* refusal = std::get_if<WatchReply>(&found)) co_return std::move(*refusal);
  const auto& session = std::get<SessionInfo>(found);
  std::optional<std::uint16_t> cols = session.pty_cols, rows = session.pty_rows;
  auto history = ClientMessage::make(cm::GetSessionHistory{.session_id = id, .request_id = Uuid::v4(), .tail_rows = kTailRows});
  auto replies = co_await run_watch_client_request(services, std::move(history), "watch");
  std::vector<std::string> pieces;
  bool seen = false, truncated = false;
  for (const auto& reply : replies) {
    if (const auto* error = reply.get<sm::Error>()) {
      kApiLog.info("watch api: screen read failed",
                   {log::kv("terminal_id", id.to_string()), log::kv("error", error->message)});
    } else if (const auto* part = reply.get<sm::SessionHistory>()) {
      if (!seen) {
        if (part->snapshot_cols) cols = part->snapshot_cols;
        if (part->snapshot_rows) rows = part->snapshot_rows;
        truncated = part->start_row && *part->start_row > 0;
        seen = true;
      }
      pieces.insert(pieces.end(), part->lines.begin(), part->lines.end());
    }
  }
  if (!seen) co_return watch_unavailable_reply();
  co_return watch_record_reply(200, build_watch_screen(pieces, truncated, cols.value_or(0), rows.value_or(0)));
}

asio::awaitable<WatchReply> serve_watch_terminal_input(const WatchServices& services, const WatchRequest& request) {
  const Uuid id = *request.route.target;
  auto decoded = decode_watch_body<WatchTerminalInput>(request.body);
  if (auto* refusal = std::get_if<WatchReply>(&decoded)) co_return std::move(*refusal);
  auto* input = std::get_if<WatchTerminalInput>(&decoded);
  auto checked = validate_watch_terminal_input(*input);
  if (auto* refusal = std::get_if<WatchReply>(&checked)) co_return std::move(*refusal);
  const auto pieces = std::get<std::vector<std::string>>(std::move(checked));

  auto sessions = co_await list_watch_sessions(services);
  auto found = find_watch_terminal(sessions, id);
  if (auto* refusal = std::get_if<WatchReply>(&found)) co_return std::move(*refusal);
  if (std::get<SessionInfo>(found).mode != SessionMode::Pty)
    co_return watch_json_reply(409, "not_typeable", "this terminal does not take input");
  if (!note_recent_pair(*services.auth, id, input->client_id, request.received_ms))
    co_return watch_record_reply(200, WatchOk{});

  const std::string connection = "watch:" + request.token_id;
  auto claim = ClientMessage::make(cm::ClaimSession{.session_id = id, .client_name = std::string("Watch")});
  auto claimed = co_await run_watch_terminal_request(services, std::move(claim), connection);
  if (auto refusal = read_claim_outcome(claimed, id, connection)) {
    forget_recent_pair(*services.auth, id, input->client_id);
    co_return std::move(*refusal);
  }
  auto executor = co_await asio::this_coro::executor;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) {
      Timer pause(executor, kPiecePause);
      co_await pause.async_wait(asio::use_awaitable);
    }
    cm::SendPtyInput send{.session_id = id};
    send.data.bytes.assign(pieces[i].begin(), pieces[i].end());
    auto message = ClientMessage::make(std::move(send));
    auto replies = co_await run_watch_terminal_request(services, std::move(message), connection);
    if (auto refusal = read_input_outcome(replies, id)) {
      if (i == 0) forget_recent_pair(*services.auth, id, input->client_id);
      co_return std::move(*refusal);
    }
  }
  const std::string detail = watch_input_audit_detail(request.token_id, id, *input);
  audit::write_audit_entry(services.audit, "watch_terminal_input", request.peer_address, detail);
  co_return watch_record_reply(200, WatchOk{});
}

}  // namespace wendro::daemon::watch_api
