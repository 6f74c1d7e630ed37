/*
 * Reads files through open descriptors, either one window at a time for downloads or whole up to a
 * limit, and offers small helpers that judge and hash content. Both readers use pread with
 * explicit offsets, so the descriptor's own position is neither used nor moved. Each takes the
 * size from fstat first and then copes with a file that changes during the reading.
 */
#include "daemon/files/file_window.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "util/crypto/hash.hpp"
#include "util/platform/sys_error.hpp"

namespace wendro::daemon::files {

using platform::errno_text;

namespace {

std::string shrank(std::uint64_t now, std::uint64_t read) {
  return fmt::format("the file shrank while it was downloading (now {} bytes, {} already read)", now, read);
}

}  // namespace

Answer<FileWindow> read_file_window(int fd, std::uint64_t offset, std::uint64_t max) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected("stat failed: " + errno_text(errno));
  const auto total = static_cast<std::uint64_t>(st.st_size);
  // An offset equal to the size is allowed and gives an empty window with eof set.
  if (total < offset) return std::unexpected(shrank(total, offset));
  // With 10 bytes in total, offset 8 and max 4, want is 2 and eof is true, as 8 + 2 reaches 10.
  // With offset 4 it is 4, and eof stays false.
  const std::uint64_t want = std::min(total - offset, max);
  FileWindow window;
  window.data.resize(want);
  std::uint64_t got = 0;
  while (got < want) {
    ssize_t n = ::pread(fd, window.data.data() + got, want - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("read failed: " + errno_text(errno));
    }
    // The end came before the size fstat reported, so the file was cut in the meantime. Failing
    // here avoids returning a window padded with the zeros from resize.
    if (n == 0) return std::unexpected(shrank(offset + got, offset));
    got += static_cast<std::uint64_t>(n);
  }
  window.total_size = total;
  window.eof = offset + want >= total;
  return window;
}

bool looks_binary(std::string_view bytes) {
  // Only the first kBinarySniff bytes count: a NUL further on goes unnoticed, and empty content is
  // not binary.
  return bytes.substr(0, std::min(bytes.size(), kBinarySniff)).find('\0') != std::string_view::npos;
}

const char* mime_for_path(std::string_view path) {
  static constexpr std::pair<std::string_view, const char*> kTypes[] = {
      {"png", "image/png"},        {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},        {"webp", "image/webp"},      {"bmp", "image/bmp"},
      {"ico", "image/x-icon"},     {"svg", "image/svg+xml"},    {"avif", "image/avif"},
      {"mp3", "audio/mpeg"},       {"wav", "audio/wav"},        {"ogg", "audio/ogg"},
      {"oga", "audio/ogg"},        {"m4a", "audio/aac"},        {"aac", "audio/aac"},
      {"flac", "audio/flac"},      {"opus", "audio/opus"},      {"mp4", "video/mp4"},
      {"m4v", "video/mp4"},        {"mov", "video/quicktime"},  {"mkv", "video/x-matroska"},
      {"ogv", "video/ogg"},        {"webm", "video/webm"},      {"pdf", "application/pdf"},
  };
  auto slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  // Only the last path component is searched, so the dot in "v1.2/readme" does not count. A
  // leading dot marks a hidden name and not an extension: ".png" gets the default type, "a.PNG"
  // gets image/png.
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

Answer<std::string> read_whole_file(int fd, std::uint64_t limit) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected("stat failed: " + errno_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > limit) return std::unexpected(fmt::format("file too large ({} bytes; max {})", size, limit));
  // One byte more than the limit is asked for, so that a file that grew is still refused.
  const std::uint64_t cap = limit + 1;
  // The byte beyond the reported size lets the loop meet the end of the file. For 5 bytes and a
  // limit of 100 the buffer holds 6; 5 are read, the next pread returns 0 and the loop stops.
  std::string out(std::min<std::uint64_t>(size + 1, cap), '\0');
  std::uint64_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("read failed: " + errno_text(errno));
    }
    if (n == 0) break;
    got += static_cast<std::uint64_t>(n);
    // A full buffer means the file grew after fstat. Doubling continues up to cap, and filling cap
    // itself ends the loop with got above limit, which is refused below.
    if (got == out.size() && out.size() < cap) out.resize(std::min<std::uint64_t>(cap, out.size() * 2));
  }
  out.resize(got);
  if (got > limit) return std::unexpected(fmt::format("file too large ({} bytes; max {})", got, limit));
  return out;
}

std::string sha256_text(std::string_view bytes) {
  return crypto::sha256_hex(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace wendro::daemon::files
