/*
 * Reads the evidence lines out of an agent's message and decides which file names count as
 * pictures or videos. read_evidence_lines walks the message line by line, strips the Markdown
 * around each name and keeps its last path component, without judging the extension.
 * check_evidence_name is the separate, stricter step: it tests the form of a name first and then
 * leaves the extension to evidence_kind_of.
 */
#include "daemon/factory/answers/evidence_lines.hpp"

#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

constexpr std::string_view kPrefix = "Evidence:";

std::string_view strip_ticks(std::string_view s) {
  while (!s.empty() && s.front() == '`') s.remove_prefix(1);
  while (!s.empty() && s.back() == '`') s.remove_suffix(1);
  return s;
}

// Counts code points, not bytes, so a multi-byte character is not cut in half.
std::string clip(std::string_view s, std::size_t chars) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < chars && at < s.size(); ++n) text::next_code_point(s, at);
  return std::string(s.substr(0, at));
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::vector<EvidenceLine> read_evidence_lines(std::string_view message) {
  std::vector<EvidenceLine> out;
  std::size_t start = 0;
  // With `<=` the last line is read even without a newline; `end` is then the message's size and
  // `start` moves one past it, which ends the loop.
  while (start <= message.size()) {
    const std::size_t end = std::min(message.find('\n', start), message.size());
    std::string_view line = message.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim_unicode_space(line);
    while (!line.empty() && (line.front() == ' ' || line.front() == '-' || line.front() == '*')) line.remove_prefix(1);
    if (!line.starts_with(kPrefix)) continue;
    std::string_view rest = text::trim_unicode_space(line.substr(kPrefix.size()));
    while (!rest.empty() && rest.back() == '*') rest.remove_suffix(1);
    rest = text::trim_unicode_space(rest);
    std::string_view name = rest, caption;
    // The first " - " splits: "`out/shot.png` - before - after" gives the name "shot.png" and the
    // caption "before - after".
    if (const std::size_t dash = rest.find(" - "); dash != std::string_view::npos) {
      name = rest.substr(0, dash);
      caption = text::trim_unicode_space(rest.substr(dash + 3));
    }
    name = text::trim_unicode_space(strip_ticks(text::trim_unicode_space(name)));
    if (const std::size_t slash = name.find_last_of("/\\"); slash != std::string_view::npos) name = name.substr(slash + 1);
    name = text::trim_unicode_space(name);
    if (name.empty()) continue;
    out.push_back({std::string(name), clip(caption, kMaxEvidenceCaptionChars)});
  }
  return out;
}

std::optional<FactoryEvidenceKind> evidence_kind_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string ext = lower(name.substr(dot + 1));
  if (ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "webp" || ext == "gif") return FactoryEvidenceKind::Image;
  if (ext == "mp4" || ext == "webm") return FactoryEvidenceKind::Video;
  return std::nullopt;
}

Result<FactoryEvidenceKind> check_evidence_name(std::string_view name) {
  // The explicit length 3 keeps the NUL in the searched set. A leading dot is refused here because
  // evidence_kind_of would take ".png" for an image.
  if ((!name.empty() && name.front() == '.') || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos ||
      text::count_code_points(name) > kMaxEvidenceNameChars)
    return fail("not a plain file name");
  if (auto kind = evidence_kind_of(name)) return *kind;
  return fail("not a png, jpg, webp, gif, mp4 or webm file");
}

}  // namespace wendro::factory
