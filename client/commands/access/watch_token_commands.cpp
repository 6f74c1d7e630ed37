/*
 * Creates, lists and revokes watch tokens through one request and one reply.
 * read_watch_token_command turns the parsed arguments into a WatchTokenCommand, and
 * watch_token_command builds the request from it; create passes its scopes and lifetime through
 * build_watch_token_request first. A token list in the reply goes to standard output. A new secret
 * goes either to the file named by out or to standard output, with the notes about it on standard
 * error.
 */
#include "client/commands/access/watch_token_commands.hpp"

#include <charconv>
#include <ctime>

#include <fmt/format.h>

#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/node/cluster.hpp"
#include "util/env_legacy.hpp"
#include "util/platform/files/private_files.hpp"
#include "util/text/ascii.hpp"

namespace wendro::client {

namespace sm = server_message;
namespace cm = client_message;
namespace fs = std::filesystem;

namespace {

// The position of a name is the numeric value of its WatchScope: scope_names indexes by it and
// parse_watch_scope casts it back. A change to the enum's order must be made here too.
constexpr std::string_view kScopeNames[] = {"read", "act", "message", "terminal"};

std::string minute_utc(const std::optional<Timestamp>& t) {
  if (!t) return "-";
  const std::time_t secs = static_cast<std::time_t>(t->seconds());
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

std::string scope_names(const std::vector<WatchScope>& scopes) {
  std::string out;
  for (auto s : scopes) {
    if (!out.empty()) out += ',';
    out += kScopeNames[static_cast<std::size_t>(s)];
  }
  return out;
}

// Seconds of "never" (none) or "<n>d|h|m".
Result<std::optional<std::int64_t>> lifetime_seconds(std::string_view text) {
  if (text == "never") return std::optional<std::int64_t>{};
  auto refuse = [&] { return failf("invalid lifetime {}: use a number with d, h or m, or never", text); };
  // The shortest valid text is one digit and a unit.
  if (text.size() < 2) return refuse();
  std::int64_t unit = 0;
  switch (text.back()) {
    case 'd': unit = 86400; break;
    case 'h': unit = 3600; break;
    case 'm': unit = 60; break;
    default: return refuse();
  }
  auto number = text.substr(0, text.size() - 1);
  // from_chars takes no plus sign, so one is dropped first. A minus does parse and is refused by n
  // < 1, as is zero.
  if (number.starts_with('+')) number.remove_prefix(1);
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
  if (number.empty() || ec != std::errc() || end != number.data() + number.size() || n < 1) return refuse();
  // Keeps the multiplication below from overflowing: for d the limit is 106751991167300 days. In
  // the normal case 7d gives 7 * 86400 = 604800.
  if (n > INT64_MAX / unit) return refuse();
  return std::optional<std::int64_t>(n * unit);
}

// True for a set, non-empty SESSION_ID. When the lookup yields something other than an optional
// string it also answers true, so the doubtful case gets the warning.
bool in_session() {
  auto v = env_var_with_legacy("SESSION_ID");
  const auto* text = std::get_if<std::optional<std::string>>(&v);
  return !text || (*text && !(*text)->empty());
}

}  // namespace

bool is_watch_token_command(const cli::Matches& c) { return c.is({"watch-token"}); }

Result<WatchScope> parse_watch_scope(std::string_view text) {
  auto trimmed = text::trim_space(text);
  for (std::size_t i = 0; i < std::size(kScopeNames); ++i)
    if (trimmed == kScopeNames[i]) return static_cast<WatchScope>(i);
  return failf("unknown scope {}: use read, act, message or terminal", trimmed);
}

Result<cm::CreateWatchToken> build_watch_token_request(std::string label, const std::vector<std::string>& scopes,
                                                       std::string_view lifetime, const Timestamp& now) {
  cm::CreateWatchToken request;
  request.label = std::move(label);
  for (const auto& text : scopes) {
    // Blank entries are skipped here, so a list of nothing but blanks reaches the empty test
    // below. Repeated scopes are kept.
    if (text::trim_space(text).empty()) continue;
    auto scope = parse_watch_scope(text);
    if (!scope) return std::unexpected(std::move(scope.error()));
    request.scopes.push_back(*scope);
  }
  if (request.scopes.empty()) return fail("name at least one scope: read, act, message or terminal");
  auto seconds = lifetime_seconds(text::trim_space(lifetime));
  if (!seconds) return std::unexpected(std::move(seconds.error()));
  if (*seconds) {
    // The overflow test of lifetime_seconds again, for the addition: a lifetime that fits on its
    // own can still pass the limit once added to now.
    if (now.seconds() > INT64_MAX - **seconds)
      return failf("invalid lifetime {}: use a number with d, h or m, or never", text::trim_space(lifetime));
    request.expires_at = Timestamp(now.seconds() + **seconds, 0);
  }
  return request;
}

void print_watch_tokens(const std::vector<WatchTokenInfo>& tokens, const Timestamp& now, const Console& console) {
  console.print(watch_tokens_text(tokens, now));
}

std::string watch_tokens_text(const std::vector<WatchTokenInfo>& tokens, const Timestamp& now) {
  if (tokens.empty()) return "No watch tokens.\n";
  std::string out;
  for (const auto& t : tokens) {
    // Revoked wins over expired, and a token whose expiry equals now already counts as expired.
    const char* status = t.revoked_at ? "revoked" : (t.expires_at && *t.expires_at <= now) ? "expired" : "active";
    out += fmt::format("{}  {:<8} {:<20} {:<18} expires {}  last used {}\n", t.id, status, t.label, scope_names(t.scopes),
                       minute_utc(t.expires_at), minute_utc(t.last_used_at));
  }
  return out;
}

Result<void> write_token_file(const fs::path& path, std::string_view token) {
  auto created = platform::create_private_file_once(path, std::string(token) + "\n");
  if (!created) return std::unexpected(std::move(created.error()).context(fmt::format("failed to write {}", path.string())));
  // The call tells two cases apart: an error, handled above, and a plain false, reported here as a
  // path that is already taken.
  if (!*created) return failf("failed to create {} (it must not exist yet)", path.string());
  return {};
}

Result<WatchTokenCommand> read_watch_token_command(const cli::Matches& c) {
  const std::string sub = c.path.size() > 1 ? c.path[1] : "";
  using W = WatchTokenCommand;
  if (sub == "list") return W{W::List{}};
  auto need = [&c](std::string_view id) -> Result<std::string> {
    auto v = c.one(id);
    if (!v) return failf("the following required argument was not provided: {}", id);
    return std::move(*v);
  };
  if (sub == "revoke") {
    auto id = need("id");
    if (!id) return std::unexpected(std::move(id.error()));
    return W{W::Revoke{std::move(*id)}};
  }
  if (sub != "create")
    return sub.empty() ? fail("a subcommand is required but one was not provided")
                       : failf("the subcommand '{}' wasn't recognized", sub);
  auto label = need("label");
  if (!label) return std::unexpected(std::move(label.error()));
  auto expires = need("expires");
  if (!expires) return std::unexpected(std::move(expires.error()));
  std::optional<fs::path> out;
  if (auto path = c.one("out")) out = *path;
  return W{W::Create{std::move(*label), c.many("scopes"), std::move(*expires), std::move(out)}};
}

Task<Result<void>> watch_token_command(const cli::Matches& c, DaemonConnection& conn, const Console& console) {
  auto record = read_watch_token_command(c);
  if (!record) co_return std::unexpected(std::move(record.error()));
  // read_watch_token_command refuses a path without a subcommand, so index 1 exists here.
  const std::string sub = c.path[1];
  const Timestamp now = Timestamp::now();
  std::optional<fs::path> out;
  ClientMessage request;
  if (std::holds_alternative<WatchTokenCommand::List>(record->v)) {
    request = ClientMessage::of(ClientMessageKind::ListWatchTokens);
  } else if (const auto* revoke = std::get_if<WatchTokenCommand::Revoke>(&record->v)) {
    request = ClientMessage::make(cm::RevokeWatchToken{std::string(text::trim_space(revoke->id))});
  } else {
    auto& create = std::get<WatchTokenCommand::Create>(record->v);
    if (create.out) {
      std::error_code ec;
      // Checked before the request goes out, so a taken path does not cost a token whose secret
      // has nowhere to go. symlink_status does not follow links, so a dangling link counts as
      // existing. If the check itself fails, the command goes on and write_token_file has the
      // final say.
      if (fs::symlink_status(*create.out, ec).type() != fs::file_type::not_found && !ec)
        co_return failf("{} already exists", create.out->string());
      out = create.out;
    }
    auto built = build_watch_token_request(std::move(create.label), std::move(create.scopes), create.expires, now);
    if (!built) co_return std::unexpected(std::move(built.error()));
    request = ClientMessage::make(std::move(*built));
  }
  if (auto sent = co_await conn.send(std::move(request)); !sent) co_return sent;
  // Both kinds are let through whatever the subcommand; a created token is then accepted below
  // only for create.
  DaemonConnection::Accepts accepts = [](const ServerMessage& m) {
    return m.kind == ServerMessageKind::WatchTokenCreated || m.kind == ServerMessageKind::WatchTokenList;
  };
  auto reply = co_await conn.recv_response(std::move(accepts), console);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (const auto* e = reply->get<sm::Error>()) co_return fail("error: " + e->message);
  if (const auto* list = reply->get<sm::WatchTokenList>()) {
    if (sub == "revoke") console.eprint("Revoked.\n");
    print_watch_tokens(list->tokens, now, console);
    co_return Result<void>{};
  }
  const auto* created = reply->get<sm::WatchTokenCreated>();
  if (!created || sub != "create") co_return fail("unexpected response");
  if (out) {
    if (auto written = write_token_file(*out, created->secret); !written) co_return written;
    console.eprint(fmt::format("Watch token {} ({}) created and written to {} (mode 0600). Store it in the watch "
                               "companion, then delete the file.\n",
                               created->token.id, created->token.label, out->string()));
    co_return Result<void>{};
  }
  // Reached only without an output file, when the secret is about to be printed.
  if (in_session())
    console.eprint("Warning: this terminal is a Wendro session, so the token stays in its scrollback and recordings. "
                   "Prefer --out <file>.\n");
  console.eprint(fmt::format("Watch token {} ({}) created. It is shown once; store it in the watch companion now:\n",
                             created->token.id, created->token.label));
  // The secret is alone on standard output, so it can be piped without the notes.
  console.print(created->secret + "\n");
  co_return Result<void>{};
}

}  // namespace wendro::client
