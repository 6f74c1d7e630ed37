/*
 * Strips from replayed output the escape sequences that a terminal would answer, and the clipboard
 * ones, before a client sees them. The ring's frames come in as copies; each output chunk first
 * takes over any sequence left unfinished by the chunk before it, then has its queries cut out.
 * One classifier serves both steps: it finds where a sequence ends and whether it is a query,
 * something to keep or still incomplete. Chunks must be handled in order, since the unfinished
 * tail travels forward from one to the next.
 */
#include "daemon/session/output/replay_filter.hpp"

#include <algorithm>

namespace wendro::daemon::session {
namespace {

constexpr char kEsc = 0x1B, kBel = 0x07, kCan = 0x18, kSub = 0x1A;

bool is_marker_chunk(std::string_view data) { return is_status_marker(data) || is_resize_marker(data); }

bool empty_or_zero(std::string_view t) { return t.empty() || t == "0"; }
bool all_digits(std::string_view t) {
  // The emptiness test is needed because `all_of` is true for an empty range.
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A complete CSI sequence: parameter bytes, intermediate bytes, final byte.
bool is_csi_query(std::string_view params, std::string_view intermediates, char final) {
  char marker = 0;
  std::string_view t = params;
  // A leading private marker is split from the parameters: for `?6` the marker is '?' and `t` is
  // "6", so `ESC[?6n` and `ESC[6n` are judged by separate lists below.
  if (!params.empty() && (params[0] == '<' || params[0] == '=' || params[0] == '>' || params[0] == '?')) {
    marker = params[0];
    t.remove_prefix(1);
  }
  const bool plain = intermediates.empty();
  switch (final) {
    case 'c':
      return plain && (marker == 0 || marker == '=' || marker == '>') && empty_or_zero(t);
    case 'n':
      if (!plain) return false;
      if (marker == 0) return t == "5" || t == "6";
      return marker == '?' && (t == "6" || t == "15" || t == "25" || t == "26" || t == "53");
    case 'q':
      return plain && marker == '>' && empty_or_zero(t);
    case 'p':
      return intermediates == "$" && (marker == 0 || marker == '?') && all_digits(t);
    default:
      return false;
  }
}

// An OSC or DCS string from `b` (its ESC); BEL ends only an OSC.
std::pair<EscapeClass, std::size_t> scan_string(std::string_view text, std::size_t b, bool osc) {
  for (std::size_t i = b + 2; i < text.size(); ++i) {
    const char c = text[i];
    // The end is the cancelling byte itself, so that byte stays in the text and scanning resumes
    // on it.
    if (c == kCan || c == kSub) return {EscapeClass::Keep, i};  // cancelled
    if (osc && c == kBel) {
      auto payload = text.substr(b + 2, i - (b + 2));
      return {is_osc_query(payload) ? EscapeClass::Query : EscapeClass::Keep, i + 1};
    }
    if (c != kEsc) continue;
    // This ESC may be the first half of the terminator `ESC \`, so nothing can be decided until
    // the next byte is there.
    if (i + 1 == text.size()) return {EscapeClass::Incomplete, text.size()};
    if (text[i + 1] != '\\') return {EscapeClass::Keep, i};  // a new sequence starts here
    auto payload = text.substr(b + 2, i - (b + 2));
    bool query = osc ? is_osc_query(payload) : is_terminal_query_body(payload);
    return {query ? EscapeClass::Query : EscapeClass::Keep, i + 2};
  }
  return {EscapeClass::Incomplete, text.size()};
}

std::pair<EscapeClass, std::size_t> scan_csi(std::string_view text, std::size_t b) {
  std::size_t i = b + 2;
  const std::size_t params_at = i;
  while (i < text.size() && text[i] >= 0x30 && text[i] <= 0x3F) ++i;
  const std::size_t inter_at = i;
  while (i < text.size() && text[i] >= 0x20 && text[i] <= 0x2F) ++i;
  if (i == text.size()) return {EscapeClass::Incomplete, text.size()};
  const char final = text[i];
  // Malformed: only the ESC is passed over, so an ESC that interrupted this sequence is still
  // found and classified on its own.
  if (final < 0x40 || final > 0x7E) return {EscapeClass::Keep, b + 1};
  bool query = is_csi_query(text.substr(params_at, inter_at - params_at), text.substr(inter_at, i - inter_at), final);
  return {query ? EscapeClass::Query : EscapeClass::Keep, i + 1};
}

// Where the first incomplete sequence starts, or npos.
std::size_t incomplete_tail(std::string_view text) {
  for (std::size_t i = text.find(kEsc); i != std::string_view::npos; i = text.find(kEsc, i)) {
    auto [cls, end] = scan_escape_sequence(text, i);
    if (cls == EscapeClass::Incomplete) return i;
    i = std::max(end, i + 1);
  }
  return std::string_view::npos;
}

// The text without its queries; false (and `out` untouched) when it has none.
bool remove_queries(std::string_view text, std::string& out) {
  bool removed = false;
  std::size_t copied = 0;
  for (std::size_t i = text.find(kEsc); i != std::string_view::npos; i = text.find(kEsc, i)) {
    auto [cls, end] = scan_escape_sequence(text, i);
    if (cls == EscapeClass::Incomplete) break;
    if (cls == EscapeClass::Query) {
      // `out` is cleared only at the first query, so text without queries costs no copying.
      if (!removed) out.clear();
      removed = true;
      out.append(text.substr(copied, i - copied));
      // For `abESC[6ncd` the query spans 2 to 6: "ab" is appended, `copied` becomes 6, and the
      // final append adds "cd".
      copied = end;
    }
    i = std::max(end, i + 1);
  }
  if (removed) out.append(text.substr(copied));
  return removed;
}

}  // namespace

std::pair<EscapeClass, std::size_t> scan_escape_sequence(std::string_view text, std::size_t b) {
  if (b + 1 >= text.size()) return {EscapeClass::Incomplete, text.size()};
  switch (text[b + 1]) {
    case 'P':
      return scan_string(text, b, false);
    case ']':
      return scan_string(text, b, true);
    case '[':
      return scan_csi(text, b);
    default:
      return {EscapeClass::Keep, b + 1};
  }
}

bool is_terminal_query_body(std::string_view payload) { return payload.starts_with("$q") || payload.starts_with("+q"); }

bool is_osc_query(std::string_view payload) {
  auto semi = payload.find(';');
  std::string_view number = payload.substr(0, semi);
  std::vector<std::string_view> parts;
  if (semi != std::string_view::npos) {
    std::string_view rest = payload.substr(semi + 1);
    for (;;) {
      auto next = rest.find(';');
      parts.push_back(rest.substr(0, next));
      if (next == std::string_view::npos) break;
      rest.remove_prefix(next + 1);
    }
  }
  if (number == "4") {
    if (parts.empty() || parts.size() % 2 != 0) return false;
    // Pairs of index and value: `4;1;?;2;?` is a query, but `4;1;?;2;red` also sets a colour and
    // is kept whole.
    for (std::size_t i = 1; i < parts.size(); i += 2)
      if (parts[i] != "?") return false;
    return true;
  }
  if (number == "10" || number == "11" || number == "12")
    return !parts.empty() && std::all_of(parts.begin(), parts.end(), [](std::string_view p) { return p == "?"; });
  // Clipboard sequences count as queries whether they read or write, whatever their payload.
  return number == "52";
}

std::vector<OutputChunk> filter_replay_chunks(std::vector<OutputChunk> chunks) {
  std::string carry;
  std::string filtered;
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    OutputChunk& chunk = chunks[k];
    // `carry` is empty here, because a tail is held back only when the next chunk is not a marker.
    if (is_marker_chunk(chunk.data)) continue;
    if (!carry.empty()) {
      chunk.data.insert(0, carry);
      carry.clear();
    }
    // Before a marker or at the end of the replay an incomplete tail stays in its own chunk, so no
    // bytes are lost. Otherwise it moves on: `abESC[` then `6ncd` become "ab" and `ESC[6ncd`,
    // which is filtered to "cd". A chunk may end up empty but keeps its place and number.
    const bool next_is_output = k + 1 < chunks.size() && !is_marker_chunk(chunks[k + 1].data);
    if (next_is_output) {
      if (auto cut = incomplete_tail(chunk.data); cut != std::string::npos) {
        carry = chunk.data.substr(cut);
        chunk.data.erase(cut);
      }
    }
    if (remove_queries(chunk.data, filtered)) chunk.data.swap(filtered);
  }
  return chunks;
}

Replay filter_replay(Replay replay) {
  if (auto* frames = std::get_if<std::vector<OutputChunk>>(&replay)) *frames = filter_replay_chunks(std::move(*frames));
  return replay;
}

Replay replay_for_client(OutputRing& ring, std::uint64_t last_seen, std::optional<std::uint64_t> budget) {
  // The budget is measured on the unfiltered frames, and the capped call may set or clear the
  // ring's `resync_floor`.
  return filter_replay(budget ? frames_after_capped(ring, last_seen, *budget) : frames_after(ring, last_seen));
}

}  // namespace wendro::daemon::session
