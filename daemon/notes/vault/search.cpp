#include "daemon/notes/vault/search.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cerrno>
#include <cstring>
#include <string>

#include "daemon/notes/log.hpp"
#include "daemon/notes/vault/czech_stem.hpp"
#include "daemon/notes/vault/files.hpp"
#include "util/text/case_map.hpp"
#include "util/text/folded_text.hpp"
#include "util/text/search_fold.hpp"
#include "util/text/unicode.hpp"

namespace wendro::notes {

namespace {

// One query word: its folded text, and for a word whose letters and digits number four or more,
// the Czech stem its other forms share, with the stem's start every such form begins with.
struct SearchTerm {
  std::string folded;
  std::optional<std::string> stem;
  std::string stem_prefix;
  bool operator==(const std::string& text) const { return folded == text; }
};

struct SearchState {
  std::vector<SearchTerm> terms;  // without repeats
  std::string phrase;             // the query trimmed and lower-cased (diacritics kept)
  bool any_stem = false;
};

std::vector<char32_t> chars_of(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t pos = 0; pos < s.size();) out.push_back(text::next_code_point(s, pos).value_or(U'\uFFFD'));
  return out;
}

std::string text_of(const std::vector<char32_t>& chars, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) text::append_utf8(out, static_cast<std::uint32_t>(chars[i]));
  return out;
}

SearchTerm make_search_term(std::string folded) {
  SearchTerm term{std::move(folded), std::nullopt, {}};
  // The alphanumeric core: the word without punctuation around it, when what is left is all
  // letters and digits ("smlouva," gives "smlouva"; "main.rs" gives none).
  const auto chars = chars_of(term.folded);
  std::size_t from = 0, to = chars.size();
  while (from < to && !text::is_alphanumeric(chars[from])) ++from;
  while (to > from && !text::is_alphanumeric(chars[to - 1])) --to;
  if (to - from < 4 || !std::all_of(chars.begin() + from, chars.begin() + to, text::is_alphanumeric)) return term;
  term.stem = stem_czech_word(text_of(chars, from, to));
  const auto stem_chars = chars_of(*term.stem);
  if (stem_chars.size() >= 3) term.stem_prefix = text_of(stem_chars, 0, stem_chars.size() - 2);
  return term;
}

// The classes of hits, best first: a line holding the whole query, a line holding every term
// as typed (folded), a line holding every term where some only as a word form, and a note
// holding every term where no one line does.
enum class HitKind : std::uint8_t { Phrase, AllTerms, WordForms, Spread };

struct GradedHit {
  TextSearchHit hit;
  HitKind kind = HitKind::Phrase;
};

SearchState build_terms(std::string_view query) {
  SearchState state;
  const std::string lowered = text::unicode_lower(text::trim_unicode_space(query));
  std::size_t pos = 0;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    std::string folded = text::fold_text(word);
    word.clear();
    if (folded.empty() || std::find(state.terms.begin(), state.terms.end(), folded) != state.terms.end()) return;
    state.terms.push_back(make_search_term(std::move(folded)));
    state.any_stem = state.any_stem || state.terms.back().stem.has_value();
  };
  while (pos < lowered.size()) {
    const std::size_t start = pos;
    auto cp = text::next_code_point(lowered, pos);
    if (cp && text::is_unicode_space(*cp)) flush();
    else word.append(lowered, start, pos - start);
  }
  flush();
  state.phrase = lowered;
  return state;
}

std::vector<std::string_view> split_lines(std::string_view content) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= content.size()) {
    auto end = content.find('\n', start);
    auto line = content.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (end == std::string_view::npos) {
      if (!line.empty()) lines.push_back(line);
      break;
    }
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Which terms a line holds, whether each was found as typed (folded) rather than only as a word
// form, and the line's merged match spans.
struct LineMatch {
  std::vector<bool> found;
  std::size_t count = 0;
  bool exact = true;
  std::vector<TextSearchSpan> spans;
};

// A byte range of the folded line as a UTF-16 range of the line as written: whole characters,
// and the combining marks right after the last one (they fold to nothing) with it.
TextSearchSpan map_folded_span(const text::FoldedText& folded, std::size_t start, std::size_t end) {
  const auto first = folded.byte_chars[start];
  std::size_t stop = folded.byte_chars[end - 1] + 1;
  while (stop < folded.char_count && !folded.char_kept[stop]) ++stop;
  return {folded.char_utf16[first], folded.char_utf16[stop]};
}

// The stems of the line's words that begin as some term's stem does (the prefix is a quick
// filter only: the stem kept is the word's own).
struct WordStem {
  std::size_t start, end;
  std::string stem;
};

std::vector<WordStem> line_word_stems(std::string_view text, const std::vector<std::pair<std::size_t, std::size_t>>& words,
                                      const std::vector<SearchTerm>& terms) {
  std::vector<WordStem> out;
  for (const auto& [start, end] : words) {
    const std::string_view w = text.substr(start, end - start);
    if (std::any_of(terms.begin(), terms.end(), [&](const SearchTerm& t) { return t.stem && w.starts_with(t.stem_prefix); }))
      out.push_back({start, end, stem_czech_word(w)});
  }
  return out;
}

std::optional<LineMatch> match_line_terms(const SearchState& state, std::string_view line) {
  const text::FoldedText folded = text::fold_search_text(line);
  std::vector<TextSearchSpan> spans;
  auto add_span = [&](std::size_t at, std::size_t size) { spans.push_back(map_folded_span(folded, at, at + size)); };
  std::vector<WordStem> stems;
  if (state.any_stem) stems = line_word_stems(folded.folded, text::word_spans(folded.folded), state.terms);
  LineMatch out;
  out.found.assign(state.terms.size(), false);
  for (std::size_t i = 0; i < state.terms.size(); ++i) {
    const SearchTerm& term = state.terms[i];
    bool typed = false, as_form = false;
    const std::string& t = term.folded;
    for (auto at = folded.folded.find(t); at != std::string::npos; at = folded.folded.find(t, at + t.size())) {
      typed = true;
      add_span(at, t.size());
    }
    if (term.stem)
      for (const WordStem& w : stems)
        if (w.stem == *term.stem) {
          as_form = true;
          add_span(w.start, w.end - w.start);
        }
    if (typed || as_form) {
      out.found[i] = true;
      ++out.count;
      out.exact = out.exact && typed;
    }
  }
  if (spans.empty()) return std::nullopt;
  std::sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  std::vector<TextSearchSpan> merged;
  for (const auto& s : spans) {
    if (!merged.empty() && s.start <= merged.back().end) merged.back().end = std::max(merged.back().end, s.end);
    else merged.push_back(s);
  }
  out.spans = std::move(merged);
  return out;
}

TextSearchHit make_search_hit(std::string_view path, const std::vector<std::string_view>& lines, std::size_t index,
                              std::vector<TextSearchSpan> spans) {
  TextSearchHit hit;
  hit.path = std::string(path);
  hit.line = static_cast<std::uint32_t>(index + 1);
  hit.column = spans.empty() ? 1 : spans.front().start + 1;
  hit.line_text = std::string(lines[index]);
  hit.matches = std::move(spans);
  for (std::size_t b = index >= kNoteSearchContextLines ? index - kNoteSearchContextLines : 0; b < index; ++b)
    hit.before.emplace_back(lines[b]);
  for (std::size_t a = index + 1; a < lines.size() && a <= index + kNoteSearchContextLines; ++a) hit.after.emplace_back(lines[a]);
  return hit;
}

void search_note(const SearchState& state, std::string_view display, std::string_view content, std::vector<GradedHit>& hits) {
  // Folding goes character by character and terms hold no line break, so a note whose folded
  // whole holds no term has no line that does: one pass rules most notes out, and the same
  // pass finds out whether the note is UTF-8 text. A word form begins as its stem does, so the
  // stem's start must be there too.
  auto folded = text::fold_valid_text(content);
  std::string replaced;
  if (!folded) {
    if (content.find('\0') != std::string_view::npos) return;  // a zero byte: no text
    // Invalid sequences are searched, and shown, as U+FFFD.
    replaced = text::lossy_utf8(content);
    content = replaced;
    folded = text::fold_valid_text(content);
    if (!folded) return;
  }
  // memmem skips ahead by pairs of bytes, where a find looks at every place of the first one.
  auto holds = [&](const std::string& needle) {
    return ::memmem(folded->data(), folded->size(), needle.data(), needle.size()) != nullptr;
  };
  if (std::none_of(state.terms.begin(), state.terms.end(),
                   [&](const SearchTerm& t) { return holds(t.folded) || (t.stem && holds(t.stem_prefix)); }))
    return;
  const auto lines = split_lines(content);
  // A note gives its full-line hits, or else, when its lines together hold every term, one
  // hit at the earliest line holding the most terms.
  bool line_hit = false;
  std::vector<bool> seen(state.terms.size(), false);
  std::optional<std::pair<std::size_t, LineMatch>> candidate;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (hits.size() >= kNoteSearchHitLimit) return;
    auto matched = match_line_terms(state, lines[i]);
    if (!matched || matched->count == 0) continue;
    if (matched->count == state.terms.size()) {
      HitKind kind = matched->exact ? HitKind::AllTerms : HitKind::WordForms;
      if (text::unicode_lower(lines[i]).find(state.phrase) != std::string::npos) kind = HitKind::Phrase;
      hits.push_back({make_search_hit(display, lines, i, std::move(matched->spans)), kind});
      line_hit = true;
      continue;
    }
    if (line_hit) continue;
    for (std::size_t t = 0; t < seen.size(); ++t) seen[t] = seen[t] || matched->found[t];
    if (!candidate || matched->count > candidate->second.count) candidate.emplace(i, std::move(*matched));
  }
  if (!line_hit && candidate && hits.size() < kNoteSearchHitLimit && std::all_of(seen.begin(), seen.end(), [](bool b) { return b; }))
    hits.push_back({make_search_hit(display, lines, candidate->first, std::move(candidate->second.spans)), HitKind::Spread});
}

// The note's bytes, or none when it is not a regular file within the search's limit (whether
// they are UTF-8 text the search itself finds out).
std::optional<std::string> read_text(const platform::ScopedDir& root, const std::string& path) {
  auto fd = root.open(path, O_RDONLY | O_NOCTTY, 0, platform::Links::no_last);
  if (!fd) return std::nullopt;
  struct stat meta {};
  if (::fstat(fd->get(), &meta) != 0 || !S_ISREG(meta.st_mode) || static_cast<std::uint64_t>(meta.st_size) > kNoteSearchMaxBytes)
    return std::nullopt;
  // Read straight into the text, sized for the file, one byte more to see it end.
  std::string out(static_cast<std::size_t>(meta.st_size) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      if (out.size() > kNoteSearchMaxBytes) return std::nullopt;  // grew past the limit meanwhile
      out.resize(std::min<std::size_t>(out.size() * 2, kNoteSearchMaxBytes + 1));
    }
    const ssize_t n = ::read(fd->get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kNoteSearchMaxBytes) return std::nullopt;
  out.resize(got);
  return out;
}

// The vault's notes in the order the search reports them: names sorted in each folder, a
// folder's notes where its name sorts; hidden names left out.
void collect_notes(const platform::ScopedDir& root, const std::string& folder, std::vector<std::string>& out) {
  auto listed = root.list(folder, platform::Links::inside);
  if (!listed) {
    notes_log().warn("notes search: folder skipped",
                     {log::kv("folder", folder), log::kv("error", listed.error().message())});
    return;
  }
  std::sort(listed->begin(), listed->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const auto& entry : *listed) {
    if (entry.name.empty() || entry.name.front() == '.') continue;
    std::string path = folder.empty() ? entry.name : folder + "/" + entry.name;
    if (entry.type == platform::DirEntry::Type::dir) collect_notes(root, path, out);
    else if (entry.type == platform::DirEntry::Type::file) out.push_back(std::move(path));
  }
}

// Notes are searched by a few threads, each taking the next note in order. Every note taken is
// searched to its end, so once enough hits are found the notes before the first one left
// untaken are all searched, and their hits in note order are what one thread would report.
constexpr unsigned kSearchThreads = 4;
constexpr std::size_t kNotesPerThread = 64;

}  // namespace

std::vector<TextSearchHit> search_vault_notes(const platform::ScopedDir& root, std::string_view query) {
  const SearchState state = build_terms(query);
  if (state.terms.empty()) return {};
  std::vector<std::string> notes;
  collect_notes(root, "", notes);
  std::vector<std::vector<GradedHit>> found(notes.size());
  std::atomic<std::size_t> next{0}, total{0};
  auto work = [&] {
    for (;;) {
      if (total.load(std::memory_order_relaxed) >= kNoteSearchHitLimit) return;
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= notes.size()) return;
      if (auto content = read_text(root, notes[i])) search_note(state, text::lossy_utf8(notes[i]), *content, found[i]);
      total.fetch_add(found[i].size(), std::memory_order_relaxed);
    }
  };
  const unsigned helpers = static_cast<unsigned>(
      std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), kSearchThreads, notes.size() / kNotesPerThread + 1}) - 1);
  {
    std::vector<std::jthread> threads;
    for (unsigned t = 0; t < helpers; ++t) threads.emplace_back(work);
    work();
  }
  std::vector<GradedHit> graded;
  for (auto& hits : found)
    for (auto& hit : hits) {
      if (graded.size() >= kNoteSearchHitLimit) break;
      graded.push_back(std::move(hit));
    }
  std::stable_sort(graded.begin(), graded.end(), [](const GradedHit& a, const GradedHit& b) { return a.kind < b.kind; });
  std::vector<TextSearchHit> out;
  out.reserve(graded.size());
  for (auto& g : graded) out.push_back(std::move(g.hit));
  return out;
}

}  // namespace wendro::notes
