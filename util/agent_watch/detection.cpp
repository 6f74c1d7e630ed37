/*
 * Searches terminal text for signs of work and keeps the records that decide when a sign becomes
 * an event. Expressions are rewritten for Unicode space, compiled by RE2 and shared between
 * sessions. A window title is matched raw, cleaned, fed to the working tracker and held back as a
 * proposal until it has settled. Nothing here starts a timer: due times are stored, and the caller
 * must read them and call back with the current time. Sink functions run inside the call that
 * causes the change, and an unset one is skipped.
 */
#include "util/agent_watch/detection.hpp"

#include <re2/re2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "util/log/log.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"
#include "util/uuid.hpp"

namespace wendro::agent_watch {
namespace {

const log::Log kLog("wendro_util::agent_watch");

constexpr std::size_t kOutputTailBytes = 1024;
constexpr std::size_t kScreenHintRows = 4;

// RE2's \s is ASCII white space; the patterns mean Unicode white space.
constexpr std::string_view kUnicodeSpace = "\\t\\n\\v\\f\\r\\p{Z}\\x{85}";

// Rewrites \s and \S before RE2 sees them. Outside a class \s needs brackets of its own, while in
// [^\s@:] the members are spliced in bare, because nested brackets would change the meaning. A \S
// inside a class cannot be spliced that way and keeps RE2's ASCII meaning.
std::string with_unicode_space(std::string_view expr) {
  std::string out;
  bool in_class = false;
  for (std::size_t i = 0; i < expr.size(); ++i) {
    const char c = expr[i];
    // An escape is taken as a pair, so \[ and \] do not open or close a class.
    if (c == '\\' && i + 1 < expr.size()) {
      const char n = expr[++i];
      if (n == 's') {
        out += in_class ? std::string(kUnicodeSpace) : "[" + std::string(kUnicodeSpace) + "]";
      } else if (n == 'S' && !in_class) {
        out += "[^" + std::string(kUnicodeSpace) + "]";
      } else {
        out += c;
        out += n;
      }
      continue;
    }
    if (!in_class && c == '[') {
      in_class = true;
      out += c;
      // A ']' right after '[' or '[^' is a literal member.
      if (i + 1 < expr.size() && expr[i + 1] == '^') out += expr[++i];
      if (i + 1 < expr.size() && expr[i + 1] == ']') out += expr[++i];
      continue;
    }
    if (in_class && c == ']') in_class = false;
    out += c;
  }
  return out;
}

// For expressions built into the program: one that fails to compile is a programming error and
// ends the process, with `what` as the logged text.
const TextPattern& fixed_pattern(std::string_view expr, const char* what) {
  auto compiled = TextPattern::compile(expr);
  if (!compiled) {
    kLog.error(what);
    std::abort();
  }
  static_assert(std::is_move_constructible_v<TextPattern>);
  return *new TextPattern(std::move(*compiled));  // process-wide, never freed
}

// "[!] Action Required | build" matches up to and including the bar and its space, which leaves
// "build" when removed. Without a bar the title must end after the words, so "[!] Action Required
// now" does not match.
const TextPattern& action_required_pattern() {
  static const TextPattern& p =
      fixed_pattern("^\\s*\\[\\s*[!.]\\s*\\]\\s*Action Required\\s*(?:\\|\\s*|$)", "valid Codex action-required title regex");
  return p;
}
const TextPattern& opencode_prefix_pattern() {
  static const TextPattern& p = fixed_pattern("^\\s*OC\\s*\\|\\s*", "valid OpenCode title prefix regex");
  return p;
}
// "me@host: ~/src" matches, "me@host: notes" does not: a path starting with ~ or / has to follow
// the colon.
const TextPattern& shell_prompt_pattern() {
  static const TextPattern& p = fixed_pattern("^[^\\s@:]+@[^\\s@:]+:\\s*[~/]", "valid shell prompt title regex");
  return p;
}

// Where a cleaned title may start: an Alphabetic character (letters of any script, letter
// numbers, the marks that belong to words) or a number of any kind ("2", "Ⅻ", "½").
bool is_title_start(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Both arguments must already be lower case.
bool contains_folded(std::string_view folded, std::string_view word) { return folded.find(word) != std::string_view::npos; }

// Independent of the locale; bytes of multi-byte UTF-8 characters lie outside A to Z and pass
// unchanged.
char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `word` (lower-case ASCII letters) in `text`, ASCII case folded. The first letter is looked for
// in both cases with memchr, so that text without it is passed over at memchr's speed.
bool contains_ascii_nocase(std::string_view text, std::string_view word) {
  if (word.empty()) return true;
  if (text.size() < word.size()) return false;
  const char lower = word.front(), upper = static_cast<char>(lower - 'a' + 'A');
  const char* const begin = text.data();
  const char* const last = begin + (text.size() - word.size());  // the last place a match may start
  // The number of places a match may start: 10 bytes and "esc" give 8, so the comparison below
  // reads no further than the last byte.
  const std::size_t span = static_cast<std::size_t>(last - begin) + 1;
  const char* next_lower = static_cast<const char*>(std::memchr(begin, lower, span));
  const char* next_upper = static_cast<const char*>(std::memchr(begin, upper, span));
  while (next_lower || next_upper) {
    // Takes the earlier of the two candidates, so the text is walked once from left to right.
    const char* at = !next_upper || (next_lower && next_lower < next_upper) ? next_lower : next_upper;
    bool same = true;
    for (std::size_t k = 1; k < word.size() && same; ++k) same = ascii_lower_char(at[k]) == word[k];
    if (same) return true;
    const std::size_t from = static_cast<std::size_t>(at - begin) + 1;
    // Only the candidate just tried moves on; the other still points at its next occurrence and
    // need not be searched for again.
    if (at == next_lower)
      next_lower = from < span ? static_cast<const char*>(std::memchr(begin + from, lower, span - from)) : nullptr;
    else
      next_upper = from < span ? static_cast<const char*>(std::memchr(begin + from, upper, span - from)) : nullptr;
  }
  return false;
}

// `word` somewhere in `a` followed by `b`: in one of them, or across the place they meet.
bool contains_across(std::string_view a, std::string_view b, std::string_view word) {
  if (contains_ascii_nocase(a, word) || contains_ascii_nocase(b, word)) return true;
  // The most letters of a split word that one side can hold. For "interrupt" that is 8, so the
  // joined seam is at most 16 bytes; "inter" and "rupt" meet in it. An empty word has already
  // returned, so the subtraction cannot wrap.
  const std::size_t reach = word.size() - 1;
  if (reach == 0 || a.empty() || b.empty()) return false;
  std::string seam(a.substr(a.size() - std::min(a.size(), reach)));
  seam.append(b.substr(0, std::min(b.size(), reach)));
  return contains_ascii_nocase(seam, word);
}

bool parses_as_uuid(std::string_view s) { return Uuid::parse(s).has_value(); }

}  // namespace

struct TextPattern::Impl {
  // Quiet keeps RE2 from logging a bad expression itself; compile() hands the message to its
  // caller instead.
  explicit Impl(const std::string& expr) : re(expr, RE2::Quiet) {}
  RE2 re;
};

TextPattern::TextPattern(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
TextPattern::~TextPattern() = default;
TextPattern::TextPattern(const TextPattern&) = default;
TextPattern& TextPattern::operator=(const TextPattern&) = default;
// The source is left without an expression and must be assigned again before it is searched.
TextPattern::TextPattern(TextPattern&&) noexcept = default;
TextPattern& TextPattern::operator=(TextPattern&&) noexcept = default;

std::optional<TextPattern> TextPattern::compile(std::string_view expression, std::string* error) {
  // RE2 compiles the rewritten text, so an error message may quote that form and not the one
  // configured.
  auto impl = std::make_shared<const Impl>(with_unicode_space(expression));
  if (!impl->re.ok()) {
    if (error) *error = impl->re.error();
    return std::nullopt;
  }
  return TextPattern(std::move(impl));
}

bool TextPattern::search(std::string_view text) const { return RE2::PartialMatch(text, impl_->re); }

// Removes one match per call, so a prefix that appears twice is taken off once.
std::string TextPattern::remove_first(std::string_view text) const {
  std::string out(text);
  RE2::Replace(&out, impl_->re, "");
  return out;
}

// The result can be shorter than the input, so positions in the two lists need not correspond.
std::vector<TextPattern> compile_agent_detection_patterns(const std::vector<TitlePatternSpec>& patterns) {
  std::vector<TextPattern> out;
  for (const auto& p : patterns) {
    std::string error;
    if (auto compiled = TextPattern::compile(p.working_title_regex, &error)) {
      out.push_back(std::move(*compiled));
    } else {
      kLog.warn("invalid agent_detection working_title_regex, skipping",
                {log::kv("agent", p.name), log::kv("regex", p.working_title_regex), log::kv("error", error)});
    }
  }
  return out;
}

std::vector<TextPattern> shared_agent_detection_patterns(const std::vector<TitlePatternSpec>& patterns) {
  struct Memo {
    std::mutex mutex;
    // The names and expressions of the one list remembered, in order; another list replaces it.
    std::vector<std::pair<std::string, std::string>> specs;
    std::vector<TextPattern> compiled;
    bool filled = false;
  };
  static Memo& memo = *new Memo;  // process-wide, never freed
  std::vector<std::pair<std::string, std::string>> key;
  key.reserve(patterns.size());
  for (const auto& p : patterns) key.emplace_back(p.name, p.working_title_regex);
  // Held while compiling, so that sessions starting together wait for one compilation. A bad
  // pattern is thus warned about when the list changes and not for every session.
  std::lock_guard lock(memo.mutex);
  if (!memo.filled || memo.specs != key) {
    memo.compiled = compile_agent_detection_patterns(patterns);
    memo.specs = std::move(key);
    memo.filled = true;
  }
  // Copied out before the lock is released; the copies still share the compiled expressions.
  return memo.compiled;
}

bool output_has_busy_hint(std::string_view text) { return output_has_busy_hint(std::string_view{}, text); }

// The words may stand in any order and far apart, even one in the tail and another in the chunk.
// This is only a cheap sieve: the idle watch draws the text on a screen and checks the rows before
// it believes a hit.
bool output_has_busy_hint(std::string_view tail, std::string_view chunk) {
  return contains_across(tail, chunk, "working") && contains_across(tail, chunk, "esc") &&
         contains_across(tail, chunk, "interrupt");
}

bool screen_has_busy_hint(const std::vector<std::string>& rows) {
  const std::size_t n = std::min(rows.size(), kScreenHintRows);
  for (std::size_t k = 0; k < n; ++k) {
    // Counts up from the bottom: of 24 rows, 23 down to 20 are read. Both parts of the hint must
    // stand in the same row.
    const std::string f = text::ascii_lower(rows[rows.size() - 1 - k]);
    if (contains_folded(f, "working") && (contains_folded(f, "esc interrupt") || contains_folded(f, "esc to interrupt")))
      return true;
  }
  return false;
}

void append_output_tail(std::string& tail, std::string_view chunk) {
  // From 1024 bytes on, the chunk alone fills the tail. At exactly 1024 the cut starts at 0 and
  // the old tail is dropped whole.
  if (chunk.size() < kOutputTailBytes) {
    tail.append(chunk);
    trim_output_tail(tail);
    return;
  }
  // The cut falls inside the chunk: nothing of the old tail stays.
  std::size_t cut = chunk.size() - kOutputTailBytes;
  while (cut < chunk.size() && (static_cast<unsigned char>(chunk[cut]) & 0xC0) == 0x80) ++cut;
  tail.assign(chunk.substr(cut));
}

void trim_output_tail(std::string& tail) {
  if (tail.size() <= kOutputTailBytes) return;
  // Continuation bytes have the form 10xxxxxx. The cut moves forward past them, never back, so the
  // limit holds: 1030 bytes give cut 6, and if byte 6 ends a two-byte character, cut 7 leaves
  // 1023.
  std::size_t cut = tail.size() - kOutputTailBytes;
  while (cut < tail.size() && (static_cast<unsigned char>(tail[cut]) & 0xC0) == 0x80) ++cut;
  tail.erase(0, cut);
}

bool is_action_required_title(std::string_view raw) { return action_required_pattern().search(raw); }

std::string clean_terminal_title(std::string_view title) {
  // This prefix goes first because both patterns are anchored at the start: "[!] Action Required |
  // OC | fix" becomes "OC | fix" and then "fix". In the other order the OC prefix would stay.
  std::string t = action_required_pattern().remove_first(title);
  t = opencode_prefix_pattern().remove_first(t);
  std::size_t pos = 0;
  // Skips symbols, spaces and places that yield no code point. A title with no letter or number
  // runs to the end and comes out empty.
  while (pos < t.size()) {
    std::size_t next = pos;
    const auto cp = text::next_code_point(t, next);
    if (cp && is_title_start(static_cast<UChar32>(*cp))) break;
    pos = next;
  }
  return std::string(text::trim_unicode_space(std::string_view(t).substr(pos)));
}

// Reports only changes, so it may be called on every chunk with the same value.
WorkingChange track_working(WorkingTracker& t, bool working, std::string_view title, Instant now) {
  if (working) {
    // Work that resumes before the idle report is due withdraws that report.
    t.idle_title.reset();
    t.idle_due.reset();
    if (t.working) return WorkingChange::None;
    t.working = true;
    t.working_since = now;
    return WorkingChange::BecameWorking;
  }
  // Repeated idle calls leave a waiting report and its due time alone, so they cannot postpone it.
  if (!t.working) return WorkingChange::None;
  t.working = false;
  // A burst shorter than the minimum still counts as a stop but earns no idle report. After 500 ms
  // of work nothing is scheduled; after 2 s the report falls due 1.5 s after the stop, with the
  // title given at the stop.
  if (!t.working_since || now - *t.working_since < kMinWorkingPeriod) return WorkingChange::StoppedWorking;
  t.idle_title = std::string(title);
  t.idle_due = now + kIdleDelay;
  return WorkingChange::StoppedWorking;
}

void AgentActivityState::note_tool_use(const ActivitySink& sink, const std::string& id, bool started) {
  if (started) {
    // Past the limit an id is not recorded, but its start still turns working on. Repeated starts
    // of one id count once, as this is a set.
    if (running_tools.size() < kMaxRunningTools) running_tools.insert(id);
    if (!working) {
      working = true;
      if (sink.working) sink.working(true);
    }
    return;
  }
  running_tools.erase(id);
  // Working ends only when no hook claims it, no recorded tool is left and no recheck is pending.
  const bool now_working = (!hook_working && running_tools.empty()) ? recheck_at.has_value() : true;
  if (now_working != working) {
    working = now_working;
    if (sink.working) sink.working(now_working);
  }
}

void AgentActivityState::set_progress(const ActivitySink& sink, const std::optional<TerminalProgress>& value,
                                      Instant now) {
  progress = value;
  // Minor means the same state with perhaps another percentage, or no progress before and after.
  // Everything else, such as progress appearing or vanishing, is sent at once.
  const bool minor = (!value && !last_progress) || (value && last_progress && value->state == last_progress->state);
  if (last_progress_at && now - *last_progress_at < kProgressInterval && minor) {
    // Set once and not moved by later updates, so a steady flow cannot postpone it. With 10% sent
    // at 0 ms, 20% at 200 ms and 30% at 300 ms, the 30% goes out at 500 ms.
    if (!progress_due) progress_due = *last_progress_at + kProgressInterval;
    return;
  }
  emit_progress(sink, now);
}

void AgentActivityState::emit_progress(const ActivitySink& sink, Instant now) {
  progress_due.reset();
  // Nothing is sent for an unchanged value, and the interval still counts from the last real
  // emission.
  if (progress == last_progress) return;
  last_progress = progress;
  last_progress_at = now;
  if (sink.progress) sink.progress(progress);
}

void AgentActivityState::set_attention(const ActivitySink& sink, bool active, const std::optional<std::string>& a,
                                       const std::optional<std::string>& b) {
  // A repeated "not active" is silent, while a repeated "active" goes out again because its texts
  // may differ.
  if (!active && !attention) return;
  attention = active;
  if (sink.attention) sink.attention(active, a, b);
}

// Does not touch the `working` field, which follows status reports; the state guessed from screen
// and title lives in WorkingTracker. New work also withdraws an earlier done.
void AgentActivityState::publish_working(const ActivitySink& sink, bool working_now) {
  if (sink.working) sink.working(working_now);
  if (working_now && done) {
    done = false;
    if (sink.done) sink.done(false);
  }
}

// The earliest of the three due times, or none when no wake-up is needed.
std::optional<Instant> AgentActivityState::next_activity_deadline() const {
  std::optional<Instant> out;
  for (const auto& t : {recheck_at, progress_due, progress_expires})
    if (t && (!out || *t < *out)) out = t;
  return out;
}

TitleRules::TitleRules(std::vector<TextPattern> working_patterns)
    : working_patterns_(std::move(working_patterns)),
      shell_prompt_(shell_prompt_pattern()) {}

bool TitleRules::is_shell_prompt(std::string_view raw) const { return shell_prompt_.search(raw); }

void TitleRules::on_title(std::string_view raw, Instant now, bool screen_working, WorkingTracker& tracker,
                          AgentActivityState& activity, const ActivitySink& sink) {
  auto publish = [&](WorkingChange change) {
    if (change != WorkingChange::None) activity.publish_working(sink, change == WorkingChange::BecameWorking);
  };
  const std::string cleaned = clean_terminal_title(raw);
  const bool action = is_action_required_title(raw);
  if (action != action_required_) {
    action_required_ = action;
    // The flag follows the title even while hooks are active, but attention is then left to the
    // status reports.
    if (!activity.hooks_active) activity.set_attention(sink, action, std::nullopt, std::nullopt);
  }
  // Searched in the raw title, since cleaning strips leading symbols that a pattern may look for.
  const bool working_title =
      std::any_of(working_patterns_.begin(), working_patterns_.end(), [&](const TextPattern& p) { return p.search(raw); });
  if (working_title) {
    title_working_ = true;
    // The tracker gets the last ordinary title and not this one. With hooks active it is told "not
    // working", which ends work guessed earlier.
    publish(track_working(tracker, !activity.hooks_active, current_title_.value_or(""), now));
    // A working title withdraws the waiting proposal and never becomes the current title itself.
    pending_title_.reset();
    pending_due_.reset();
    return;
  }
  title_working_ = false;
  const bool is_uuid = parses_as_uuid(cleaned);
  // Empty, UUID and shell prompt titles are not offered as session names, yet they still reach the
  // tracker below, a UUID as empty text.
  const bool eligible = !cleaned.empty() && !is_uuid && !is_shell_prompt(raw);
  if (eligible) current_title_ = cleaned;
  publish(track_working(tracker, (screen_working || title_working_) && !activity.hooks_active,
                        is_uuid ? std::string_view() : std::string_view(cleaned), now));
  // The same title again does not restart the delay, but a different one does: A at 0 ms and B at
  // 1000 ms propose only B, at 2500 ms.
  if (eligible && cleaned != last_sent_title_ && cleaned != pending_title_) {
    pending_title_ = cleaned;
    pending_due_ = now + kTitleProposalDelay;
  }
}

std::optional<std::string> TitleRules::take_due_proposal(Instant now) {
  if (!pending_title_ || !pending_due_ || now < *pending_due_) return std::nullopt;
  // Remembered before the pending title is emptied, so the same title is not proposed again right
  // away.
  last_sent_title_ = pending_title_;
  pending_due_.reset();
  return std::exchange(pending_title_, std::nullopt);
}

}  // namespace wendro::agent_watch
