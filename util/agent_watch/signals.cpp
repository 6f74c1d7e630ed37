/*
 * Finds the escape sequences in a terminal's output and turns them into typed signals.
 * parse_terminal_signals cuts out resets and complete OSC strings, dispatch_osc picks a handler by
 * the leading number, and each handler appends whatever it accepts to one output vector, so output
 * order is kept. Input that a handler can't use is dropped without an error. Two things outlive a
 * call, both in the SignalScanState: the unfinished tail of the last chunk and the OSC 99
 * notifications still waiting for their last part. Chunks of one session must therefore arrive in
 * order with the same state.
 */
#include "util/agent_watch/signals.hpp"

#include <algorithm>

#include "util/base64.hpp"
#include "util/text/unicode.hpp"

namespace wendro::agent_watch {
namespace {

// Applies to unfinished sequences only; one that is complete within the scanned buffer may be
// longer.
constexpr std::size_t kMaxCarry = 4096;
// This limit and the next bound the memory held for notifications that are started but not
// finished.
constexpr std::size_t kMaxPending = 16;
constexpr std::size_t kMaxPendingText = 8192;
constexpr std::size_t kTitleChars = 192;
constexpr std::size_t kBodyChars = 2048;

// Takes a decoded code point, not a byte: 128 to 159 also occur as continuation bytes inside
// ordinary UTF-8 characters.
bool is_control(char32_t c) { return c <= 31 || (c >= 127 && c <= 159); }

// Returns at least one field, even for empty input, so callers may read element 0 unchecked. Empty
// fields are kept: "4;;7" gives "4", "" and "7". The views point into the input.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const auto pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

std::pair<std::string_view, std::string_view> split_once(std::string_view s, char sep) {
  const auto pos = s.find(sep);
  if (pos == std::string_view::npos) return {s, {}};
  return {s.substr(0, pos), s.substr(pos + 1)};
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Text is cleaned before it is cut, so removed characters don't use up the limit. A title with
// nothing left counts as no title, and with an empty body as well no signal is made.
void build_terminal_notification(std::optional<std::string_view> title, std::string_view body,
                                 std::vector<TerminalSignal>& out) {
  signal::Notification n;
  n.body = truncate_chars(strip_control_text(body), kBodyChars);
  if (title) {
    std::string t = truncate_chars(strip_control_text(*title), kTitleChars);
    if (!t.empty()) n.title = std::move(t);
  }
  if (!n.title && n.body.empty()) return;
  out.emplace_back(std::move(n));
}

// The percent of a progress report: white space trimmed, one optional '+', an unsigned 32-bit
// decimal number; above 100 counts as 100.
std::optional<std::uint8_t> progress_percent(std::string_view field) {
  while (!field.empty() && (field.front() == ' ' || (field.front() >= '\t' && field.front() <= '\r'))) field.remove_prefix(1);
  while (!field.empty() && (field.back() == ' ' || (field.back() >= '\t' && field.back() <= '\r'))) field.remove_suffix(1);
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  if (!all_digits(field)) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : field) {
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so v is at most UINT32_MAX before the next multiplication and the
    // 64-bit sum can't wrap, however long the field is.
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(v, 100));
}

// A first field that isn't a number makes the whole string a message, semicolons included: "Build;
// ok" is one body. With a number, only 4 (progress) is handled: "4;1;50" is normal progress at 50
// percent.
void osc9(std::string_view rest, std::vector<TerminalSignal>& out) {
  const auto fields = split(rest, ';');
  if (!all_digits(fields[0])) {
    build_terminal_notification(std::nullopt, rest, out);
    return;
  }
  if (fields[0] != "4") return;
  // A missing state counts as 0, so "4" and "4;" both remove the progress display.
  const std::string_view state = fields.size() > 1 ? fields[1] : "0";
  const auto percent = fields.size() > 2 ? progress_percent(fields[2]) : std::nullopt;
  if (state.empty()) {
    out.emplace_back(signal::Progress{});
    return;
  }
  if (state.size() != 1 || state[0] < '0' || state[0] > '4') return;
  switch (state[0]) {
    case '0': out.emplace_back(signal::Progress{}); break;
    // Normal progress needs a number, so "4;1" reports 0 percent; the error and paused states
    // leave an unknown percent empty.
    case '1': out.emplace_back(signal::Progress{TerminalProgress{TerminalProgressState::Normal, percent.value_or(0)}}); break;
    case '2': out.emplace_back(signal::Progress{TerminalProgress{TerminalProgressState::Error, percent}}); break;
    case '3': out.emplace_back(signal::Progress{TerminalProgress{TerminalProgressState::Indeterminate, std::nullopt}}); break;
    case '4': out.emplace_back(signal::Progress{TerminalProgress{TerminalProgressState::Paused, percent}}); break;
  }
}

// One notification may come in several parts joined by id. "i=7:d=0;Build" stores a title under 7
// and emits nothing; "i=7:p=body;ok" adds the body, and having no d=0 it ends the notification.
// Parts without an id share the empty id.
void osc99(SignalScanState& state, std::string_view rest, std::vector<TerminalSignal>& out) {
  const auto semi = rest.find(';');
  if (semi == std::string_view::npos) return;
  const std::string_view metadata = rest.substr(0, semi);
  const std::string_view payload = rest.substr(semi + 1);
  bool done = true, base64 = false;
  std::string id;
  std::string_view type = "title";
  for (auto item : split(metadata, ':')) {
    const auto eq = item.find('=');
    // Only one-letter keys pass, which is what makes item[0] the key and substr(2) the value.
    if (eq == std::string_view::npos || eq != 1) continue;
    const std::string_view value = item.substr(2);
    switch (item[0]) {
      case 'd': done = value != "0"; break;
      case 'e': base64 = value == "1"; break;
      case 'i': id = std::string(value); break;
      case 'p': type = value; break;
      default: break;
    }
  }
  if (type != "title" && type != "body") return;
  std::string text;
  if (base64) {
    auto decoded = decode_base64_text(payload);
    if (!decoded) return;
    text = std::move(*decoded);
  } else {
    text = std::string(payload);
  }
  auto it = state.pending.find(id);
  if (it == state.pending.end()) {
    // When the table is full, a new id is refused, while parts for ids already in it are still
    // accepted.
    if (state.pending.size() >= kMaxPending) return;
    it = state.pending.emplace(id, std::pair<std::string, std::string>{}).first;
  }
  std::string& target = type == "title" ? it->second.first : it->second.second;
  // The size is tested before appending, so the part that crosses the limit is kept whole and
  // later ones are dropped. Title and body are measured separately.
  if (target.size() < kMaxPendingText) target += text;
  if (!done) return;
  // The texts are moved out first because erase destroys the entry that holds them.
  auto [title, body] = std::move(it->second);
  state.pending.erase(it);
  if (!body.empty()) {
    build_terminal_notification(std::string_view(title), body, out);
  } else {
    // A notification with only a title is delivered as a body without a title.
    build_terminal_notification(std::nullopt, title, out);
  }
}

void osc777(std::string_view rest, std::vector<TerminalSignal>& out) {
  auto [first, after] = split_once(rest, ';');
  if (first != "notify") return;
  // Only the first semicolon separates, so "notify;Build;a;b" has the body "a;b".
  auto [title, body] = split_once(after, ';');
  build_terminal_notification(title, body, out);
}

// Covers the Base64 symbols needed by msg and title. The colon is left out because it separates
// fields; '=' may occur because a field is split at its first '='.
bool status_value_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == ',' ||
         c == '-' || c == '.' || c == '/' || c == '_' || c == '=';
}

// Stricter than progress_percent: no white space is trimmed, and 101 gives no value instead of
// 100.
std::optional<std::uint8_t> status_progress(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (!all_digits(v)) return std::nullopt;
  unsigned n = 0;
  for (char c : v) {
    n = n * 10 + static_cast<unsigned>(c - '0');
    if (n > 255) return std::nullopt;
  }
  if (n > 100) return std::nullopt;
  return static_cast<std::uint8_t>(n);
}

// Reads colon-separated key=value fields, such as "id=t1:state=working:progress=40". A field
// without '=', a character outside the allowed set or an unknown state discards the whole report;
// other unusable values are merely left out, and unknown keys are skipped.
void osc7501(std::string_view rest, std::vector<TerminalSignal>& out) {
  if (rest == "?") {
    out.emplace_back(signal::StatusQuery{});
    return;
  }
  StatusReport r;
  bool has_state = false;
  for (auto item : split(rest, ':')) {
    if (item.empty()) continue;
    const auto eq = item.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view key = item.substr(0, eq), value = item.substr(eq + 1);
    if (!std::all_of(value.begin(), value.end(), status_value_char)) return;
    if (key == "id") {
      if (value.size() <= 128) r.id = std::string(value);
    } else if (key == "app") {
      if (value.size() <= 32) r.app = std::string(value);
    } else if (key == "msg") {
      auto d = decode_base64_text(value);
      // No control characters need stripping here, since decode_base64_text refuses text that
      // contains them.
      r.msg = d ? std::optional(truncate_chars(*d, kBodyChars)) : std::nullopt;
    } else if (key == "title") {
      auto d = decode_base64_text(value);
      r.title = d ? std::optional(truncate_chars(*d, kTitleChars)) : std::nullopt;
    } else if (key == "kind") {
      if (value == "permission" || value == "question" || value == "auth") r.kind = std::string(value);
    } else if (key == "state") {
      static constexpr std::pair<std::string_view, StatusState> kStates[] = {
          {"idle", StatusState::Idle},       {"working", StatusState::Working}, {"done", StatusState::Done},
          {"blocked", StatusState::Blocked}, {"error", StatusState::Error},     {"clear", StatusState::Clear}};
      const auto* found = std::find_if(std::begin(kStates), std::end(kStates), [&](auto& s) { return s.first == value; });
      if (found == std::end(kStates)) return;
      r.state = found->second;
      has_state = true;
    } else if (key == "progress") {
      r.progress = status_progress(value);
    }
  }
  // The default state is Idle, so only this flag tells a stated idle from a missing state.
  if (!has_state) return;
  // Done after the loop because fields come in any order: in "progress=40:state=done" the progress
  // is read before the state that rules it out.
  if (r.state != StatusState::Blocked) r.kind.reset();
  if (r.state != StatusState::Working && r.state != StatusState::Blocked) r.progress.reset();
  out.emplace_back(signal::Status{std::move(r)});
}

void dispatch_osc(SignalScanState& state, std::string_view payload, std::vector<TerminalSignal>& out) {
  auto [number, rest] = split_once(payload, ';');
  if (number == "0" || number == "1" || number == "2") {
    out.emplace_back(signal::Title{text::lossy_utf8(rest)});
  } else if (number == "9") {
    osc9(text::lossy_utf8(rest), out);
  } else if (number == "99") {
    // Passed on as raw bytes: a character may be split between two parts, and strip_control_text
    // repairs the UTF-8 only once they are joined.
    osc99(state, rest, out);
  } else if (number == "777") {
    osc777(text::lossy_utf8(rest), out);
  } else if (number == "7501") {
    osc7501(rest, out);
  }
}

}  // namespace

std::string strip_control_text(std::string_view input) {
  const std::string valid = text::lossy_utf8(input);
  std::string kept;
  std::size_t pos = 0;
  while (pos < valid.size()) {
    const std::size_t start = pos;
    const auto cp = text::next_code_point(valid, pos);
    if (cp && !is_control(*cp)) kept.append(valid, start, pos - start);
  }
  // Trimming comes last because a removed control character may have hidden a space at either end.
  return std::string(text::trim_unicode_space(kept));
}

// Counts code points, not bytes, so a character is never cut in half: "héllo" cut to 2 keeps the
// three bytes of "hé".
std::string truncate_chars(std::string_view s, std::size_t n) {
  std::size_t pos = 0, count = 0;
  while (pos < s.size() && count < n) {
    text::next_code_point(s, pos);
    ++count;
  }
  return std::string(s.substr(0, pos));
}

std::optional<std::string> decode_base64_text(std::string_view text) {
  auto bytes = base64::decode(text);
  // base64::decode insists on padding, so text sent without it gets a second try: "aGk" becomes
  // "aGk=" and decodes to "hi". Text that already has a '=' is not repaired.
  if (!bytes && text.size() % 4 != 0 && text.find('=') == std::string_view::npos) {
    std::string padded(text);
    padded.append((4 - padded.size() % 4) % 4, '=');
    bytes = base64::decode(padded);
  }
  if (!bytes) return std::nullopt;
  std::string out(bytes->begin(), bytes->end());
  if (!text::is_valid_utf8(out)) return std::nullopt;
  std::size_t pos = 0;
  while (pos < out.size()) {
    const auto cp = text::next_code_point(out, pos);
    // Control characters, line breaks and tabs included, reject the whole text rather than being
    // removed.
    if (!cp || is_control(*cp)) return std::nullopt;
  }
  return out;
}

std::vector<TerminalSignal> parse_terminal_signals(SignalScanState& state, std::string_view chunk) {
  // Joined with what the last chunk left unfinished only when it left something: most chunks
  // are scanned where they lie.
  std::string joined;
  std::string_view b = chunk;
  if (!state.carry.empty()) {
    joined = std::move(state.carry);
    joined.append(chunk);
    b = joined;
  }
  // A moved-from string has no specified value, and keep_incomplete may not assign it, so the
  // carry must be emptied here.
  state.carry.clear();
  std::vector<TerminalSignal> out;
  // Keeps the tail from its ESC on, to be scanned again with the next chunk. A tail over the limit
  // is dropped, and its later bytes are then read as plain output.
  auto keep_incomplete = [&](std::size_t from) {
    if (b.size() - from <= kMaxCarry) state.carry.assign(b.substr(from));
  };
  std::size_t i = 0;
  while ((i = b.find('\x1b', i)) != std::string_view::npos) {
    if (i + 1 == b.size()) {
      keep_incomplete(i);
      break;
    }
    const char next = b[i + 1];
    if (next == 'c') {
      out.emplace_back(signal::Reset{});
      i += 2;
      continue;
    }
    if (next != ']') {
      // Steps over the ESC alone, since the byte after it may be another ESC that starts a
      // sequence.
      ++i;
      continue;
    }
    // An OSC: ended by BEL or ESC '\'; an ESC followed by anything else abandons it.
    std::size_t j = i + 2;
    bool complete = false, abandoned = false;
    std::size_t payload_end = 0, resume = 0;
    for (; j < b.size(); ++j) {
      if (b[j] == '\x07') {
        complete = true;
        payload_end = j;
        resume = j + 1;
        break;
      }
      if (b[j] == '\x1b') {
        if (j + 1 == b.size()) break;  // the buffer ends inside the OSC
        if (b[j + 1] == '\\') {
          complete = true;
          payload_end = j;
          resume = j + 2;
        } else {
          abandoned = true;
          // Resumes at the ESC itself, which may open the next sequence; skipping it would lose
          // that one.
          resume = j;
        }
        break;
      }
    }
    if (abandoned) {
      i = resume;
      continue;
    }
    if (!complete) {
      keep_incomplete(i);
      break;
    }
    dispatch_osc(state, b.substr(i + 2, payload_end - (i + 2)), out);
    i = resume;
  }
  return out;
}

}  // namespace wendro::agent_watch
