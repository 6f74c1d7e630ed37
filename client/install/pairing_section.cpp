#include "client/install/pairing_section.hpp"

#include <chrono>

#include <fmt/format.h>

#include "util/base64.hpp"
#include "util/clock.hpp"
#include "util/pairing/pairing_secret.hpp"
#include "util/platform/files/private_files.hpp"
#include "util/text/unicode.hpp"
#include "util/toml/parser.hpp"
#include "util/toml/writer.hpp"

namespace wendro::client::install {
namespace fs = std::filesystem;

namespace {

std::int64_t now_unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::real().now_system().time_since_epoch()).count();
}

}  // namespace

Result<NewPairing> new_pairing(bool custom, std::string_view secret, std::int64_t created_at) {
  auto normal = pairing::pairing_secret_for_kind(custom ? pairing::PairingKind::custom : pairing::PairingKind::generated,
                                                 secret);
  if (!normal) return std::unexpected(std::move(normal.error()));
  auto salt = pairing::random_salt();
  if (!salt) return std::unexpected(std::move(salt.error()));
  auto verifier = pairing::pbkdf2_derive(*normal, *salt, pairing::kMinIterations);
  if (!verifier) return std::unexpected(std::move(verifier.error()));
  NewPairing p;
  p.verifier = *verifier;
  p.salt = *salt;
  p.created_at = created_at;
  p.custom = custom;
  return p;
}

Result<NewPairing> pairing_from_code(std::string_view code, std::int64_t now_ms) {
  auto normal = pairing::normalize_pairing_code(code);
  if (!normal) return std::unexpected(std::move(normal.error()));
  std::string display = pairing::group_pairing_code(*normal);
  auto p = new_pairing(false, display, now_ms);
  if (!p) return p;
  p->expires_at = now_ms + kPairingCodeLifetimeMs;
  p->single_use = true;
  p->code = std::move(display);
  return p;
}

Result<NewPairing> pairing_from_code(std::string_view code) { return pairing_from_code(code, now_unix_ms()); }

Result<NewPairing> read_pairing_code_file(const fs::path& path, const Console& console) {
  auto text = platform::read_file(path);
  if (!text) return std::unexpected(std::move(text.error()).context(fmt::format("reading the pairing code from {}", path.string())));
  // The code is single-use: it leaves the disk before anything else can go wrong.
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) console.eprint(fmt::format("warning: could not delete the pairing code file {}: {}\n", path.string(), ec.message()));
  auto p = pairing_from_code(text::trim_unicode_space(*text));
  if (!p) return std::unexpected(std::move(p.error()).context(fmt::format("the pairing code in {}", path.string())));
  p->from_file = true;
  return p;
}

std::string render_pairing_section(const NewPairing& p) {
  std::string out = "[pairing]\n";
  out += "verifier = " + toml::quote_string(base64::encode(p.verifier)) + "\n";
  out += "salt = " + toml::quote_string(base64::encode(p.salt)) + "\n";
  out += fmt::format("iterations = {}\n", pairing::kMinIterations);
  out += "kind = " + toml::quote_string(p.custom ? "custom" : "generated") + "\n";
  out += fmt::format("created_at = {}\n", p.created_at);
  if (p.expires_at) out += fmt::format("expires_at = {}\n", *p.expires_at);
  out += fmt::format("single_use = {}\n", p.single_use ? "true" : "false");
  out += "weak = false\n";
  return out;
}

Result<std::string> insert_pairing_section(std::string_view config, const NewPairing& p) {
  auto doc = toml::parse(config);
  if (!doc) return std::unexpected(doc.error().to_error().context("the local node config is not valid TOML"));
  auto section = toml::parse(render_pairing_section(p));
  if (!section) return std::unexpected(section.error().to_error().context("the generated pairing section is not valid TOML"));
  auto& table = doc->as_table();
  std::erase_if(table, [](const toml::Entry& e) { return e.key == "pairing"; });
  for (auto& entry : section->as_table()) table.push_back(std::move(entry));
  auto text = toml::write_sorted(*doc);
  if (!text) return std::unexpected(std::move(text.error()).context("serializing the local node config"));
  return text;
}

}  // namespace wendro::client::install
