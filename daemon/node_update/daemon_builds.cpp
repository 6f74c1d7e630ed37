/*
 * Decides whether a candidate folder holds a daemon build that can be offered. The search goes
 * from strict to loose: an already accepted candidate passes without touching the disk, then the
 * four known program names are tried in order, and only when none of them is a regular file is the
 * folder listed and filtered entry by entry. The one file chosen this way then faces the size test
 * alone.
 */
#include "daemon/node_update/daemon_builds.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <vector>

#include "daemon/node_update/release_staging.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::node_update {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 4> kDaemonNames{"wendrod", "wendrod.exe", "zaphd", "zaphd.exe"};
constexpr std::array<std::string_view, 4> kRunAsNames{"wendro-runas", "wendro-runas.exe", "zaph-runas", "zaph-runas.exe"};

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // The sizes are compared first because std::equal would otherwise read past the end of a shorter
  // `b`.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool is_run_as_helper_name(std::string_view name) {
  return std::any_of(kRunAsNames.begin(), kRunAsNames.end(), [&](std::string_view n) { return equals_ignoring_case(name, n); });
}

}  // namespace

std::optional<fs::path> is_daemon_build_file(const fs::directory_entry& entry) {
  const std::string name = entry.path().filename().string();
  if (text::is_valid_utf8(name) && (is_staging_side_file(name) || is_run_as_helper_name(name))) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(entry.path(), ec)) return std::nullopt;
  return entry.path();
}

bool folder_holds_daemon_build(const fs::path& base, const std::optional<std::string>& accepted, std::string_view candidate) {
  if (accepted && *accepted == candidate) return true;
  const fs::path folder = base / fs::path(std::string(candidate));
  std::error_code ec;
  std::optional<fs::path> chosen;
  for (std::string_view name : kDaemonNames)
    if (fs::is_regular_file(folder / name, ec)) {
      chosen = folder / name;
      break;
    }
  if (!chosen) {
    std::vector<fs::path> found;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return false;
    for (; it != end; it.increment(ec)) {
      if (ec) return false;
      if (auto path = is_daemon_build_file(*it)) found.push_back(std::move(*path));
    }
    if (found.empty()) return false;
    // Paths compare as text, not by number or age: of "build-10" and "build-9" the second wins,
    // since '9' sorts after '1'.
    chosen = *std::max_element(found.begin(), found.end());
  }
  const auto size = fs::file_size(*chosen, ec);
  // A failed file_size returns the largest possible value, so `size > 0` means nothing until `ec`
  // is known to be clear.
  return !ec && size > 0;
}

}  // namespace wendro::daemon::node_update
