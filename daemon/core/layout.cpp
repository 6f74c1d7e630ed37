#include "daemon/core/layout.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "util/platform/programs/lookup.hpp"
#include "util/text/unicode.hpp"
#include "util/text/ascii.hpp"

namespace wendro::migration {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 3> kPlatformNames = {"linux", "windows", "other"};
constexpr std::array<std::string_view, 5> kDispositionNames = {"legacy_install", "fresh_wendro_install",
                                                               "already_completed", "empty", "collision"};
constexpr std::array<std::string_view, 5> kDispositionDisplay = {"LegacyInstall", "FreshWendroInstall",
                                                                 "AlreadyCompleted", "Empty", "Collision"};
constexpr std::array<std::string_view, 8> kKindNames = {"missing", "empty_directory", "directory", "empty_file",
                                                        "file",    "symlink",         "other",     "unreadable"};
constexpr std::array<std::string_view, 8> kKindDisplay = {"Missing", "EmptyDirectory", "Directory", "EmptyFile",
                                                          "File",    "Symlink",        "Other",     "Unreadable"};


// The per-user folders of one product under the XDG convention.
struct UserDirs {
  fs::path config_dir;
  fs::path data_dir;
};

std::optional<fs::path> xdg_base(const char* var, const char* home_fallback) {
  if (const char* v = std::getenv(var); v && v[0] == '/') return fs::path(v);
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return fs::path(home) / home_fallback;
}

std::optional<UserDirs> user_dirs(std::string_view app) {
  auto config = xdg_base("XDG_CONFIG_HOME", ".config");
  auto data = xdg_base("XDG_DATA_HOME", ".local/share");
  if (!config || !data) return std::nullopt;
  return UserDirs{*config / app, *data / app};
}


// Replaces the first "<sep>zaph<sep>Zaph<sep>" run (the former product's organisation and
// application folders, spelled as it creates them) by "<sep>morlo<sep>Wendro<sep>".
std::optional<std::string> replace_product_run(const std::string& text) {
  for (char sep : {'\\', '/'}) {
    std::string needle = fmt::format("{0}zaph{0}Zaph{0}", sep);
    if (auto at = text.find(needle); at != std::string::npos)
      return text.substr(0, at) + fmt::format("{0}morlo{0}Wendro{0}", sep) + text.substr(at + needle.size());
  }
  return std::nullopt;
}

// The current product's counterpart of the operator's configuration file.
fs::path map_explicit_config(const fs::path& given, const fs::path& former_config_dir,
                             const fs::path& current_config_dir) {
  if (path_within(given, former_config_dir)) return current_config_dir / given.lexically_relative(former_config_dir);
  const std::string& text = given.native();
  if (text::is_valid_utf8(text)) {
    if (auto replaced = replace_product_run(text)) return fs::path(*replaced);
  }
  fs::path rebuilt;
  bool replaced = false;
  for (const auto& part : given) {
    const std::string& name = part.native();
    bool normal = !name.empty() && name != "/" && name != "." && name != "..";
    if (normal && iequals(name, "zaph")) {
      rebuilt /= "wendro";
      replaced = true;
    } else {
      rebuilt /= part;
    }
  }
  return replaced ? rebuilt : given;
}

BrandLayout brand(fs::path config, fs::path data, const fs::path& program_dir, std::string_view daemon,
                  std::string_view cli, std::string_view service) {
  BrandLayout b;
  b.config_path = std::move(config);
  b.data_dir = std::move(data);
  b.attachments_dir = b.data_dir / "attachments";
  b.daemon_path = program_dir / daemon;
  b.cli_path = program_dir / cli;
  b.service_name = std::string(service);
  b.service_definition = unit_file_path(service);
  return b;
}

Result<json::Value> path_json(const fs::path& p) {
  if (!text::is_valid_utf8(p.native())) return failf("path is not valid UTF-8: {}", text::lossy_utf8(p.native()));
  return json::Value(p.native());
}

bool metadata_readable(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

std::string_view platform_name(LayoutPlatform p) { return kPlatformNames[static_cast<std::size_t>(p)]; }

Result<LayoutPlatform> parse_platform(std::string_view name) {
  for (std::size_t i = 0; i < kPlatformNames.size(); ++i)
    if (kPlatformNames[i] == name) return static_cast<LayoutPlatform>(i);
  return failf("unknown variant `{}` of LayoutPlatform, expected one of linux, windows, other", name);
}

std::string_view disposition_name(LayoutDisposition d) { return kDispositionNames[static_cast<std::size_t>(d)]; }
std::string_view disposition_display(LayoutDisposition d) { return kDispositionDisplay[static_cast<std::size_t>(d)]; }
std::string_view path_kind_name(PathKind k) { return kKindNames[static_cast<std::size_t>(k)]; }
std::string_view path_kind_display(PathKind k) { return kKindDisplay[static_cast<std::size_t>(k)]; }

bool is_present(PathKind k) {
  return k != PathKind::missing && k != PathKind::empty_directory && k != PathKind::empty_file;
}

bool iequals(std::string_view a, std::string_view b) { return text::iequals_ascii(a, b); }

bool path_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // the empty last element of a path ending in '/'
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

bool same_path(const fs::path& a, const fs::path& b) { return path_within(a, b) && path_within(b, a); }

Result<json::Value> to_json(const BrandLayout& b) {
  json::Object o;
  for (auto [key, path] : {std::pair{"config_path", &b.config_path}, std::pair{"data_dir", &b.data_dir},
                           std::pair{"attachments_dir", &b.attachments_dir}, std::pair{"daemon_path", &b.daemon_path},
                           std::pair{"cli_path", &b.cli_path}}) {
    auto v = path_json(*path);
    if (!v) return v;
    o.push_back({key, std::move(*v)});
  }
  o.push_back({"service_name", json::Value(b.service_name)});
  json::Value definition;
  if (b.service_definition) {
    auto v = path_json(*b.service_definition);
    if (!v) return v;
    definition = std::move(*v);
  }
  o.push_back({"service_definition", std::move(definition)});
  return json::Value(std::move(o));
}

Result<json::Value> to_json(const MigrationPaths& p) {
  json::Object o;
  o.push_back({"platform", json::Value(platform_name(p.platform))});
  o.push_back({"explicit_config", json::Value(p.explicit_config)});
  for (auto [key, layout] : {std::pair{"old", &p.old}, std::pair{"new", &p.current}}) {
    auto v = to_json(*layout);
    if (!v) return v;
    o.push_back({key, std::move(*v)});
  }
  for (auto [key, path] : {std::pair{"journal_dir", &p.journal_dir}, std::pair{"backup_dir", &p.backup_dir},
                           std::pair{"completed_marker", &p.completed_marker}}) {
    auto v = path_json(*path);
    if (!v) return v;
    o.push_back({key, std::move(*v)});
  }
  return json::Value(std::move(o));
}

Result<json::Value> to_json(const PathCollision& c) {
  json::Object o;
  o.push_back({"label", json::Value(c.label)});
  for (auto [key, path] : {std::pair{"old_path", &c.old_path}, std::pair{"new_path", &c.new_path}}) {
    auto v = path_json(*path);
    if (!v) return v;
    o.push_back({key, std::move(*v)});
  }
  o.push_back({"old_kind", json::Value(path_kind_name(c.old_kind))});
  o.push_back({"new_kind", json::Value(path_kind_name(c.new_kind))});
  o.push_back({"collision", json::Value(c.collision)});
  return json::Value(std::move(o));
}

std::optional<fs::path> unit_file_path(std::string_view service) {
  std::string file = std::string(service) + ".service";
  if (::geteuid() == 0) return fs::path("/etc/systemd/system") / file;
  auto config = xdg_base("XDG_CONFIG_HOME", ".config");
  if (!config) return std::nullopt;
  return *config / "systemd" / "user" / file;
}

std::optional<fs::path> running_executable() {
  auto exe = platform::self_exe();
  if (!exe) return std::nullopt;
  return std::move(*exe);
}

Result<fs::path> data_dir_for_config(const fs::path& config) {
  fs::path folder = config.parent_path();
  if (folder.empty()) return fail("--config path has no parent directory");
  if (iequals(folder.filename().native(), "config")) folder = folder.parent_path();
  return folder / "data";
}

Result<MigrationPaths> resolve_layout(const std::optional<fs::path>& explicit_config) {
  return resolve_layout(explicit_config, running_executable());
}

Result<MigrationPaths> resolve_layout(const std::optional<fs::path>& explicit_config, const std::optional<fs::path>& exe) {
  auto former = user_dirs("zaph");
  if (!former) return fail("could not determine the Zaph layout");
  auto current = user_dirs("wendro");
  if (!current) return fail("could not determine the Wendro layout");

  fs::path old_config = former->config_dir / "config.toml", new_config = current->config_dir / "config.toml";
  fs::path old_data = former->data_dir, new_data = current->data_dir;
  if (explicit_config) {
    old_config = *explicit_config;
    new_config = map_explicit_config(*explicit_config, former->config_dir, current->config_dir);
    auto od = data_dir_for_config(old_config);
    if (!od) return std::unexpected(od.error());
    auto nd = data_dir_for_config(new_config);
    if (!nd) return std::unexpected(nd.error());
    old_data = std::move(*od);
    new_data = std::move(*nd);
  }

  fs::path program_dir = exe && exe->has_parent_path() ? exe->parent_path() : fs::path(".");
  MigrationPaths p;
  p.platform = LayoutPlatform::linux;
  p.explicit_config = explicit_config.has_value();
  p.old = brand(std::move(old_config), std::move(old_data), program_dir, "zaphd", "zaph", "zaphd");
  p.current = brand(std::move(new_config), std::move(new_data), program_dir, "wendrod", "wendro", "wendrod");
  const char* program_data = std::getenv("PROGRAMDATA");
  fs::path base = program_data ? fs::path(program_data) : p.current.data_dir;
  p.journal_dir = base / "Wendro" / "migration";
  p.backup_dir = p.journal_dir / "pre-wendro-backup";
  p.completed_marker = p.journal_dir / "completed.json";
  return p;
}

const BrandLayout& active_layout(const MigrationPaths& paths) { return active_layout(paths, running_executable()); }

const BrandLayout& active_layout(const MigrationPaths& paths, const std::optional<fs::path>& exe) {
  if (metadata_readable(paths.completed_marker) || (exe && is_wendrod_executable(*exe))) return paths.current;
  return paths.old;
}

LayoutDisposition layout_disposition(const MigrationPaths& paths, bool collision_seen) {
  return layout_disposition(paths, collision_seen, running_executable());
}

LayoutDisposition layout_disposition(const MigrationPaths& paths, bool collision_seen, const std::optional<fs::path>& exe) {
  auto any_present = [](const BrandLayout& b) {
    return is_present(path_kind(b.config_path)) || is_present(path_kind(b.data_dir)) ||
           is_present(path_kind(b.attachments_dir));
  };
  if (collision_seen) return LayoutDisposition::collision;
  if (metadata_readable(paths.completed_marker)) return LayoutDisposition::already_completed;
  if (any_present(paths.old)) return LayoutDisposition::legacy_install;
  if ((exe && is_wendrod_executable(*exe)) || any_present(paths.current)) return LayoutDisposition::fresh_wendro_install;
  return LayoutDisposition::empty;
}

PathKind path_kind(const fs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? PathKind::missing : PathKind::unreadable;
  if (S_ISLNK(st.st_mode)) return PathKind::symlink;
  if (S_ISREG(st.st_mode)) return st.st_size > 0 ? PathKind::file : PathKind::empty_file;
  if (!S_ISDIR(st.st_mode)) return PathKind::other;
  std::error_code ec;
  fs::directory_iterator it(p, ec);
  if (ec) return PathKind::unreadable;
  return it == fs::directory_iterator() ? PathKind::empty_directory : PathKind::directory;
}

std::vector<std::string> split_command_line(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  char quote = 0;
  auto is_blank_at = [&](std::size_t at, std::size_t& next) {
    next = at;
    auto cp = text::next_code_point(text, next);
    return cp && text::is_unicode_space(*cp);
  };
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    std::size_t next;
    if (c == '\\' && i + 1 < text.size()) {
      char n = text[i + 1];
      if (n == '\\') {
        word += '\\';
        i += 2;
        continue;
      }
      if (!quote && is_blank_at(i + 1, next)) {
        word.append(text.substr(i + 1, next - (i + 1)));
        i = next;
        continue;
      }
      if (quote && n == quote) {
        word += n;
        i += 2;
        continue;
      }
      word += '\\';  // kept; the next character is read on its own
      ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      if (!quote) {
        quote = c;
        ++i;
        continue;
      }
      if (c == quote) {
        quote = 0;
        ++i;
        continue;
      }
    }
    if (!quote && is_blank_at(i, next)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
      i = next;
      continue;
    }
    word += c;
    ++i;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

bool has_former_product_component(const fs::path& p) {
  for (const auto& part : p)
    if (iequals(part.native(), "zaph")) return true;
  return false;
}

bool is_wendrod_executable(const fs::path& p) { return iequals(p.stem().native(), "wendrod"); }

bool running_as_wendrod() {
  auto exe = running_executable();
  return exe && is_wendrod_executable(*exe);
}

bool executable_named_like(const std::optional<fs::path>& exe, const fs::path& p) {
  if (!exe || !exe->has_filename() || !p.has_filename()) return false;
  return iequals(text::lossy_utf8(exe->filename().native()), text::lossy_utf8(p.filename().native()));
}

bool running_executable_named_like(const fs::path& p) { return executable_named_like(running_executable(), p); }

}  // namespace wendro::migration
