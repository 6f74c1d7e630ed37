#pragma once
// Text search under a folder of this node: a literal or a regular expression (RE2), optionally
// whole words and case-insensitive, over the text files found depth first in name order, with
// folders of build output and version control left out. The work is bounded: 10 s, 50,000
// files, 256 MiB read, files of at most 2 MiB, 2000 hits; reaching a bound answers what was
// found with `truncated`. Lines longer than 400 characters are shown as a 400-character window
// around the first match; columns and spans count UTF-16 code units.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/files/file_window.hpp"
#include "daemon/files/files_services.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/fs/text_search.hpp"
#include "protocol/server_message/server_message.hpp"

namespace re2 {
class RE2;
}

namespace wendro::daemon::files {

struct TextSearchLimits {
  std::uint32_t max_hits = 2000;
  std::uint32_t max_files = 50'000;
  std::uint64_t max_bytes = 268'435'456;
  std::chrono::steady_clock::duration time_limit = std::chrono::seconds(10);
};

inline constexpr std::uint64_t kMaxSearchFileBytes = 2'097'152;
inline constexpr std::size_t kLineWindowChars = 400;
inline constexpr std::size_t kLineLeadChars = 100;

struct TextSearchOutcome {
  std::string path;
  std::vector<TextSearchHit> hits;
  std::uint32_t files_searched = 0;
  bool truncated = false;
};

struct TextSearchQuery {
  std::string path;
  std::string query;
  bool case_sensitive = false;
  bool whole_word = false;
  bool regex = false;
  std::optional<std::string> file_mask;
};

// Errors: "search query is empty", "regex is too large", "invalid regex: {}", "path is
// required", "path must be absolute", "not a directory: {}".
Answer<TextSearchOutcome> run_text_search(const TextSearchQuery& query, const TextSearchLimits& limits = {});

// The whole-name wildcard test of file masks ("*" any run, "?" one character), on lower-cased
// names: exposed for its table test.
bool mask_matches(std::u32string_view pattern, std::u32string_view name);

// `fs_search_result` for the request, searched here.
ServerMessage fs_search(const FilesServices& services, const client_message::FsSearch& request);

}  // namespace wendro::daemon::files
