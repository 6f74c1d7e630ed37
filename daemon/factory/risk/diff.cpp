/*
 * Turns text printed by git into file records, line counts and blob entries, and hashes a diff's
 * raw bytes. The diff and numstat readers share one line splitter, and the numstat and tree
 * readers share one strict number parser. Input that does not fit raises no error: it is passed
 * over, counted as one line or answered with no value, depending on the reader.
 */
#include "daemon/factory/risk/diff.hpp"

#include <array>
#include <charconv>

#include "util/crypto/hash.hpp"

namespace wendro::factory {
namespace {

// Calls `f` for each line, split at line feeds, a carriage return before one removed.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  // A final line without a line feed is still delivered, with any carriage return kept; text
  // ending in a line feed gives no extra empty line.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    std::string_view line = text.substr(start, last ? std::string_view::npos : end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    if (last) break;
    start = end + 1;
  }
}

// The whole field must be a number that fits: "", "-" and "12a" fail. `out` may be written even
// then ("12a" leaves 12), so use it only after true.
bool parse_count(std::string_view field, std::uint64_t& out) {
  if (field.empty()) return false;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), out);
  return ec == std::errc() && end == field.data() + field.size();
}

}  // namespace

std::vector<DiffFile> parse_unified_diff(std::string_view diff) {
  constexpr std::string_view kHeader = "diff --git ";
  std::vector<DiffFile> files;
  for_each_line(diff, [&](std::string_view line) {
    if (line.starts_with(kHeader)) {
      std::string_view rest = line.substr(kHeader.size());
      // The last " b/" starts the new path: "a/old.c b/new.c" gives "new.c". Without one, the rest
      // of the line is taken whole.
      const std::size_t b = rest.rfind(" b/");
      files.push_back(DiffFile{.path = std::string(b == std::string_view::npos ? rest : rest.substr(b + 3))});
      return;
    }
    // Text before the first header belongs to no file and is dropped.
    if (files.empty() || line.empty()) return;
    DiffFile& file = files.back();
    if (line.size() > 3 && (line.starts_with("+++ ") || line.starts_with("--- "))) return;
    // Context lines begin with a space, so file content with these words is not mistaken for git's
    // notice.
    if (line.size() > 12 && line.starts_with("Binary files ")) {
      ++file.added;
    } else if (line[0] == '-') {
      file.removed_lines.emplace_back(line.substr(1));
      ++file.removed;
    } else if (line[0] == '+') {
      file.added_lines.emplace_back(line.substr(1));
      ++file.added;
    }
  });
  return files;
}

// Lines with fewer than two tabs are skipped, and counts that are not numbers, as git prints for
// binary files, add one. So 3 and 1 for "a.c", dashes for "logo.png" and 9 and 9 for "go.sum" give
// 4 + 1 + 0 = 5.
std::uint64_t numstat_changed_lines(std::string_view numstat) {
  std::uint64_t total = 0;
  for_each_line(numstat, [&](std::string_view line) {
    const std::size_t t1 = line.find('\t');
    if (t1 == std::string_view::npos) return;
    const std::size_t t2 = line.find('\t', t1 + 1);
    if (t2 == std::string_view::npos) return;
    std::string_view path = line.substr(t2 + 1);
    path = path.substr(0, path.find('\t'));
    if (is_lock_file(path)) return;
    std::uint64_t added = 0, removed = 0;
    if (parse_count(line.substr(0, t1), added) && parse_count(line.substr(t1 + 1, t2 - t1 - 1), removed))
      total += added + removed;
    else
      total += 1;
  });
  return total;
}

// Splits at the first tab, so spaces in the path survive. In "100644 blob 1a2b   12", a tab and
// "src/a.c", the four words are mode, type, object id and size; runs of blanks are skipped because
// git pads the size.
std::optional<RepoBlobEntry> parse_ls_tree_blob_line(std::string_view record) {
  const std::size_t tab = record.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  std::string_view head = record.substr(0, tab);
  std::string_view words[4];
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < head.size() && count < 4;) {
    while (pos < head.size() && (head[pos] == ' ' || head[pos] == '\t')) ++pos;
    const std::size_t start = pos;
    while (pos < head.size() && head[pos] != ' ' && head[pos] != '\t') ++pos;
    if (pos > start) words[count++] = head.substr(start, pos - start);
  }
  if (count < 4 || words[1] != "blob") return std::nullopt;
  std::string_view size = words[3];
  // `from_chars` accepts no plus sign, so one is removed first.
  if (size.starts_with('+')) size.remove_prefix(1);
  std::uint64_t bytes = 0;
  if (!parse_count(size, bytes)) return std::nullopt;
  return RepoBlobEntry{std::string(record.substr(tab + 1)), std::string(words[2]), bytes};
}

// The result points into `path` and is empty when the path ends in a slash.
std::string_view last_segment(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool is_lock_file(std::string_view path) {
  static constexpr std::array<std::string_view, 9> kLockFiles{"go.sum",        "uv.lock",        "yarn.lock",
                                                              "Cargo.lock",    "poetry.lock",    "Gemfile.lock",
                                                              "composer.lock", "pnpm-lock.yaml", "package-lock.json"};
  const std::string_view name = last_segment(path);
  for (std::string_view lock : kLockFiles)
    if (name == lock) return true;
  return false;
}

std::vector<std::string> changed_files_of_diff(std::string_view diff) {
  std::vector<std::string> paths;
  for (DiffFile& f : parse_unified_diff(diff)) paths.push_back(std::move(f.path));
  return paths;
}

std::string diff_digest(std::string_view diff) { return crypto::sha256_hex(crypto::as_bytes(diff)); }

}  // namespace wendro::factory
