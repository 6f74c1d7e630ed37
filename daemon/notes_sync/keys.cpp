#include "daemon/notes_sync/keys.hpp"

#include <cerrno>
#include <vector>

#include "util/text/unicode.hpp"

namespace wendro::notes_sync {
namespace {

constexpr std::string_view kBackupArea = ".wendro-backup";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<std::string_view> split_slash(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    auto end = text.find('/', start);
    out.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// A decoded name we may place in the vault: not empty, "." or "..", and holding no separator
// and no control character (a NUL would cut the name short in every system call).
bool usable_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string parent_of(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

}  // namespace

bool is_note_key(std::string_view key) {
  return !key.empty() && !key.ends_with('/') && !key.starts_with(kBackupArea);
}

std::optional<std::string> percent_decode_segment(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == '%' && i + 2 < segment.size()) {
      int hi = hex_value(segment[i + 1]), lo = hex_value(segment[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(segment[i]);
  }
  if (!text::is_valid_utf8(out)) return std::nullopt;
  return out;
}

std::optional<std::string> key_to_note_path(std::string_view key) {
  std::string path;
  for (std::string_view segment : split_slash(key)) {
    auto name = percent_decode_segment(segment);
    if (!name || !usable_name(*name)) return std::nullopt;
    if (!path.empty()) path.push_back('/');
    path += *name;
  }
  return path;
}

bool note_path_stays_inside(const platform::ScopedDir& vault, std::string_view note_path) {
  for (std::string part(note_path); !part.empty(); part = parent_of(part)) {
    auto meta = vault.stat(part, platform::Links::no_last);
    if (meta) return true;
    if (meta.error().code != ENOENT) return false;
  }
  return true;
}

std::optional<std::string> over_encoded_canonical(const platform::ScopedDir& vault, std::string_view note_path) {
  if (note_path.find('%') == std::string_view::npos) return std::nullopt;  // nothing to decode
  std::string candidate;
  bool changed = false;
  for (std::string_view component : split_slash(note_path)) {
    if (!text::is_valid_utf8(component)) return std::nullopt;
    std::string name(component);
    for (;;) {
      auto once = percent_decode_segment(name);
      if (!once) return std::nullopt;
      if (*once == name) break;
      name = std::move(*once);
      changed = true;
    }
    // A twin must be a name of its own: a decoded separator, "..", or control character names
    // no note, and taking it for one would delete an ordinary note as its duplicate.
    if (!usable_name(name)) return std::nullopt;
    if (!candidate.empty()) candidate.push_back('/');
    candidate += name;
  }
  if (!changed) return std::nullopt;
  if (!vault.stat(candidate, platform::Links::inside)) return std::nullopt;
  return candidate;
}

}  // namespace wendro::notes_sync
