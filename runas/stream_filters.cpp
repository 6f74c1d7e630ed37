#include "runas/stream_filters.hpp"

#include <vector>

namespace wendro::runas {
namespace {

constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';
constexpr std::size_t kNone = std::string_view::npos;

bool in_range(char c, unsigned lo, unsigned hi) {
  const auto u = static_cast<unsigned char>(c);
  return u >= lo && u <= hi;
}

// The position of the ESC that starts the first incomplete sequence of `buf`, or kNone.
std::size_t first_incomplete(std::string_view buf) {
  std::size_t pos = 0;
  for (;;) {
    const std::size_t esc = buf.find(kEsc, pos);
    if (esc == kNone) return kNone;
    if (esc + 1 == buf.size()) return esc;
    const char c = buf[esc + 1];
    if (c == 'P' || c == 'X' || c == ']' || c == '^' || c == '_') {
      // A string sequence: up to BEL, or to the string terminator ESC "\".
      const std::size_t end = buf.find_first_of(std::string_view("\x07\x1b", 2), esc + 2);
      if (end == kNone) return esc;
      if (buf[end] == kBel) {
        pos = end + 1;
      } else if (end + 1 == buf.size()) {
        return esc;
      } else {
        pos = buf[end + 1] == '\\' ? end + 2 : end;  // another ESC ends the string before it
      }
    } else if (c == 'O') {
      if (esc + 2 >= buf.size()) return esc;
      pos = esc + 3;
    } else if (c == '[') {
      std::size_t k = esc + 2;
      if (k >= buf.size()) return esc;
      while (k < buf.size() && in_range(buf[k], 0x20, 0x3F)) ++k;
      if (k == buf.size()) return esc;
      pos = in_range(buf[k], 0x40, 0x7E) ? k + 1 : k;
    } else {
      pos = esc + 1;  // ESC and an ordinary byte, as after Alt+key
    }
  }
}

}  // namespace

EscapeSplit split_escape_tail(std::string_view held, std::string_view fresh,
                              const std::function<bool()>& input_waiting) {
  if (held.empty() && fresh.size() == 1 && fresh[0] == kEsc && !input_waiting()) return {std::string(fresh), {}};
  std::string buf;
  buf.reserve(held.size() + fresh.size());
  buf.append(held).append(fresh);
  const std::size_t cut = first_incomplete(buf);
  if (cut == kNone) return {std::move(buf), {}};
  return {buf.substr(0, cut), buf.substr(cut)};
}

std::string filter_console_output(std::string_view text, std::string& carry) {
  std::string input = std::move(carry);
  carry.clear();
  input.append(text);
  std::string out;
  out.reserve(input.size());
  std::size_t i = 0;
  for (;;) {
    const std::size_t esc = input.find(kEsc, i);
    if (esc == kNone) {
      out.append(input, i);
      return out;
    }
    out.append(input, i, esc - i);
    if (esc + 1 == input.size() || (input[esc + 1] == '[' && esc + 2 == input.size())) {
      carry = input.substr(esc);
      return out;
    }
    if (input[esc + 1] == '[' && input[esc + 2] == '?') {
      std::size_t k = esc + 3;
      while (k < input.size() && (in_range(input[k], '0', '9') || input[k] == ';')) ++k;
      if (k == input.size()) {
        carry = input.substr(esc);
        return out;
      }
      if (input[k] == 'h' || input[k] == 'l') {
        std::vector<std::string_view> kept;
        bool any = false;
        std::string_view run = std::string_view(input).substr(esc + 3, k - esc - 3);
        for (std::size_t from = 0;;) {
          const std::size_t semi = run.find(';', from);
          const std::string_view param = run.substr(from, semi == kNone ? kNone : semi - from);
          if (param != "9001") {
            kept.push_back(param);
            any = any || !param.empty();
          }
          if (semi == kNone) break;
          from = semi + 1;
        }
        if (any) {
          out += "\x1b[?";
          for (std::size_t p = 0; p < kept.size(); ++p) {
            if (p) out += ';';
            out.append(kept[p]);
          }
          out += input[k];
        }
        i = k + 1;
        continue;
      }
    }
    out += kEsc;  // anything else: the ESC as it is, the rest copied as text
    i = esc + 1;
  }
}

}  // namespace wendro::runas
