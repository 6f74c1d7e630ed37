#include "daemon/files/create_directory.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/files/projects.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::files {

namespace fs = std::filesystem;
namespace sm = server_message;

namespace {

// A Windows extended-length prefix dropped ("\\?\UNC\host" is "\\host"); elsewhere unchanged.
std::string without_extended_prefix(std::string path) {
  constexpr std::string_view unc = "\\\\?\\UNC\\", plain = "\\\\?\\";
  if (path.starts_with(unc)) return "\\\\" + path.substr(unc.size());
  if (path.starts_with(plain)) return path.substr(plain.size());
  return path;
}

}  // namespace

ServerMessage create_directory_reply(std::string_view path) {
  const fs::path folder{std::string(path)};
  std::error_code ec;
  fs::create_directories(folder, ec);
  // An existing folder is made already; an existing file in its place is not.
  if (!ec && !fs::is_directory(folder, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return ServerMessage::make(sm::Error{"failed to create directory: " + ec.message()});
  const fs::path canonical = fs::canonical(folder, ec);
  if (ec) return ServerMessage::make(sm::DirectoryCreated{std::string(path)});
  return ServerMessage::make(sm::DirectoryCreated{text::lossy_utf8(without_extended_prefix(canonical.string()))});
}

}  // namespace wendro::daemon::files
