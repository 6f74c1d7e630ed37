/*
 * Walks the input byte by byte through an escape-sequence state machine whose state and collected
 * parameters last between calls, so a sequence may be split over several feeds. A finished
 * sequence goes to a dispatch function, which changes modes or region at once but merely flags a
 * cursor save or a full reset. feed turns the flag into a mark just past that byte, where the
 * caller can then look at the cursor.
 */
#include "tests/util/terminal/reference_mode_tracker.hpp"

#include <algorithm>
#include <utility>

#include "util/terminal/mode_record.hpp"

namespace wendro::terminal::reference {
namespace {

// The numeric parameters of a control sequence, sub-parameters (after ":") ignored; a missing
// parameter is 0.
std::vector<unsigned> numbers(std::string_view params) {
  // The last value is pushed after the loop, so there is at least one entry: "" gives {0}, "3;10"
  // gives {3, 10} and "4:3;7" gives {4, 7}.
  std::vector<unsigned> out;
  unsigned value = 0;
  bool sub = false;
  for (char c : params) {
    if (c == ';') {
      out.push_back(value);
      value = 0;
      sub = false;
    } else if (c == ':') {
      sub = true;
    } else if (c >= '0' && c <= '9' && !sub) {
      // The cap applies at each digit, so a long run of digits cannot overflow: the largest value
      // before capping is 1,000,009.
      value = std::min<unsigned>(value * 10 + static_cast<unsigned>(c - '0'), 100000);
    }
  }
  out.push_back(value);
  return out;
}

}  // namespace

ModeTracker::ModeTracker(std::uint16_t rows) { reset_region(rows); }

// For 24 rows the region runs from 0 to 24, its end being one past the last row.
void ModeTracker::reset_region(std::uint16_t rows) { region_ = {rows, 0, rows}; }

void ModeTracker::feed(std::string_view bytes, std::vector<Mark>& marks) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    switch (state_) {
      case State::Ground:
        if (c == 0x1b) {
          state_ = State::Escape;
          // Stays false through the whole sequence, since no state but Ground sets it again.
          last_was_print_ = false;
        } else {
          // Bytes from 0x80 up count as print, so every byte of a UTF-8 character does.
          last_was_print_ = c >= 0x20 && c != 0x7f;
        }
        break;
      case State::Escape:
        if (c == '[') {
          state_ = State::Csi;
          // Cleared at the start of a sequence rather than at its end, so nothing remains from one
          // that was broken off by another escape.
          params_.clear();
          intermediates_.clear();
        } else if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
          // The content of these strings is skipped up to its terminator, so that a title, for
          // example, is not taken for printed text.
          state_ = State::String;
        } else if (c >= 0x20 && c <= 0x2f) {
          intermediates_.assign(1, static_cast<char>(c));
          state_ = State::EscapeIntermediate;
        } else if (c == 0x1b) {
          // a new escape starts over
        } else if (c < 0x20) {
          // a control inside an escape acts and the escape goes on
        } else {
          intermediates_.clear();
          escape_dispatch(static_cast<char>(c));
          state_ = State::Ground;
        }
        break;
      case State::EscapeIntermediate:
        if (c >= 0x20 && c <= 0x2f) {
          intermediates_ += static_cast<char>(c);
        } else if (c == 0x1b) {
          state_ = State::Escape;
        } else if (c >= 0x30 && c <= 0x7e) {
          state_ = State::Ground;  // character sets and the like: nothing kept
        }
        break;
      case State::Csi:
        if (c >= 0x30 && c <= 0x3f) {
          // This range also holds the private markers such as "?", which csi_dispatch splits off.
          params_ += static_cast<char>(c);
        } else if (c >= 0x20 && c <= 0x2f) {
          intermediates_ += static_cast<char>(c);
        } else if (c >= 0x40 && c <= 0x7e) {
          csi_dispatch(static_cast<char>(c));
          state_ = State::Ground;
        } else if (c == 0x1b) {
          state_ = State::Escape;
        }
        break;
      case State::String:
        if (c == 0x07) {
          state_ = State::Ground;
        } else if (c == 0x1b) {
          state_ = State::StringEscape;
        }
        break;
      case State::StringEscape:
        if (c == '\\') {
          state_ = State::Ground;
        } else {
          // Another escape ends the string and is read anew.
          state_ = State::Escape;
          // Steps back so that the byte after the escape is read again in the Escape state, where
          // "[" starts a control sequence. If i is 0, the unsigned value wraps and the loop's ++i
          // brings it back to 0.
          --i;
        }
        break;
    }
    // Checked after each byte so that the offset is exact. A sequence that saves twice, through
    // two modes, still gives one mark.
    if (save_pending_ || reset_pending_) {
      marks.push_back({i + 1, reset_pending_});
      save_pending_ = reset_pending_ = false;
    }
  }
}

void ModeTracker::escape_dispatch(char final) {
  switch (final) {
    case '7': save_pending_ = true; break;
    case '=': modes_.app_keypad = true; break;
    case '>': modes_.app_keypad = false; break;
    case 'c':
      modes_ = {};
      // The screen keeps its height through a full reset, so the region is rebuilt from the height
      // already stored.
      reset_region(region_.screen_lines);
      reset_pending_ = true;
      break;
    default: break;
  }
}

void ModeTracker::csi_dispatch(char final) {
  // "?25" gives the marker '?' and the parameters "25". The same final byte can mean something
  // else with a marker, so each branch below tests for it.
  const char marker = !params_.empty() && params_[0] >= '<' && params_[0] <= '?' ? params_[0] : '\0';
  const std::string_view params = marker ? std::string_view(params_).substr(1) : std::string_view(params_);
  if (final == 'r' && intermediates_.empty() && !marker) {
    record_region(region_, numbers(params));
    return;
  }
  if ((final == 'h' || final == 'l') && intermediates_.empty() && (marker == '?' || !marker)) {
    // One sequence may switch several modes, as in "?7;25h", and each has its own effect.
    for (unsigned mode : numbers(params)) {
      const ModeEffect effect = record_mode(modes_, mode, final == 'h', marker == '?');
      if (effect == ModeEffect::ResetRegion) reset_region(region_.screen_lines);
      if (effect == ModeEffect::SaveCursor) save_pending_ = true;
    }
    return;
  }
  if (final == 'q' && intermediates_ == " " && !marker) {
    record_cursor_style(modes_, numbers(params)[0]);
    return;
  }
  // With parameters, the same final byte sets left and right margins, so only the bare form counts
  // as a save.
  if (final == 's' && intermediates_.empty() && !marker && params.empty()) save_pending_ = true;
}

}  // namespace wendro::terminal::reference
