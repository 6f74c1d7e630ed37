#include "daemon/migration/service/unit_rewrite.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "daemon/migration/durable_files.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::migration {
namespace fs = std::filesystem;
namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

bool plain_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("/._-+:=,@").find(c) != std::string_view::npos;
}

}  // namespace

std::string quote_unit_argument(std::string_view word) {
  if (!word.empty() && std::all_of(word.begin(), word.end(), plain_char)) return std::string(word);
  std::string out = "\"";
  for (char c : word) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

Result<std::string> rewrite_systemd_unit(std::string_view bytes, const MigrationPaths& paths) {
  if (!text::is_valid_utf8(bytes)) return fail("systemd unit is not UTF-8");
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < bytes.size();) {
    auto nl = bytes.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(bytes.substr(start));
      break;
    }
    std::string_view line = bytes.substr(start, nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
  }
  std::string out;
  for (std::string_view line : lines) {
    const std::string_view trimmed = text::trim_space(line);
    if (trimmed.starts_with("ExecStart=")) {
      auto words = split_command_line(trimmed.substr(10));
      if (!words.empty()) {
        words[0] = paths.current.daemon_path.string();
        for (std::size_t i = 0; i < words.size(); ++i) {
          if (words[i] != "--config") continue;
          if (i + 1 == words.size()) return fail("ExecStart --config has no value");
          words[i + 1] = paths.current.config_path.string();
          break;
        }
      }
      std::vector<std::string> quoted;
      for (const auto& w : words) quoted.push_back(quote_unit_argument(w));
      out += "ExecStart=" + fmt::format("{}", fmt::join(quoted, " ")) + "\n";
    } else if (line.starts_with("Description=")) {
      std::string rest(line.substr(12));
      replace_all(rest, "Zaph", "Wendro");
      replace_all(rest, "zaphd", "wendrod");
      out += "Description=" + rest + "\n";
    } else {
      out += std::string(line) + "\n";
    }
  }
  return out;
}

Result<void> check_rollback_service_definition(std::string_view migration_id, const fs::path& journal_dir,
                                               const fs::path& definition, std::string_view expected, bool force) {
  auto bytes = read_all(definition);
  if (!bytes || *bytes == expected) return {};
  if (!force)
    return failf("rollback service-definition collision at {}; pass --force-recovery to quarantine it", definition.string());
  const fs::path name = definition.has_filename() ? definition.filename() : fs::path("service.conf");
  const fs::path destination =
      journal_dir / "recovery-conflicts" / std::string(migration_id) / "old-service-definition" / name;
  std::error_code ec;
  fs::create_directories(destination.parent_path(), ec);
  if (ec) return failf("quarantining modified service definition {}: {}", definition.string(), ec.message());
  if (::rename(definition.c_str(), destination.c_str()) == 0) return {};
  if (errno != EXDEV)
    return failf("quarantining modified service definition {}: {}", definition.string(), std::strerror(errno));
  // Another file system: a synced copy, then the original goes.
  if (auto copied = copy_file_durably(definition, destination, false); !copied) return copied;
  if (::unlink(definition.c_str()) != 0)
    return failf("quarantining modified service definition {}: {}", definition.string(), std::strerror(errno));
  return {};
}

}  // namespace wendro::migration
