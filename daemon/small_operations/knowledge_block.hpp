#pragma once
// The managed knowledge block in the instruction files coding agents read: a section between
// two marker comments that the daemon finds, replaces and removes again while everything the
// user wrote around it stays as it was.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendro::daemon::small_operations {

inline constexpr std::string_view kKnowledgeStart = "<!-- wendro:knowledge:start -->";
inline constexpr std::string_view kKnowledgeEnd = "<!-- wendro:knowledge:end -->";

struct KnowledgeBlockSpan {
  enum class Kind { Block, Unterminated, StrayEnd };
  Kind kind;
  std::size_t start = 0;  // Block: where its start marker begins; StrayEnd: where the marker begins
  std::size_t end = 0;    // Block: one past its end marker
  bool operator==(const KnowledgeBlockSpan&) const = default;
};

// Blocks, start markers no end marker closes and end markers that close nothing, in text order.
std::vector<KnowledgeBlockSpan> find_knowledge_blocks(std::string_view text);
// The first block replaced by `block` (later ones cut out), or `block` appended after a blank line.
std::string upsert_knowledge_block(std::string_view text, std::string_view block);
// Every block cut out, one blank line where each stood.
std::string remove_knowledge_block(std::string_view text);
// `target` with its blocks replaced by the first complete block of `source` (appended when the
// target has none); unchanged without a source or when the source holds no complete block.
std::string copy_knowledge_block(std::string_view target, std::optional<std::string_view> source);
// The two joined with one blank line, the line breaks at the seam normalised.
std::string join_sections(std::string_view before, std::string_view after);
// A lesson's text fit for one bullet line: trimmed, on one line, unable to open a comment.
std::string lesson_line_text(std::string_view text);

}  // namespace wendro::daemon::small_operations
