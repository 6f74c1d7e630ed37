/*
 * Finds out which Claude account an OS user is signed in to and compares it with the one a cluster
 * member must use. The account name is resolved to a home folder, the login is read from the JSON
 * file there, and the check turns a mismatch into a refusal text. "No login found" is kept apart
 * from "could not read" all the way, because the final check treats them differently.
 */
#include "daemon/agent/member_claude_login.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "util/json/parser.hpp"
#include "util/platform/os_users.hpp"
#include "util/platform/scoped_fs.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::agent {

namespace {

// Claude Code's per-account file holds its whole project history too; far past this it is not
// one we understand.
constexpr std::uint64_t kClaudeJsonLimit = 64ull * 1024 * 1024;
// Serves as the label of a login by key and as the marker claude_login_matches tests for, so both
// uses must share it.
constexpr std::string_view kApiKey = "API key";

const json::Value* member(const json::Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

// Accepts a null parent, so lookups chain without checks between them. A missing, non-string or
// blank value counts as absent; otherwise the text is returned untrimmed.
std::optional<std::string> text_at(const json::Value* v, std::string_view key) {
  const auto* found = v ? member(*v, key) : nullptr;
  if (!found || !found->is_string() || text::trim_space(found->as_string()).empty()) return std::nullopt;
  return found->as_string();
}

bool same_ignoring_case(std::string_view a, std::string_view b) { return a.size() == b.size() && text::iequals_ascii(a, b); }

}  // namespace

Result<std::optional<AgentAccount>> read_claude_login_in(const std::filesystem::path& home) {
  auto root = platform::ScopedDir::open_root(home);
  if (!root) return std::unexpected(std::move(root.error()));
  // Opened beneath the home folder: a link out of it is refused, never followed.
  auto fd = root->open(".claude.json", O_RDONLY);
  if (!fd) {
    // A missing file means nobody has signed in, which is an answer and not a failure.
    if (fd.error().code == ENOENT) return std::optional<AgentAccount>{};
    return std::unexpected(fd.error().to_error());
  }
  struct stat st{};
  // Asked of the open descriptor, so type and size describe the very file that is read below.
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("~/.claude.json is not a file");
  // Checked before the buffer of that size is allocated.
  if (static_cast<std::uint64_t>(st.st_size) > kClaudeJsonLimit) return fail("~/.claude.json is too large to read");
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  // One read may return fewer bytes than asked for, so the loop continues until the buffer is
  // full. A signal just repeats the read; end of file or another error stops it.
  while (got < bytes.size()) {
    const auto n = ::read(fd->get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Drops the zero bytes left over if the file gave less than its reported size.
  bytes.resize(got);
  auto doc = json::parse(bytes);
  if (!doc) return fail("~/.claude.json is not valid JSON");
  const auto* oauth = member(*doc, "oauthAccount");
  // An account with an email wins over a stored key when the file has both.
  if (auto email = text_at(oauth, "emailAddress"))
    return std::optional<AgentAccount>(AgentAccount{*email, text_at(oauth, "organizationName")});
  if (text_at(&*doc, "primaryApiKey")) return std::optional<AgentAccount>(AgentAccount{std::string(kApiKey), std::nullopt});
  return std::optional<AgentAccount>{};
}

Result<std::optional<AgentAccount>> read_claude_login(std::string_view os_account) {
  if (os_account.empty()) return std::optional<AgentAccount>{};
  const auto users = platform::OsUsers::current();
  const auto* account = users.find(os_account);
  // An account name unknown to the system gives "no login", as an empty name does.
  if (!account) return std::optional<AgentAccount>{};
  return read_claude_login_in(account->home);
}

bool claude_login_matches(const AgentAccount& login, std::string_view expected_in) {
  const auto expected = text::trim_space(expected_in);
  // A key does not tell whose account it is, so it fails even if the expected text is "API key".
  if (login.label == kApiKey) return false;
  if (same_ignoring_case(login.label, expected)) return true;
  // The organisation name is accepted as well: "Team One " matches an expected "team one".
  return login.detail && same_ignoring_case(text::trim_space(*login.detail), expected);
}

// Returns the refusal text, or nothing when work may start. Without an OS account or a required
// Claude account the reader is not called.
std::optional<std::string> check_member_claude_login(const config::ClusterMember& m, const std::optional<std::string>& os_account,
                                                     ClaudeLoginReader read) {
  if (!os_account || !m.claude_account) return std::nullopt;
  auto login = read(*os_account);
  // A login that cannot be read refuses the start, since it cannot be compared.
  if (!login)
    return fmt::format("Starting work as {} is refused: its Claude login could not be checked ({}).", *os_account,
                       login.error().to_string());
  // No login at all passes, just as a matching one does.
  if (!*login || claude_login_matches(**login, *m.claude_account)) return std::nullopt;
  return fmt::format(
      "Starting work as {} is refused: that OS user is signed in to Claude as {}, but {} must use {}. Sign in again as {} "
      "with your own Claude account (`claude /login`), or ask the node owner to update Settings > Members.",
      *os_account, (*login)->label, m.display_name, *m.claude_account, *os_account);
}

}  // namespace wendro::daemon::agent
