#include "client/config/profiles.hpp"

#include <charconv>

#include <fmt/format.h>

#include "client/config/dir.hpp"
#include "client/config/file.hpp"
#include "util/toml/parser.hpp"
#include "util/toml/writer.hpp"

namespace wendro::client {
namespace fs = std::filesystem;

namespace {

Result<Profile> read_profile(const std::string& name, const toml::Node& table) {
  Profile p;
  for (const auto& entry : table.as_table()) {
    const auto& v = entry.value;
    auto wrong = [&](const char* what) { return failf("profiles.{}.{}: expected {}", name, entry.key, what); };
    if (entry.key == "host") {
      if (!v.is_string()) return wrong("a string");
      p.host = v.as_string();
    } else if (entry.key == "port") {
      if (!v.is_integer() || v.as_integer() < 0 || v.as_integer() > 65535) return wrong("an integer from 0 to 65535");
      p.port = static_cast<std::uint16_t>(v.as_integer());
    } else if (entry.key == "token") {
      if (!v.is_string()) return wrong("a string");
      p.token = v.as_string();
    } else if (entry.key == "tls") {
      if (!v.is_bool()) return wrong("a boolean");
      p.tls = v.as_bool();
    } else if (entry.key == "nodes") {
      if (!v.is_array()) return wrong("an array of strings");
      std::vector<std::string> nodes;
      for (const auto& n : v.as_array()) {
        if (!n.is_string()) return wrong("an array of strings");
        nodes.push_back(n.as_string());
      }
      p.nodes = std::move(nodes);
    }
  }
  return p;
}

const std::string kNotFoundHint = " - run `wendro profile list` to see saved profiles";

}  // namespace

Result<fs::path> profiles_path() {
  auto dir = client_config_dir();
  if (!dir) return fail("could not determine config directory");
  return *dir / "profiles.toml";
}

Result<Profiles> parse_profiles(std::string_view text) {
  auto doc = toml::parse(text);
  if (!doc) return fail(doc.error().message);
  Profiles out;
  if (const auto* d = doc->find("default")) {
    if (!d->is_string()) return fail("default: expected a string");
    out.default_name = d->as_string();
  }
  const auto* profiles = doc->find("profiles");
  if (!profiles) return out;
  if (!profiles->is_table()) return fail("profiles: expected a table");
  for (const auto& entry : profiles->as_table()) {
    if (!entry.value.is_table()) return failf("profiles.{}: expected a table", entry.key);
    auto p = read_profile(entry.key, entry.value);
    if (!p) return std::unexpected(std::move(p.error()));
    out.profiles[entry.key] = std::move(*p);
  }
  return out;
}

Result<std::string> profiles_text(const Profiles& profiles) {
  toml::Table root;
  if (profiles.default_name) root.push_back({"default", {}, toml::Node(*profiles.default_name)});
  toml::Table all;
  for (const auto& [name, p] : profiles.profiles) {
    toml::Table fields;
    if (p.host) fields.push_back({"host", {}, toml::Node(*p.host)});
    if (p.port) fields.push_back({"port", {}, toml::Node(static_cast<std::int64_t>(*p.port))});
    if (p.token) fields.push_back({"token", {}, toml::Node(*p.token)});
    if (p.tls) fields.push_back({"tls", {}, toml::Node(*p.tls)});
    if (p.nodes) {
      toml::Array nodes;
      for (const auto& n : *p.nodes) nodes.push_back(toml::Node(n));
      fields.push_back({"nodes", {}, toml::Node(std::move(nodes))});
    }
    all.push_back({name, {}, toml::Node(std::move(fields))});
  }
  if (!all.empty()) root.push_back({"profiles", {}, toml::Node(std::move(all))});
  return toml::write_document(toml::Node(std::move(root)));
}

Result<Profiles> load_profiles(const fs::path& path) {
  auto text = read_config_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return Profiles{};
  auto parsed = parse_profiles(**text);
  if (!parsed) return std::unexpected(std::move(parsed.error()).context("parsing " + path.string()));
  return parsed;
}

Result<void> save_profiles(const Profiles& profiles, const fs::path& path) {
  return write_config_file(path, profiles_text(profiles), "profiles");
}

Result<std::optional<Profile>> resolve_profile(const Profiles& profiles, const std::optional<std::string>& name) {
  if (name) {
    auto it = profiles.profiles.find(*name);
    if (it == profiles.profiles.end()) return failf("profile '{}' not found{}", *name, kNotFoundHint);
    return std::optional<Profile>(it->second);
  }
  if (profiles.default_name) {
    auto it = profiles.profiles.find(*profiles.default_name);
    if (it != profiles.profiles.end()) return std::optional<Profile>(it->second);
  }
  return std::optional<Profile>{};
}

Result<ProfileCommand> read_profile_command(const cli::Matches& c) {
  ProfileCommand out;
  const std::string sub = c.path.size() > 1 ? c.path[1] : "";
  using K = ProfileCommand::Kind;
  if (sub == "add") out.kind = K::add;
  else if (sub == "list" || sub == "ls") out.kind = K::list;
  else if (sub == "remove" || sub == "rm") out.kind = K::remove;
  else if (sub == "use") out.kind = K::use;
  else if (sub == "show") out.kind = K::show;
  else if (sub.empty()) return fail("a subcommand is required but one was not provided");
  else return failf("the subcommand '{}' wasn't recognized", sub);
  out.name = c.one("name");
  if (!out.name && out.kind != K::list && out.kind != K::show)
    return fail("the following required argument was not provided: name");
  out.fields.host = c.one("host");
  out.fields.token = c.one("token");
  if (c.flag("tls")) out.fields.tls = true;
  if (auto port = c.one("port")) {
    std::uint16_t p = 0;
    auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), p);
    if (ec != std::errc() || end != port->data() + port->size()) return failf("invalid --port `{}`", *port);
    out.fields.port = p;
  }
  if (c.args.contains("nodes")) {
    std::vector<std::string> nodes;
    for (const auto& v : c.many("nodes")) {
      // Each value may hold several addresses separated by commas.
      for (std::size_t start = 0;;) {
        auto comma = v.find(',', start);
        nodes.push_back(v.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    }
    out.fields.nodes = std::move(nodes);
  }
  return out;
}

Result<void> run_profile_command(const Console& console, const ProfileCommand& command, const fs::path& path) {
  auto loaded = load_profiles(path);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  Profiles& all = *loaded;
  const std::string name = command.name.value_or("");
  switch (command.kind) {
    case ProfileCommand::Kind::add: {
      Profile& p = all.profiles[name];
      const Profile& given = command.fields;
      if (given.host) p.host = given.host;
      if (given.port) p.port = given.port;
      if (given.token) p.token = given.token;
      if (given.tls.value_or(false)) p.tls = true;
      if (given.nodes) p.nodes = given.nodes;
      if (all.profiles.size() == 1 && !all.default_name) all.default_name = name;
      if (auto saved = save_profiles(all, path); !saved) return saved;
      console.print(fmt::format("Profile '{}' saved.\n", name));
      if (all.default_name == name) console.print("(Set as default.)\n");
      return {};
    }
    case ProfileCommand::Kind::list: {
      if (all.profiles.empty()) {
        console.print("No profiles saved. Run: wendro profile add <name> --host ... --token ...\n");
        return {};
      }
      for (const auto& [n, p] : all.profiles) {
        std::string line = n;
        if (all.default_name == n) line += " (default)";
        line += fmt::format("  {}:{}", p.host.value_or("127.0.0.1"), p.port.value_or(9178));
        if (p.tls.value_or(false)) line += " tls";
        if (p.nodes) line += " nodes=" + fmt::format("{}", fmt::join(*p.nodes, ","));
        console.print(line + "\n");
      }
      return {};
    }
    case ProfileCommand::Kind::remove: {
      if (all.profiles.erase(name) == 0) return failf("profile '{}' not found", name);
      if (all.default_name == name) all.default_name.reset();
      if (auto saved = save_profiles(all, path); !saved) return saved;
      console.print(fmt::format("Profile '{}' removed.\n", name));
      return {};
    }
    case ProfileCommand::Kind::use: {
      if (!all.profiles.contains(name)) return failf("profile '{}' not found{}", name, kNotFoundHint);
      all.default_name = name;
      if (auto saved = save_profiles(all, path); !saved) return saved;
      console.print(fmt::format("Default profile set to '{}'.\n", name));
      return {};
    }
    case ProfileCommand::Kind::show: {
      auto shown = command.name ? command.name : all.default_name;
      if (!shown) return fail("no profile specified and no default set");
      auto it = all.profiles.find(*shown);
      if (it == all.profiles.end()) return failf("profile '{}' not found", *shown);
      const Profile& p = it->second;
      std::string out = "Profile: " + *shown + "\n";
      if (all.default_name == *shown) out += "  (default)\n";
      if (p.host) out += "  host:  " + *p.host + "\n";
      if (p.port) out += fmt::format("  port:  {}\n", *p.port);
      if (p.token) out += "  token: ****\n";  // the token itself is never shown
      if (p.tls.value_or(false)) out += "  tls:   true\n";
      if (p.nodes) out += fmt::format("  nodes: {}\n", fmt::join(*p.nodes, ", "));
      console.print(out);
      return {};
    }
  }
  return {};
}

}  // namespace wendro::client
