/*
 * Finds marker-delimited blocks in a text and rebuilds the text with them replaced, removed or
 * copied from another text. One scan turns the markers into ordered spans, and the rebuild cuts
 * the text at the spans of complete blocks and joins what is left. Replacing, removing and copying
 * all rest on these two steps, and copying is a removal followed by an insertion. No state is kept
 * between calls, and spans are byte offsets, valid only for the exact text that was scanned.
 */
#include "daemon/small_operations/knowledge_block.hpp"

#include <algorithm>
#include <optional>

#include "util/text/unicode.hpp"

namespace wendro::daemon::small_operations {

namespace {

using Kind = KnowledgeBlockSpan::Kind;

// Matches do not overlap, since the search resumes behind each one. The marker must not be empty,
// or the search would never advance.
std::vector<std::size_t> occurrences(std::string_view text, std::string_view marker) {
  std::vector<std::size_t> at;
  for (std::size_t pos = text.find(marker); pos != std::string_view::npos; pos = text.find(marker, pos + marker.size()))
    at.push_back(pos);
  return at;
}

std::string_view trim_line_breaks_end(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}
std::string_view trim_line_breaks_start(std::string_view s) {
  while (!s.empty() && (s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  return s;
}

// Resumes behind the inserted text, so a replacement that contained the search text would not be
// expanded again.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

// The text with its blocks spliced: the first replaced by `block` when one is given (the text
// around it unchanged), every other cut out with the pieces around it joined. Without a new
// block, an end marker left over after an unclosed start is defused.
std::string rebuild_around_blocks(std::string_view text, const std::vector<KnowledgeBlockSpan>& spans,
                                    std::optional<std::string_view> block) {
  std::vector<std::size_t> defuse;
  bool after_unterminated = false;
  for (const auto& s : spans) {
    if (s.kind == Kind::Unterminated) after_unterminated = true;
    // With start, start, end, end, the inner pair is the block and the last end is stray. Cutting
    // that block out would let the first start pair with the last end and turn the user's text
    // between them into a block.
    if (s.kind == Kind::StrayEnd && after_unterminated && !block) defuse.push_back(s.start);
  }
  // Copies the range from the original text, writing the opening of each defused marker as an
  // entity. The 4 skipped bytes are the "<!--" that the entity form replaces.
  auto piece = [&](std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t at : defuse) {
      if (at < from || at >= to) continue;
      out.append(text.substr(from, at - from));
      out.append("&lt;!--");
      from = at + 4;
    }
    out.append(text.substr(from, to - from));
    return out;
  };
  std::vector<const KnowledgeBlockSpan*> blocks;
  for (const auto& s : spans)
    if (s.kind == Kind::Block) blocks.push_back(&s);
  if (blocks.empty()) return piece(0, text.size());
  // The pieces between cut blocks, joined pairwise; a replaced first block stays inside the
  // first piece with the text around it untouched.
  std::vector<std::string> pieces;
  std::size_t from = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    std::string p = piece(from, blocks[i]->start);
    // The text between the first and second block belongs to the first piece, so its line breaks
    // behind the new block survive. With three blocks the pieces are: before, new block and first
    // gap; second gap; rest.
    if (i == 1 && block) {
      pieces.back() += p;
    } else {
      pieces.push_back(std::move(p));
    }
    if (i == 0 && block) pieces.back().append(*block);
    from = blocks[i]->end;
  }
  std::string last = piece(from, text.size());
  if (blocks.size() == 1 && block) pieces.back() += last;
  else pieces.push_back(std::move(last));
  std::string out = std::move(pieces.front());
  for (std::size_t i = 1; i < pieces.size(); ++i) out = join_sections(out, pieces[i]);
  return out;
}

}  // namespace

std::vector<KnowledgeBlockSpan> find_knowledge_blocks(std::string_view text) {
  std::vector<std::pair<std::size_t, bool>> markers;
  for (auto at : occurrences(text, kKnowledgeStart)) markers.emplace_back(at, true);
  for (auto at : occurrences(text, kKnowledgeEnd)) markers.emplace_back(at, false);
  // Merges both marker lists into text order, on which the pairing below depends. An end marker
  // closes the nearest start before it, and any earlier open start is reported as unterminated.
  std::sort(markers.begin(), markers.end());
  std::vector<KnowledgeBlockSpan> spans;
  bool inside = false;
  std::size_t open_at = 0;
  for (auto [at, is_start] : markers) {
    if (is_start) {
      if (inside) spans.push_back({Kind::Unterminated});
      inside = true;
      open_at = at;
    } else if (inside) {
      spans.push_back({Kind::Block, open_at, at + kKnowledgeEnd.size()});
      inside = false;
    } else {
      spans.push_back({Kind::StrayEnd, at});
    }
  }
  // A last marker that is a start has nothing to close it. Unterminated spans carry no position,
  // so their offsets stay 0 and must not be used.
  if (!markers.empty() && markers.back().second) spans.push_back({Kind::Unterminated});
  return spans;
}

// Drops all line breaks at the seam first: "a\n\n\n" and "\nb" give "a\n\nb". With nothing after,
// the result ends in one line break; with nothing before, it starts directly with the text.
std::string join_sections(std::string_view before, std::string_view after) {
  before = trim_line_breaks_end(before);
  after = trim_line_breaks_start(after);
  if (before.empty()) return std::string(after);
  if (after.empty()) return std::string(before) + "\n";
  return std::string(before) + "\n\n" + std::string(after);
}

std::string upsert_knowledge_block(std::string_view text, std::string_view block) {
  auto spans = find_knowledge_blocks(text);
  if (std::any_of(spans.begin(), spans.end(), [](const auto& s) { return s.kind == Kind::Block; }))
    return rebuild_around_blocks(text, spans, block);
  // Texts with only unpaired markers also come here, and those markers are left as they are.
  std::string_view kept = trim_line_breaks_end(text);
  if (kept.empty()) return std::string(block) + "\n";
  return std::string(kept) + "\n\n" + std::string(block) + "\n";
}

std::string remove_knowledge_block(std::string_view text) {
  return rebuild_around_blocks(text, find_knowledge_blocks(text), std::nullopt);
}

// All old blocks are removed before the insertion, so the copied one lands at the end of the
// target's remaining text, wherever the old one stood.
std::string copy_knowledge_block(std::string_view target, std::optional<std::string_view> source) {
  if (!source) return std::string(target);
  for (const auto& span : find_knowledge_blocks(*source))
    if (span.kind == Kind::Block)
      return upsert_knowledge_block(remove_knowledge_block(target), source->substr(span.start, span.end - span.start));
  return std::string(target);
}

std::string lesson_line_text(std::string_view text) {
  // Trimming comes first so that line breaks at the ends vanish instead of becoming spaces.
  // Escaping the comment opening keeps a lesson that quotes a marker from being found as one.
  std::string out(text::trim_unicode_space(text));
  std::replace(out.begin(), out.end(), '\n', ' ');
  replace_all(out, "<!--", "&lt;!--");
  return out;
}

}  // namespace wendro::daemon::small_operations
