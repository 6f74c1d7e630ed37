#include "daemon/files/fs_search.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include <re2/re2.h>

#include "daemon/files/node_requests.hpp"
#include "protocol/server_message/files/node_fs.hpp"
#include "util/platform/unique_fd.hpp"
#include "util/text/case_map.hpp"
#include "util/text/unicode.hpp"
#include "util/text/utf8.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::files {

namespace sm = server_message;
using platform::UniqueFd;

namespace {

constexpr std::string_view kSkippedFolders[] = {".git",  ".hg",   ".svn",        "node_modules", "target",
                                                "dist",  "build", ".next",       ".nuxt",        "__pycache__",
                                                ".venv", "venv",  ".idea",       ".gradle",      ".cache"};
constexpr std::size_t kContextLines = 2;
constexpr int kMaxProgramBytes = 4 * 1024 * 1024;

std::u32string code_points(std::string_view s) {
  std::u32string out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    auto c = text::next_code_point(s, pos);
    if (!c) break;
    out.push_back(*c);
  }
  return out;
}

bool is_word_char(char32_t c) {
  // Letters and digits of any script, and "_": RE2's \pL and \pN classes decide the same.
  if (c == U'_') return true;
  std::string one;
  text::append_utf8(one, c);
  static const RE2 word(R"(^[\pL\pN]$)");
  return RE2::FullMatch(one, word);
}

// UTF-16 code units of valid UTF-8: one per character, two for characters beyond the BMP.
std::uint32_t utf16_units(std::string_view s) {
  std::uint32_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
    if (c >= 0xF0) ++n;
  }
  return n;
}

// The byte offset of the character `chars` characters into `s` (the end when fewer).
std::size_t char_offset(std::string_view s, std::size_t chars) {
  std::size_t i = 0;
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == 0) return i;
      --chars;
    }
  }
  return s.size();
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string truncate_chars(std::string_view s, std::size_t n) { return std::string(s.substr(0, char_offset(s, n))); }

struct Compiled {
  std::unique_ptr<RE2> line;     // run on one line
  std::unique_ptr<RE2> scan;     // the same over a whole file, ^ and $ at line ends: finds candidate lines
  int group = 0;                 // the submatch that is the match
};

Answer<std::unique_ptr<RE2>> compile_search_regex(const std::string& pattern, bool case_sensitive) {
  RE2::Options options;
  options.set_case_sensitive(case_sensitive);
  options.set_max_mem(kMaxProgramBytes);
  options.set_log_errors(false);
  auto re = std::make_unique<RE2>(pattern, options);
  if (!re->ok()) {
    if (re->error_code() == RE2::ErrorPatternTooLarge) return std::unexpected(std::string("regex is too large"));
    return std::unexpected("invalid regex: " + re->error());
  }
  return re;
}

Answer<Compiled> compile_query(const TextSearchQuery& q) {
  constexpr std::string_view kBefore = "(?:^|[^\\pL\\pN_])";
  constexpr std::string_view kAfter = "(?:$|[^\\pL\\pN_])";
  std::string pattern;
  int group = 0;
  if (q.regex && q.whole_word) {
    pattern = std::string(kBefore) + "(" + q.query + ")" + std::string(kAfter);
    group = 1;
  } else if (q.regex) {
    pattern = q.query;
  } else {
    std::string quoted = RE2::QuoteMeta(q.query);
    if (q.whole_word) {
      auto chars = code_points(q.query);
      const bool front = !chars.empty() && is_word_char(chars.front());
      const bool back = !chars.empty() && is_word_char(chars.back());
      pattern = std::string(front ? kBefore : "") + "(" + quoted + ")" + std::string(back ? kAfter : "");
      group = 1;
    } else {
      pattern = quoted;
    }
  }
  auto line = compile_search_regex(pattern, q.case_sensitive);
  if (!line) return std::unexpected(line.error());
  Compiled c{std::move(*line), nullptr, group};
  // The scan is only a shortcut past lines without a match; where a line alone could match and
  // the whole text not (anchors of the text), every line is tried.
  if (q.query.find("\\A") == std::string::npos && q.query.find("\\z") == std::string::npos) {
    auto scan = compile_search_regex("(?m)" + pattern, q.case_sensitive);
    if (scan) c.scan = std::move(*scan);
  }
  return c;
}

// All non-empty successive matches of one line, as byte ranges.
std::vector<std::pair<std::size_t, std::size_t>> line_matches(const Compiled& c, std::string_view line) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  re2::StringPiece sub[2];
  std::size_t pos = 0;
  while (pos <= line.size()) {
    if (!c.line->Match(line, pos, line.size(), RE2::UNANCHORED, sub, c.group + 1)) break;
    const auto& m = sub[c.group];
    std::size_t start = static_cast<std::size_t>(m.data() - line.data());
    std::size_t end = start + m.size();
    if (end > start) {
      out.emplace_back(start, end);
      pos = end;
      continue;
    }
    // An empty match: move on by one character.
    std::size_t next = std::max(pos, end);
    if (next >= line.size()) break;
    ++next;
    while (next < line.size() && (static_cast<unsigned char>(line[next]) & 0xC0) == 0x80) ++next;
    pos = next;
  }
  return out;
}

// A line [start, end) of `text`, where `end` is its "\n" or the text's end, with the "\r"s the
// split drops.
std::string_view stripped(std::string_view text, std::size_t start, std::size_t end) {
  std::string_view line = text.substr(start, end - start);
  if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::size_t line_end(std::string_view text, std::size_t start) {
  auto nl = text.find('\n', start);
  return nl == std::string_view::npos ? text.size() : nl;
}

// A match's byte range cut to the shown window of its line, as UTF-16 offsets into the window;
// none when the match lies outside it.
std::optional<TextSearchSpan> clip_match_to_window(std::pair<std::size_t, std::size_t> match, std::string_view line,
                                                   std::pair<std::size_t, std::size_t> window) {
  const auto [s, e] = match;
  const auto [ws, we] = window;
  if (e <= ws || s >= we) return std::nullopt;
  const std::size_t cs = std::max(s, ws), ce = std::min(e, we);
  return TextSearchSpan{utf16_units(line.substr(ws, cs - ws)), utf16_units(line.substr(ws, ce - ws))};
}

// The entries of an open folder ("." and ".." left out) with their listed types, in byte
// order of their names; empty when it cannot be read.
std::vector<std::pair<std::string, unsigned char>> read_dir_sorted(int dir_fd) {
  std::vector<std::pair<std::string, unsigned char>> entries;
  int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
  if (!d) {
    if (fd >= 0) ::close(fd);
    return entries;
  }
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") entries.emplace_back(std::string(n), e->d_type);
  }
  ::closedir(d);
  std::ranges::sort(entries);
  return entries;
}

TextSearchHit make_hit(std::string_view text, std::size_t ls, std::size_t le, std::uint32_t number, std::string_view line,
                       const std::vector<std::pair<std::size_t, std::size_t>>& matches, const std::string& rel) {
  TextSearchHit hit;
  hit.path = rel;
  hit.line = number;
  const std::size_t first = matches.front().first;
  hit.column = 1 + utf16_units(line.substr(0, first));
  const std::size_t chars = char_count(line);
  std::size_t ws = 0, we = line.size();
  if (chars > kLineWindowChars) {
    const std::size_t before = char_count(line.substr(0, first));
    const std::size_t skip = std::min(before > kLineLeadChars ? before - kLineLeadChars : 0, chars - kLineWindowChars);
    ws = char_offset(line, skip);
    we = ws + char_offset(line.substr(ws), kLineWindowChars);
  }
  hit.line_text = std::string(line.substr(ws, we - ws));
  std::vector<TextSearchSpan> spans;
  for (auto match : matches)
    if (auto span = clip_match_to_window(match, line, {ws, we})) spans.push_back(*span);
  std::ranges::sort(spans, [](const auto& a, const auto& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
  for (const auto& s : spans) {
    if (!hit.matches.empty() && s.start <= hit.matches.back().end) {
      hit.matches.back().end = std::max(hit.matches.back().end, s.end);
    } else {
      hit.matches.push_back(s);
    }
  }
  // Two lines of context on each side.
  std::vector<std::string> before;
  for (std::size_t start = ls; before.size() < kContextLines && start > 0;) {
    const std::size_t end = start - 1;  // the "\n" ending the previous line
    auto nl = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    start = nl == std::string_view::npos ? 0 : nl + 1;
    before.push_back(truncate_chars(stripped(text, start, end), kLineWindowChars));
  }
  hit.before.assign(before.rbegin(), before.rend());
  for (std::size_t end = le; hit.after.size() < kContextLines && end + 1 < text.size();) {
    const std::size_t start = end + 1;
    end = line_end(text, start);
    hit.after.push_back(truncate_chars(stripped(text, start, end), kLineWindowChars));
  }
  return hit;
}

// Runs a job over [0, n) on a few threads besides the caller's, reused from batch to batch.
class SearchWorkers {
 public:
  explicit SearchWorkers(unsigned extra) {
    for (unsigned i = 0; i < extra; ++i) threads_.emplace_back([this] { serve(); });
  }
  SearchWorkers(const SearchWorkers&) = delete;
  SearchWorkers& operator=(const SearchWorkers&) = delete;
  ~SearchWorkers() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    threads_.clear();
  }
  // Starts `fn` over [0, n) on the workers and returns; `fn` lives until `wait` has returned.
  void start(std::size_t n, const std::function<void(std::size_t)>& fn) {
    {
      std::lock_guard lock(mutex_);
      job_ = &fn;
      count_ = n;
      next_ = 0;
      busy_ = threads_.size();
      ++generation_;
    }
    wake_.notify_all();
  }
  // The caller takes the indices still left of the started job, then waits for the workers'
  // last ones: returns when `fn` has run for every index.
  void wait() {
    take(*job_, count_);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return busy_ == 0; });
    job_ = nullptr;
  }

 private:
  void take(const std::function<void(std::size_t)>& fn, std::size_t n) {
    for (std::size_t i; (i = next_.fetch_add(1)) < n;) fn(i);
  }
  void serve() {
    std::uint64_t seen = 0;
    for (;;) {
      const std::function<void(std::size_t)>* fn = nullptr;
      std::size_t n = 0;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
        if (quit_) return;
        seen = generation_;
        fn = job_;
        n = count_;
      }
      take(*fn, n);
      std::lock_guard lock(mutex_);
      if (--busy_ == 0) done_.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void(std::size_t)>* job_ = nullptr;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_{0};
  std::size_t busy_ = 0;
  std::uint64_t generation_ = 0;
  bool quit_ = false;
  std::vector<std::jthread> threads_;
};

// A file the walk reached, to be read and searched on a worker.
struct FileJob {
  std::shared_ptr<const UniqueFd> folder;
  std::string name;
  std::string rel;
};

// What reading and searching one file found; the walk applies its limits to these in walk order.
struct FileResult {
  bool opened = false;      // a regular file within the per-file size: it counts against the byte budget
  std::uint64_t size = 0;   // its size when opened
  bool read = false;        // its content was read: `got` bytes count as read
  std::size_t got = 0;
  bool searched = false;    // text and UTF-8 within the size: it counts as searched
  bool cut_short = false;   // the batch's hit allowance ran out before the file's end: search it again
  std::vector<TextSearchHit> hits;
};

// Reads and searches one file. Hits stop at `cap` (one more than the walk can still take, so that
// the walk sees when a further hit exists); each one is first claimed from `allowance`, shared by
// the files of a batch, which bounds what a batch holds; a file that finds it spent is cut short.
FileResult search_file(const Compiled& re, const FileJob& job, std::size_t cap, std::atomic<std::int64_t>* allowance) {
  FileResult r;
  UniqueFd fd(::openat(job.folder->get(), job.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return r;
  r.size = static_cast<std::uint64_t>(st.st_size);
  if (r.size > kMaxSearchFileBytes) return r;
  r.opened = true;
  // One byte more than the size, to notice a file that grew past the limit since.
  std::string content;
  content.resize_and_overwrite(static_cast<std::size_t>(r.size) + 1, [](char*, std::size_t n) { return n; });
  std::size_t got = 0;
  while (got < content.size()) {
    ssize_t n = ::read(fd.get(), content.data() + got, content.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return r;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  fd.reset();
  r.read = true;
  r.got = got;
  if (got > kMaxSearchFileBytes || got > r.size) return r;
  content.resize(got);
  if (looks_binary(content) || !text::is_valid_utf8(content)) return r;
  r.searched = true;
  const std::string_view text = content;
  std::size_t pos = 0;
  std::uint32_t number = 1;  // of the line starting at `counted`
  std::size_t counted = 0;
  const bool scan = re.scan && text.find('\r') == std::string_view::npos;
  re2::StringPiece sub[2];
  while (pos < text.size() && r.hits.size() < cap) {
    std::size_t ls = pos;
    if (scan) {
      if (!re.scan->Match(text, pos, text.size(), RE2::UNANCHORED, sub, re.group + 1)) break;
      const std::size_t at = static_cast<std::size_t>(sub[re.group].data() - text.data());
      auto nl = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
      ls = nl == std::string_view::npos || nl < pos ? pos : nl + 1;
    }
    number += static_cast<std::uint32_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                                                    text.begin() + static_cast<std::ptrdiff_t>(ls), '\n'));
    counted = ls;
    const std::size_t le = line_end(text, ls);
    const std::string_view line = stripped(text, ls, le);
    auto matches = line_matches(re, line);
    if (!matches.empty()) {
      if (allowance && allowance->fetch_sub(1) <= 0) {
        r.cut_short = true;
        r.hits.clear();
        return r;
      }
      r.hits.push_back(make_hit(text, ls, le, number, line, matches, job.rel));
    }
    pos = le + 1;
  }
  return r;
}

// Files are read and searched in batches on a few threads while the walk goes on to the next
// batch; the walk itself, the order of the files and every limit stay those of one thread walking
// alone: each batch's results are taken in walk order and the limits applied to them as the
// single walk would have, before the next batch is started (a batch walked after the limits were
// reached is dropped unsearched).
constexpr std::size_t kBatchFiles = 256;
constexpr unsigned kMaxSearchThreads = 8;

struct Walker {
  const Compiled& re;
  const TextSearchLimits& limits;
  std::vector<std::u32string> include, exclude;
  std::chrono::steady_clock::time_point started = wendro::Clock::real().now_steady();
  std::uint32_t files_visited = 0;
  std::uint64_t bytes_read = 0;
  TextSearchOutcome out;
  bool stop = false;  // the walk goes no further
  bool full = false;  // the byte budget or the hit limit was reached: no file after it counts
  std::vector<FileJob> batch;      // walked, not yet started
  std::vector<FileJob> searching;  // started on the workers
  std::vector<FileResult> results;
  std::atomic<std::int64_t> allowance{0};
  std::function<void(std::size_t)> search_one;
  // Last: it is ended first, while what its threads use is still there.
  std::unique_ptr<SearchWorkers> workers;

  bool mask_passes(std::string_view name) const {
    if (include.empty() && exclude.empty()) return true;
    const std::u32string lowered = code_points(text::unicode_lower(name));
    if (!include.empty() && std::ranges::none_of(include, [&](const auto& p) { return mask_matches(p, lowered); })) return false;
    return std::ranges::none_of(exclude, [&](const auto& p) { return mask_matches(p, lowered); });
  }

  void file(const std::shared_ptr<const UniqueFd>& here, const std::string& name, const std::string& rel) {
    if (files_visited >= limits.max_files) {
      out.truncated = stop = true;
      return;
    }
    ++files_visited;
    if (!mask_passes(name)) return;
    batch.push_back({here, name, rel});
    if (batch.size() >= kBatchFiles) flush();
  }

  // The limits, applied to one file's result in walk order.
  void take(FileResult r, const FileJob& job) {
    if (r.cut_short) r = search_file(re, job, limits.max_hits - out.hits.size() + 1, nullptr);
    if (!r.opened) return;
    if (bytes_read + r.size > limits.max_bytes) {
      out.truncated = stop = full = true;
      return;
    }
    if (!r.read) return;
    bytes_read += r.got;
    if (!r.searched) return;
    ++out.files_searched;
    for (auto& hit : r.hits) {
      if (out.hits.size() >= limits.max_hits) {
        out.truncated = stop = full = true;
        return;
      }
      out.hits.push_back(std::move(hit));
    }
  }

  // Takes the started batch's results in order, once they are all in.
  void finish() {
    if (searching.empty()) return;
    workers->wait();
    for (std::size_t i = 0; i < searching.size() && !full; ++i) take(std::move(results[i]), searching[i]);
    searching.clear();
  }

  // Takes the batch started before, then starts the files walked since (a lone file, searched
  // here at once). The files walked before the walk stopped on time or on the file count still
  // count, as they would have been read first.
  void flush() {
    finish();
    if (batch.empty() || full) {
      batch.clear();
      return;
    }
    const std::size_t cap = limits.max_hits - std::min<std::size_t>(out.hits.size(), limits.max_hits) + 1;
    if (batch.size() == 1) {
      take(search_file(re, batch.front(), cap, nullptr), batch.front());
      batch.clear();
      return;
    }
    searching = std::move(batch);
    batch.clear();
    results.assign(searching.size(), FileResult{});
    allowance = static_cast<std::int64_t>(cap);
    search_one = [this, cap](std::size_t i) { results[i] = search_file(re, searching[i], cap, &allowance); };
    if (!workers) workers = std::make_unique<SearchWorkers>(std::clamp(std::thread::hardware_concurrency(), 1u, kMaxSearchThreads) - 1);
    workers->start(searching.size(), search_one);
  }

  void folder(const std::shared_ptr<const UniqueFd>& here, const std::string& prefix) {
    for (auto& [name, type] : read_dir_sorted(here->get())) {
      if (stop) break;
      if (wendro::Clock::real().now_steady() - started >= limits.time_limit) {
        out.truncated = stop = true;
        break;
      }
      if (!text::is_valid_utf8(name)) continue;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(here->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }
      if (type == DT_LNK) continue;
      const std::string rel = prefix.empty() ? name : prefix + "/" + name;
      if (type == DT_DIR) {
        if (std::ranges::find(kSkippedFolders, name) != std::end(kSkippedFolders)) continue;
        auto sub = std::make_shared<const UniqueFd>(::openat(here->get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (*sub) folder(sub, rel);
        continue;
      }
      file(here, name, rel);
    }
  }

  void walk(const std::shared_ptr<const UniqueFd>& root) {
    folder(root, "");
    flush();
    finish();
  }
};

void parse_mask(const std::string& mask, std::vector<std::u32string>& include, std::vector<std::u32string>& exclude) {
  auto trim = [](std::string_view s) {
    while (!s.empty() && text::is_unicode_space(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && text::is_unicode_space(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
  };
  std::size_t start = 0;
  for (std::size_t i = 0; i <= mask.size(); ++i) {
    if (i < mask.size() && mask[i] != ';' && mask[i] != ',') continue;
    std::string_view piece = trim(std::string_view(mask).substr(start, i - start));
    start = i + 1;
    if (piece.empty()) continue;
    if (piece.front() == '!') {
      piece = trim(piece.substr(1));
      if (!piece.empty()) exclude.push_back(code_points(text::unicode_lower(piece)));
    } else {
      include.push_back(code_points(text::unicode_lower(piece)));
    }
  }
}

}  // namespace

bool mask_matches(std::u32string_view p, std::u32string_view n) {
  std::size_t pi = 0, ni = 0, star = std::u32string_view::npos, mark = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == U'?' || (p[pi] != U'*' && p[pi] == n[ni]))) {
      ++pi, ++ni;
    } else if (pi < p.size() && p[pi] == U'*') {
      star = pi++;
      mark = ni;
    } else if (star != std::u32string_view::npos) {
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == U'*') ++pi;
  return pi == p.size();
}

Answer<TextSearchOutcome> run_text_search(const TextSearchQuery& q, const TextSearchLimits& limits) {
  if (q.query.empty()) return std::unexpected(std::string("search query is empty"));
  auto re = compile_query(q);
  if (!re) return std::unexpected(re.error());
  Walker walker{.re = *re, .limits = limits};
  if (q.file_mask) parse_mask(*q.file_mask, walker.include, walker.exclude);
  auto path = parse_absolute_path(q.path);
  if (!path) return std::unexpected(path.error());
  auto root = std::make_shared<const UniqueFd>(::open(path->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!*root) return std::unexpected("not a directory: " + path_display_text(*path));
  walker.out.path = path_display_text(*path);
  walker.walk(root);
  return std::move(walker.out);
}

ServerMessage fs_search(const FilesServices& services, const client_message::FsSearch& request) {
  auto outcome = run_text_search({.path = request.path, .query = request.query, .case_sensitive = request.case_sensitive,
                                  .whole_word = request.whole_word, .regex = request.regex, .file_mask = request.file_mask});
  if (!outcome) return ServerMessage::make(sm::FsSearchResult{request.request_id, local_node_label(services), request.path, {}, 0, false, outcome.error()});
  return ServerMessage::make(sm::FsSearchResult{request.request_id, local_node_label(services), std::move(outcome->path),
                                                std::move(outcome->hits), outcome->files_searched, outcome->truncated, std::nullopt});
}

}  // namespace wendro::daemon::files
