#include "daemon/agent/programs/account.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "daemon/agent/programs/cli_home.hpp"
#include "daemon/agent/programs/launch.hpp"
#include "daemon/agent/record.hpp"
#include "daemon/core/logging.hpp"
#include "protocol/rec/rec.hpp"
#include "util/base64.hpp"
#include "util/json/parser.hpp"
#include "util/platform/files/scoped_fs.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kApiKey = "API key";
constexpr std::string_view kOpenCodeAuthFile = ".local/share/opencode/auth.json";
// The claim object the provider keeps its authorization data in.
constexpr std::string_view kOpenAiAuthClaim = "https://api.openai.com/auth";

const Log& handlers_log() {
  static const Log l("wendro_daemon::server::agent_handlers");
  return l;
}

const json::Value* member(const json::Value* v, std::string_view key) { return v && v->is_object() ? v->find(key) : nullptr; }

std::optional<std::string> trimmed_text(const json::Value* v) {
  if (!v || !v->is_string()) return std::nullopt;
  auto t = text::trim_unicode_space(v->as_string());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The payload of a JSON web token, unverified: only its claims are shown.
std::optional<json::Value> token_payload(std::string_view token) {
  const auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = token.find('.', first + 1);
  auto part = token.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
  while (part.ends_with('=')) part.remove_suffix(1);
  auto bytes = base64::decode_url(part);
  if (!bytes) return std::nullopt;
  auto value = json::parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

std::optional<AgentAccount> claude_account_of(const json::Value& file) {
  const auto* oauth = member(&file, "oauthAccount");
  if (auto email = trimmed_text(member(oauth, "emailAddress"))) return AgentAccount{*email, trimmed_text(member(oauth, "organizationName"))};
  if (trimmed_text(member(&file, "primaryApiKey"))) return AgentAccount{std::string(kApiKey), std::nullopt};
  return std::nullopt;
}

std::optional<AgentAccount> codex_account_of(const json::Value& file) {
  const auto* token = member(member(&file, "tokens"), "id_token");
  if (token && token->is_string()) {
    if (auto payload = token_payload(token->as_string())) {
      if (auto email = trimmed_text(member(&*payload, "email"))) {
        std::optional<std::string> detail;
        if (auto plan = trimmed_text(member(member(&*payload, kOpenAiAuthClaim), "chatgpt_plan_type"))) {
          (*plan)[0] = static_cast<char>(std::toupper(static_cast<unsigned char>((*plan)[0])));
          detail = "ChatGPT " + *plan;
        }
        return AgentAccount{*email, detail};
      }
    }
  }
  if (trimmed_text(member(&file, "OPENAI_API_KEY"))) return AgentAccount{std::string(kApiKey), std::nullopt};
  return std::nullopt;
}

std::optional<AgentAccount> opencode_account_of(const json::Value& file) {
  if (!file.is_object() || file.as_object().empty()) return std::nullopt;
  std::vector<std::string_view> names;
  for (const auto& m : file.as_object()) names.push_back(m.key);
  std::sort(names.begin(), names.end());
  std::string label;
  for (auto name : names) label += (label.empty() ? "" : ", ") + std::string(name);
  return AgentAccount{label, std::nullopt};
}

}  // namespace

Result<std::optional<json::Value>> read_home_json(const std::filesystem::path& home, std::string_view relative) {
  const std::string path = (home / relative).string();
  std::error_code ec;
  if (!std::filesystem::is_directory(home, ec)) return std::optional<json::Value>();
  // Opened beneath the home folder: a link in the account's files cannot lead the daemon out.
  auto root = platform::ScopedDir::open_root(home);
  if (!root) return failf("{}: {}", path, root.error().to_string());
  auto fd = root->open(relative, O_RDONLY | O_NONBLOCK);
  if (!fd) {
    if (fd.error().code == ENOENT) return std::optional<json::Value>();
    return failf("{}: {}", path, fd.error().message());
  }
  struct stat st{};
  if (::fstat(fd->get(), &st) != 0) return failf("{}: {}", path, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return failf("{}: not a regular file", path);
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const auto n = ::read(fd->get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failf("{}: {}", path, std::strerror(errno));
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > kMaxLoginFileBytes) return failf("{} is larger than {} bytes", path, kMaxLoginFileBytes);
  }
  auto value = json::parse(bytes);
  if (!value) return failf("{} is not valid JSON: {}", path, json::describe(bytes, value.error()));
  return std::optional<json::Value>(std::move(*value));
}

Result<std::optional<std::string>> opencode_openrouter_key(const std::filesystem::path& home) {
  auto file = read_home_json(home, kOpenCodeAuthFile);
  if (!file) return std::unexpected(std::move(file.error()));
  if (!*file) return std::optional<std::string>();
  const auto* openrouter = member(&**file, "openrouter");
  const auto* type = member(openrouter, "type");
  if (!type || !type->is_string() || type->as_string() != "api") return std::optional<std::string>();
  return trimmed_text(member(openrouter, "key"));
}

Result<std::optional<AgentAccount>> read_agent_account(AgentProvider provider, const std::filesystem::path& home) {
  using Reader = std::optional<AgentAccount> (*)(const json::Value&);
  std::string_view file;
  Reader reader = nullptr;
  switch (provider) {
    case AgentProvider::Claude: file = ".claude.json", reader = claude_account_of; break;
    case AgentProvider::Codex: file = ".codex/auth.json", reader = codex_account_of; break;
    case AgentProvider::OpenCode: file = kOpenCodeAuthFile, reader = opencode_account_of; break;
    default: return std::optional<AgentAccount>();
  }
  auto value = read_home_json(home, file);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value) return std::optional<AgentAccount>();
  return reader(**value);
}

asio::awaitable<Result<std::optional<AgentAccount>>> handle_get_agent_account(const ServicesHandle& services,
                                                                             const client_message::GetAgentAccount& request,
                                                                             const platform::OsUsers& users) {
  const auto& s = *services;
  auto agent = co_await run_blocking(*s.blocking, [&] { return load_agent_record(*s.db, request.agent_id); });
  if (!agent) co_return std::unexpected(std::move(agent.error()));
  auto run_as = check_agent_run_as_user(agent->run_as_user ? agent->run_as_user : s.default_run_as, false);
  if (!run_as) co_return std::unexpected(std::move(run_as.error()));
  auto home = agent_cli_home(users, *run_as);
  if (!home) co_return std::unexpected(std::move(home.error()));
  if (!*home) co_return std::optional<AgentAccount>();
  const auto provider = agent->provider;
  const auto folder = **home;
  auto account = co_await run_blocking(*s.blocking, [&] { return read_agent_account(provider, folder); });
  if (!account) {
    handlers_log().warn("cannot read the agent CLI's login files",
                        {kv("agent_id", request.agent_id.to_string()), kv("provider", rec::enum_name(provider)),
                         kv("error", account.error().to_string())});
    co_return std::optional<AgentAccount>();
  }
  co_return std::move(*account);
}

asio::awaitable<Result<std::optional<AgentAccount>>> read_claude_login(asio::thread_pool& pool, const platform::OsUsers& users,
                                                                       std::string os_user) {
  co_return co_await run_blocking(pool, [&]() -> Result<std::optional<AgentAccount>> {
    const auto* account = os_user.empty() ? nullptr : users.find(os_user);
    if (!account || account->home.empty()) return std::optional<AgentAccount>();
    return read_agent_account(AgentProvider::Claude, account->home);
  });
}

bool claude_login_matches(const AgentAccount& login, std::string_view expected_in) {
  const auto expected = text::trim_unicode_space(expected_in);
  if (login.label == kApiKey) return false;
  if (text::iequals_ascii(login.label, expected)) return true;
  return login.detail && text::iequals_ascii(text::trim_unicode_space(*login.detail), expected);
}

asio::awaitable<std::optional<std::string>> check_member_claude_login(asio::thread_pool& pool, const platform::OsUsers& users,
                                                                      const ClusterMember& member, std::optional<std::string> os_user) {
  if (!os_user || !member.claude_account) co_return std::nullopt;
  auto login = co_await read_claude_login(pool, users, *os_user);
  if (!login)
    co_return fmt::format("Starting work as {} is refused: its Claude login could not be checked ({}).", *os_user, login.error().to_string());
  if (!*login || claude_login_matches(**login, *member.claude_account)) co_return std::nullopt;
  co_return fmt::format(
      "Starting work as {} is refused: that OS user is signed in to Claude as {}, but {} must use {}. Sign in again as {} with your own "
      "Claude account (`claude /login`), or ask the node owner to update Settings > Members.",
      *os_user, (*login)->label, member.display_name, *member.claude_account, *os_user);
}

}  // namespace wendro::daemon::agent
