#include "daemon/reports/limits.hpp"

#include <algorithm>

#include "util/text/case_map.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::reports {

namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// The code points of `s`; an invalid byte stands for itself as U+FFFD.
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  std::size_t pos = 0;
  while (pos < s.size()) out.push_back(text::next_code_point(s, pos).value_or(U'\uFFFD'));
  return out;
}

std::string utf8_of(const std::vector<char32_t>& cps, std::size_t from = 0, std::size_t count = std::string::npos) {
  std::string out;
  for (std::size_t i = from; i < cps.size() && (count == std::string::npos || i - from < count); ++i)
    text::append_utf8(out, static_cast<std::uint32_t>(cps[i]));
  return out;
}

bool mime_part_ok(std::string_view part) {
  return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

Result<std::string> normalize_report_title(std::string_view title) {
  std::string_view trimmed = text::trim_unicode_space(title);
  if (trimmed.empty()) return fail("report title must not be empty");
  return utf8_of(code_points(trimmed), 0, kMaxTitleChars);
}

Result<void> check_report_body(std::string_view body) {
  if (body.size() > kMaxBodyBytes) return failf("report body is {} bytes; the limit is {} bytes", body.size(), kMaxBodyBytes);
  return {};
}

std::string normalize_report_tag(std::string_view tag) {
  // Split at white space and join with "-" first, then lower-case, then drop commas and
  // control characters: a lone comma between spaces leaves "--".
  std::string joined;
  bool gap = false;
  for (char32_t c : code_points(tag)) {
    if (text::is_unicode_space(c)) {
      gap = !joined.empty();
      continue;
    }
    if (gap) joined += '-';
    gap = false;
    text::append_utf8(joined, static_cast<std::uint32_t>(c));
  }
  std::vector<char32_t> kept;
  for (char32_t c : code_points(text::unicode_lower(joined))) {
    if (kept.size() == kMaxTagChars) break;
    if (c == U',' || is_control(c)) continue;
    kept.push_back(c);
  }
  return utf8_of(kept);
}

std::vector<std::string> normalize_report_tags(const std::vector<std::string>& tags) {
  std::vector<std::string> out;
  for (const auto& raw : tags) {
    std::string tag = normalize_report_tag(raw);
    if (tag.empty() || std::find(out.begin(), out.end(), tag) != out.end()) continue;
    out.push_back(std::move(tag));
  }
  return out;
}

Result<std::vector<std::string>> check_report_tags(const std::vector<std::string>& tags) {
  auto out = normalize_report_tags(tags);
  if (out.size() > kMaxTags) return failf("a report holds at most {} tags", kMaxTags);
  return out;
}

Result<std::string> clean_attachment_name(std::string_view name) {
  if (auto cut = name.find_last_of("/\\"); cut != std::string_view::npos) name = name.substr(cut + 1);
  std::vector<char32_t> kept;
  for (char32_t c : code_points(name))
    if (!is_control(c)) kept.push_back(c);
  if (kept.size() > kMaxAttachmentNameChars) kept.resize(kMaxAttachmentNameChars);
  std::string cleaned = utf8_of(kept);
  std::string_view trimmed = text::trim_unicode_space(cleaned);
  while (!trimmed.empty() && trimmed.front() == '.') trimmed.remove_prefix(1);
  if (trimmed.empty()) return fail("attachment name must not be empty");
  return std::string(trimmed);
}

std::string normalize_attachment_mime(std::string_view mime) {
  std::string lowered(text::trim_unicode_space(mime));
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  auto slash = lowered.find('/');
  if (slash == std::string::npos) return "application/octet-stream";
  std::string_view type = std::string_view(lowered).substr(0, slash), sub = std::string_view(lowered).substr(slash + 1);
  if (!mime_part_ok(type) || !mime_part_ok(sub)) return "application/octet-stream";
  return lowered;
}

}  // namespace wendro::daemon::reports
