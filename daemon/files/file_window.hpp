#pragma once
// What every download path shares: one window of an open file, the text-or-binary sniff of a
// whole-file read and the content type of a binary read, chosen from the file's extension.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace wendro::daemon::files {

// Failures of this folder are the texts a reply carries.
template <class T>
using Answer = std::expected<T, std::string>;

inline constexpr std::uint64_t kMaxWindow = 8'388'608;
inline constexpr std::uint64_t kMaxTextBytes = 1'048'576;
inline constexpr std::uint64_t kMaxBinaryBytes = 26'214'400;
inline constexpr std::size_t kBinarySniff = 8192;

struct FileWindow {
  std::string data;
  std::uint64_t total_size = 0;  // when the read began
  bool eof = false;
};

// At most `max` bytes of `fd` from `offset`. Errors: "stat failed: {}", "seek failed: {}",
// "read failed: {}", "the file shrank while it was downloading (now {} bytes, {} already read)".
Answer<FileWindow> read_file_window(int fd, std::uint64_t offset, std::uint64_t max);

// A zero byte among the first 8192 bytes.
bool looks_binary(std::string_view bytes);

// "image/png" and the like from the last component's extension; "application/octet-stream"
// for anything unknown.
const char* mime_for_path(std::string_view path);

// The whole of an open regular file of at most `limit` bytes. Errors: "not a regular file",
// "stat failed: {}", "file too large ({} bytes; max {})", "read failed: {}".
Answer<std::string> read_whole_file(int fd, std::uint64_t limit);

// The lower-case hexadecimal SHA-256 of `bytes`.
std::string sha256_text(std::string_view bytes);

}  // namespace wendro::daemon::files
