#include "daemon/agent/programs/account.hpp"

#include <fstream>

#include "daemon/agent/programs/cli_home.hpp"
#include "daemon/agent/programs/launch.hpp"
#include "daemon/agent/record.hpp"
#include "daemon/core/logging.hpp"
#include "protocol/rec/rec.hpp"
#include "util/base64.hpp"
#include "util/json/parser.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kApiKey = "API key";
// The claim object the provider keeps its authorization data in.
constexpr std::string_view kOpenAiAuthClaim = "https://api.openai.com/auth";

const Log& handlers_log() {
  static const Log l("wendro_daemon::server::agent_handlers");
  return l;
}

// The file as JSON; none when it does not exist.
Result<std::optional<json::Value>> read_login_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return std::optional<json::Value>();
    return failf("cannot read {}: {}", path.string(), ec.message());
  }
  if (size > kMaxLoginFileBytes) return failf("{} is over {} bytes", path.string(), kMaxLoginFileBytes);
  std::ifstream in(path, std::ios::binary);
  if (!in) return failf("cannot read {}", path.string());
  std::string bytes(size, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  auto value = json::parse(bytes);
  if (!value) return failf("{} is not valid JSON: {}", path.string(), json::describe(bytes, value.error()));
  return std::optional<json::Value>(std::move(*value));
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
  std::string label;
  for (const auto& m : file.as_object()) label += (label.empty() ? "" : ", ") + m.key;
  return AgentAccount{label, std::nullopt};
}

}  // namespace

Result<std::optional<AgentAccount>> read_agent_account(AgentProvider provider, const std::filesystem::path& home) {
  using Reader = std::optional<AgentAccount> (*)(const json::Value&);
  std::filesystem::path file;
  Reader reader = nullptr;
  switch (provider) {
    case AgentProvider::Claude: file = home / ".claude.json", reader = claude_account_of; break;
    case AgentProvider::Codex: file = home / ".codex" / "auth.json", reader = codex_account_of; break;
    case AgentProvider::OpenCode: file = home / ".local" / "share" / "opencode" / "auth.json", reader = opencode_account_of; break;
    default: return std::optional<AgentAccount>();
  }
  auto value = read_login_file(file);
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
