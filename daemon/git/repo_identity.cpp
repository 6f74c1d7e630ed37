/*
 * Finds the remote address of a working folder and reduces it to a comparable name.
 * origin_remote_url walks up to the nearest ".git", lets common_git_dir find the folder that holds
 * the configuration, and parses that text. origin_repo_slug and origin_repo_key pass the address
 * on to the matching url function. File contents are read through read_git_file, and a failure at
 * any step comes out as none, not as an error.
 */
#include "daemon/git/repo_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "daemon/core/logging.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::git {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxGitFile = 1 << 20;

const Log& identity_log() {
  static const Log log("wendro_daemon::git::repo_identity");
  return log;
}

// Closes its descriptor on every return path. It must not be copied, since both copies would close
// the same number.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The lines are views into `text`, which must outlive them. A final newline yields one more, empty
// line: "a\r\nb\n" gives "a", "b" and "".
std::vector<std::string_view> config_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// The folder whose "config" names the remotes of the repository at `dot_git`.
std::optional<fs::path> common_git_dir(const fs::path& dot_git) {
  std::error_code ec;
  if (fs::is_directory(dot_git, ec)) return dot_git;
  auto pointer = read_git_file(dot_git);
  if (!pointer) return std::nullopt;
  for (auto line : config_lines(*pointer)) {
    if (line.size() <= 6 || !line.starts_with("gitdir:")) continue;
    fs::path dir{std::string(text::trim_space(line.substr(7)))};
    // A relative pointer starts at the folder holding the ".git" file: "/w/lib/.git" with "gitdir:
    // ../.git/modules/lib" gives "/w/lib/../.git/modules/lib".
    if (dir.is_relative()) dir = dot_git.parent_path() / dir;
    // A linked worktree's git folder has a "commondir" file naming the shared folder where the
    // configuration lies, often "../..". A submodule's has none, so its own folder is used.
    if (auto common = read_git_file(dir / "commondir")) {
      fs::path shared{std::string(text::trim_space(*common))};
      return shared.is_relative() ? dir / shared : shared;
    }
    return dir;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> read_git_file(const fs::path& path) {
  const fs::path parent = path.parent_path(), name = path.filename();
  if (parent.empty() || name.empty()) return std::nullopt;
  Fd dir{::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) return std::nullopt;
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO; the type check
  // below then refuses it. O_NOFOLLOW covers the last component, while links in the parent path
  // are still followed.
  Fd file{::openat(dir.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  std::optional<std::string> refusal;
  struct stat st {};
  if (file.fd < 0) {
    // ELOOP is how O_NOFOLLOW reports a symbolic link; other failures, such as a missing file, are
    // ordinary and stay unlogged.
    if (errno != ELOOP) return std::nullopt;
    refusal = "it is a symbolic link";
  } else if (::fstat(file.fd, &st) != 0) {
    return std::nullopt;
  } else if (!S_ISREG(st.st_mode)) {
    refusal = fmt::format("{} is not a regular file", path.string());
  }
  if (refusal) {
    identity_log().warn("git file left unread", {log::kv("file", path.string()), log::kv("error", *refusal)});
    return std::nullopt;
  }
  if (static_cast<std::size_t>(st.st_size) > kMaxGitFile) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  // A read may return fewer bytes than asked or be interrupted by a signal. A return of 0 means
  // the file shrank after its size was taken, and the buffer is then cut to what arrived.
  while (got < bytes.size()) {
    auto n = ::read(file.fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

std::optional<std::string> remote_url_from_git_config(std::string_view config) {
  // `remote` is the name of the section being read and is empty outside remote sections; `first`
  // keeps the fallback address until the end of the text.
  std::optional<std::string> remote, first;
  for (auto raw : config_lines(config)) {
    auto line = text::trim_space(raw);
    if (line.starts_with("[")) {
      remote.reset();
      // 11 is the 9 characters before the name plus the 2 after it: [remote "origin"] has 17,
      // which leaves 6 for the name.
      if (line.size() >= 11 && line.starts_with("[remote \"") && line.ends_with("\"]"))
        remote = std::string(line.substr(9, line.size() - 11));
      continue;
    }
    auto eq = line.find('=');
    // The whole key is compared, so "pushurl" does not match, and the split at the first "="
    // leaves later ones in the address.
    if (!remote || eq == std::string_view::npos || text::trim_space(line.substr(0, eq)) != "url") continue;
    std::string url(text::trim_space(line.substr(eq + 1)));
    if (*remote == "origin") return url;
    if (!first) first = std::move(url);
  }
  return first;
}

std::optional<std::string> remote_url_slug(std::string_view url) {
  url = text::trim_space(url);
  std::string_view path;
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
    auto slash = url.find('/', scheme + 3);
    if (slash == std::string_view::npos) return std::nullopt;
    path = url.substr(slash + 1);
  } else if (auto colon = url.find(':'); colon != std::string_view::npos && url.substr(0, colon).find('/') == std::string_view::npos) {
    path = url.substr(colon + 1);  // user@host:owner/name
  } else {
    return std::nullopt;
  }
  path = path.substr(0, path.find_first_of("?#"));
  while (path.ends_with("/")) path.remove_suffix(1);
  if (path.ends_with(".git")) path.remove_suffix(4);
  auto last = path.rfind('/');
  if (last == std::string_view::npos || last == 0 || last + 1 == path.size()) return std::nullopt;
  // Deeper paths keep their last two components: "group/sub/app" gives "sub/app".
  auto before = path.substr(0, last).rfind('/');
  auto slug = before == std::string_view::npos ? path : path.substr(before + 1);
  if (slug.starts_with("/")) return std::nullopt;
  return std::string(slug);
}

std::optional<std::string> remote_url_key(std::string_view url) {
  url = text::trim_space(url);
  std::string_view host, path;
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
    auto rest = url.substr(scheme + 3);
    auto slash = rest.find('/');
    host = rest.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // The user part goes before the port is cut, because it may hold a colon itself. A host in
    // brackets is an IPv6 address whose colons are not port marks, so it is left as written.
    if (auto at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
    if (auto colon = host.rfind(':'); colon != std::string_view::npos && host.find(']') == std::string_view::npos) host = host.substr(0, colon);
  } else if (auto colon = url.find(':'); colon != std::string_view::npos && url.substr(0, colon).find('/') == std::string_view::npos) {
    host = url.substr(0, colon);  // user@host:owner/name
    if (auto at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
    path = url.substr(colon + 1);
  } else {
    return std::nullopt;
  }
  path = path.substr(0, path.find_first_of("?#"));
  while (path.starts_with("/")) path.remove_prefix(1);
  while (path.ends_with("/")) path.remove_suffix(1);
  if (path.ends_with(".git")) path.remove_suffix(4);
  if (path.empty()) return std::nullopt;
  std::string key = text::ascii_lower(host);
  if (!key.empty()) key += '/';
  key += path;
  return key;
}

std::optional<std::string> origin_remote_url(const fs::path& folder) {
  std::error_code ec;
  for (fs::path dir = folder;; dir = dir.parent_path()) {
    const fs::path dot_git = dir / ".git";
    auto kind = fs::status(dot_git, ec).type();
    // The nearest ".git" folder or file settles the answer: if it cannot be read or names no
    // remote, the walk does not go on to an outer repository.
    if (kind == fs::file_type::directory || kind == fs::file_type::regular) {
      auto common = common_git_dir(dot_git);
      if (!common) return std::nullopt;
      auto config = read_git_file(*common / "config");
      if (!config) return std::nullopt;
      return remote_url_from_git_config(*config);
    }
    // An absolute path ends at the root. A relative one such as "a/b" goes on to "a" and then to
    // the empty path, where ".git" of the current directory is tried last.
    if (dir == dir.root_path() || dir.parent_path() == dir || dir.empty()) return std::nullopt;
  }
}

std::optional<std::string> origin_repo_slug(const fs::path& folder) {
  auto url = origin_remote_url(folder);
  return url ? remote_url_slug(*url) : std::nullopt;
}

std::optional<std::string> origin_repo_key(const fs::path& folder) {
  auto url = origin_remote_url(folder);
  return url ? remote_url_key(*url) : std::nullopt;
}

}  // namespace wendro::daemon::git
