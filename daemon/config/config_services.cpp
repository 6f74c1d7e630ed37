#include "daemon/config/config_services.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>

#include "daemon/core/logging.hpp"
#include "util/base64.hpp"
#include "util/clock.hpp"
#include "util/crypto/hash.hpp"
#include "util/crypto/hex.hpp"
#include "util/crypto/random.hpp"
#include "util/crypto/secure.hpp"
#include "util/pairing/pairing_secret.hpp"
#include "util/platform/host.hpp"
#include "util/platform/program_lookup.hpp"
#include "util/text/ascii.hpp"

namespace wendro::config {
namespace fs = std::filesystem;

namespace {

const daemon::Log& log() {
  static const daemon::Log l("wendro_daemon::config");
  return l;
}


std::string_view trim_ascii(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Release addresses of the product, and the two download hosts of the former product whose
// unstable channel is gone.
constexpr std::string_view kProductDomain = "wendro.dev";
constexpr std::string_view kRetiredHosts[] = {"dl.zaph.dev", "releases.zaph.dev"};

NodeCommand command_for(std::string name, const fs::path& program) {
  return NodeCommand{std::move(name), program.string(), {}, true};
}

}  // namespace

Result<std::string> generate_secret_hex() {
  auto bytes = crypto::random_array<32>();
  if (!bytes) return std::unexpected(bytes.error());
  std::string hex = crypto::hex32(*bytes);
  crypto::secure_zero(*bytes);
  return hex;
}

std::vector<NodeCommand> detect_shells() {
  std::vector<NodeCommand> out;
  for (const auto& shell : platform::detect_shells()) out.push_back(command_for(shell.name, shell.program));
  if (auto claude = platform::find_on_path("claude")) out.push_back(command_for("Claude agent", *claude));
  return out;
}

bool has_claude_command(const std::vector<NodeCommand>& commands) {
  return std::any_of(commands.begin(), commands.end(), [](const NodeCommand& c) {
    return text::ascii_lower(fs::path(c.program).stem().string()) == "claude";
  });
}

std::optional<NodeCommand> claude_agent_command(std::string_view claude_bin) {
  std::error_code ec;
  if (!claude_bin.empty() && fs::is_regular_file(fs::path(claude_bin), ec))
    return command_for("Claude agent", fs::path(claude_bin));
  if (auto found = platform::find_on_path("claude")) return command_for("Claude agent", *found);
  return std::nullopt;
}

std::vector<NodeCommand> drop_missing_commands(std::vector<NodeCommand> commands) {
  std::erase_if(commands, [](const NodeCommand& c) {
    fs::path program(c.program);
    if (!program.is_absolute()) return false;
    std::error_code ec;
    if (fs::status(program, ec).type() != fs::file_type::not_found && !ec) return false;  // a link counts by its target
    log().warn("removing stale command - binary no longer exists", {daemon::kv("name", c.name), daemon::kv("program", c.program)});
    return true;
  });
  return commands;
}

Result<void> validate_sandboxes(const std::map<std::string, std::string>& sandboxes) {
  auto valid = [](std::string_view v) {
    if (v.empty() || v.size() > 63 || v.back() == '-') return false;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!letter(v.front())) return false;
    return std::all_of(v.begin(), v.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '-'; });
  };
  for (const auto& [name, value] : sandboxes)
    if (!valid(value))
      return failf(
          "[sandboxes] {} = \"{}\": an Incus instance name is 1-63 letters, digits and '-', starting with a letter "
          "and not ending with '-'",
          name, value);
  return {};
}

Result<PairingSection> new_pairing_section(pairing::PairingKind kind, std::string_view secret,
                                           std::optional<std::uint64_t> lifetime_secs, bool single_use,
                                           std::int64_t now_ms) {
  if (lifetime_secs && (*lifetime_secs < 1 || *lifetime_secs > 31622400))
    return fail("expiry must be between 1 second and 366 days, or never");
  auto canonical = pairing::pairing_secret_for_kind(kind, secret);
  if (!canonical) return std::unexpected(canonical.error());
  auto salt = pairing::random_salt();
  if (!salt) return std::unexpected(salt.error());
  auto derived = pairing::pbkdf2_derive(*canonical, *salt, pairing::kMinIterations);
  crypto::secure_zero(*canonical);
  if (!derived) return std::unexpected(derived.error());
  PairingSection p;
  p.verifier = base64::encode(*derived);
  crypto::secure_zero(*derived);
  p.salt = base64::encode(*salt);
  p.iterations = pairing::kMinIterations;
  p.kind = kind;
  p.created_at = now_ms;
  if (lifetime_secs) p.expires_at = now_ms + static_cast<std::int64_t>(*lifetime_secs) * 1000;
  p.single_use = single_use;
  return p;
}

Result<PairingSection> make_custom_pairing_verifier(std::string_view password, std::int64_t now_ms) {
  return new_pairing_section(pairing::PairingKind::custom, password, std::nullopt, false, now_ms);
}

bool is_retired_manifest_url(std::string_view url) {
  std::string text = text::ascii_lower(trim_ascii(url));
  std::string_view rest = text;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  host = host.substr(0, host.find(':'));
  for (auto retired : kRetiredHosts)
    if (host == retired) return true;
  bool product_host = host == kProductDomain ||
                      (host.size() > kProductDomain.size() && ends_with(host, kProductDomain) &&
                       host[host.size() - kProductDomain.size() - 1] == '.');
  if (!product_host) return false;
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  return ends_with(rest, "/manifest-unstable.json");
}

std::uint32_t rollout_bucket(std::string_view first, std::string_view second) {
  crypto::Sha256 h;
  h.update(crypto::as_bytes(first));
  h.update(crypto::as_bytes(second));
  auto digest = h.finish();
  std::uint64_t n = 0;
  for (int i = 0; i < 8; ++i) n = (n << 8) | digest[static_cast<std::size_t>(i)];
  return static_cast<std::uint32_t>(n % 100);
}

std::int64_t unix_millis_now() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(Clock::real().now_system().time_since_epoch()).count();
}

}  // namespace wendro::config

namespace wendro::config {
namespace {

std::atomic<bool> g_app_managed{false};

bool has_entries(const std::filesystem::path& dir) {
  std::error_code ec;
  return fs::is_directory(dir, ec) && !fs::is_empty(dir, ec);
}

}  // namespace

Result<boost::asio::ip::address> parse_bind_address(std::string_view text) {
  std::string_view t = trim_ascii(text);
  if (text::ascii_lower(t) == "localhost") return boost::asio::ip::make_address_v4("127.0.0.1");
  if (t.size() > 1 && t.front() == '[' && t.back() == ']') t = t.substr(1, t.size() - 2);
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(std::string(t), ec);
  if (ec)
    return std::unexpected(Error("invalid IP address syntax")
                               .context(fmt::format("invalid bind {:?}: use an IP address or localhost", text)));
  return a;
}

std::vector<std::string> agent_command_args(std::span<const std::string> base, std::optional<std::string_view> model,
                                            std::span<const std::string> extra) {
  std::vector<std::string> out(base.begin(), base.end());
  if (model) {
    out.emplace_back("--model");
    out.emplace_back(*model);
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

Result<void> move_notes_folder(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (has_entries(to)) {
    if (has_entries(from)) return failf("both {} and {} hold notes", from.string(), to.string());
    return {};
  }
  fs::path parent = to.parent_path();
  if (parent.empty()) return failf("vault path has no parent: {}", to.string());
  fs::create_directories(parent, ec);
  if (ec) return failf("create {}: {}", parent.string(), ec.message());
  if (has_entries(from)) {
    if (fs::is_directory(to, ec)) {
      fs::remove(to, ec);
      if (ec) return failf("remove empty {}: {}", to.string(), ec.message());
    }
    fs::rename(from, to, ec);
    if (ec) return failf("rename {} -> {}: {}", from.string(), to.string(), ec.message());
    return {};
  }
  fs::create_directories(to, ec);
  if (ec) return failf("create {}: {}", to.string(), ec.message());
  return {};
}

bool rename_former_keys(json::Value& object) {
  if (!object.is_object()) return false;
  auto& members = object.as_object();
  bool changed = false;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (!members[i].key.starts_with("zaph-")) continue;
    std::string renamed = "wendro-" + members[i].key.substr(5);
    json::Value value = std::move(members[i].value);
    members.erase(members.begin() + static_cast<std::ptrdiff_t>(i));
    std::erase_if(members, [&](const json::Member& m) { return m.key == renamed; });
    members.push_back(json::Member{renamed, std::move(value)});
    changed = true;
    i = static_cast<std::size_t>(-1);  // the list changed: look again from the start
  }
  return changed;
}

std::string trim_trailing_slashes(std::string_view url) {
  std::string_view t = trim_ascii(url);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  return text::ascii_lower(t);
}

void set_app_managed(bool managed) { g_app_managed.store(managed); }
bool is_app_managed() { return g_app_managed.load(); }
Result<void> refuse_if_app_managed() {
  if (is_app_managed())
    return fail("this node is run by the Wendro app on this computer and updates together with the app");
  return {};
}

}  // namespace wendro::config
