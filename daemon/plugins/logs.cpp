/*
 * Keeps one appended text log per plugin id, with a single older copy beside it. Appending creates
 * the folder, rotates an oversized file, then stamps and writes each non-blank line; reading
 * returns only the tail of the current file, and removal deletes both files. The functions share
 * no state in memory and take no lock: the files are all they have in common.
 */
#include "daemon/plugins/logs.hpp"

#include <fstream>
#include <system_error>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "daemon/plugins/plugin_log_target.hpp"
#include "util/text/utf8.hpp"

namespace wendro::daemon::plugins {

namespace fs = std::filesystem;

namespace {

fs::path current_log(const fs::path& dir, std::string_view id) { return dir / (std::string(id) + ".log"); }
fs::path previous_log(const fs::path& dir, std::string_view id) { return dir / (std::string(id) + ".log.1"); }

bool blank(std::string_view line) { return line.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

}  // namespace

void append_plugin_log(const fs::path& logs_dir, std::string_view plugin_id, std::string_view label,
                       std::string_view text) {
  auto warn = [&](const std::string& error) {
    plugins_log().warn("failed to write plugin log", {log::kv("plugin", plugin_id), log::kv("error", error)});
  };
  std::error_code ec;
  fs::create_directories(logs_dir, ec);
  if (ec) return warn(ec.message());
  const fs::path path = current_log(logs_dir, plugin_id);
  const auto size = fs::file_size(path, ec);
  // A missing file sets ec, so a first write skips rotation. The size is checked before writing,
  // so one append can take the file past the limit and the next one rotates it; exactly 1048576
  // bytes stays. The rename replaces an older .log.1.
  if (!ec && size > kPluginLogRotateBytes) {
    fs::rename(path, previous_log(logs_dir, plugin_id), ec);
    if (ec) return warn(ec.message());
  }
  std::ofstream out(path, std::ios::app | std::ios::binary);
  if (!out) return warn("cannot open " + path.string());
  const std::string stamp = fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(std::time(nullptr)));
  std::size_t at = 0;
  // The <= lets the end of the text be visited once: "a\nb\n" gives starts 0, 2 and 4, and the
  // empty piece at 4 is blank, so it is not written.
  while (at <= text.size()) {
    auto end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!blank(line)) out << stamp << " [" << label << "] " << line << '\n';
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  if (!out.flush()) warn("write failed");
}

Result<std::string> read_plugin_log(const fs::path& logs_dir, std::string_view plugin_id) {
  const fs::path path = current_log(logs_dir, plugin_id);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec;
    if (!fs::exists(path, ec) && !ec) return std::string();
    return failf("cannot read the plugin log: {}", ec ? ec.message() : std::string("cannot open the file"));
  }
  std::error_code ec;
  std::uintmax_t size = fs::file_size(path, ec);
  if (ec) size = 0;
  // The comparison keeps the unsigned subtraction from wrapping. A file of 100000 bytes is read
  // from 34464, one of 65536 or fewer from 0.
  const std::uintmax_t start = size >= kPluginLogReadWindow ? size - kPluginLogReadWindow : 0;
  in.seekg(static_cast<std::streamoff>(start));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail("cannot read the plugin log: read failed");
  std::string text;
  text::append_lossy_utf8(text, bytes, false);
  // A start past 0 can fall inside a line or a multi-byte character, so everything through the
  // first newline goes. Without a newline the text stays as it is.
  if (start > 0) {
    const auto newline = text.find('\n');
    if (newline != std::string::npos) text.erase(0, newline + 1);
  }
  return text;
}

void remove_plugin_logs(const fs::path& logs_dir, std::string_view plugin_id) {
  for (const fs::path& path : {current_log(logs_dir, plugin_id), previous_log(logs_dir, plugin_id)}) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) plugins_log().warn("failed to remove plugin log", {log::kv("path", path.string()), log::kv("error", ec.message())});
  }
}

}  // namespace wendro::daemon::plugins
