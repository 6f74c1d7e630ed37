#include "daemon/migration/service/backup.hpp"

#include <array>

#include <fmt/format.h>

#include "daemon/migration/durable_files.hpp"
#include "daemon/migration/service/systemd.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/platform/process/process.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::migration {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kFormerUnit = "zaphd.service";

Result<const json::Value*> present(const json::Value* v, std::string_view key) {
  if (!v) return failf("missing field `{}`", key);
  return v;
}

Result<std::string> string_field(const json::Value* found, std::string_view key) {
  auto v = present(found, key);
  if (!v) return std::unexpected(std::move(v.error()));
  if ((*v)->kind() != json::Kind::string) return failf("invalid type for `{}`: expected a string", key);
  return (*v)->as_string();
}
Result<std::string> string_field(const json::Value& o, std::string_view key) { return string_field(o.find(key), key); }

Result<bool> bool_field(const json::Value* found, std::string_view key) {
  auto v = present(found, key);
  if (!v) return std::unexpected(std::move(v.error()));
  if ((*v)->kind() != json::Kind::boolean) return failf("invalid type for `{}`: expected a boolean", key);
  return (*v)->as_bool();
}

// Every key at most once in each object.
Result<void> no_duplicates(const json::Value& v) {
  if (v.kind() == json::Kind::object) {
    const auto& members = v.as_object();
    for (std::size_t i = 0; i < members.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j)
        if (members[j].key == members[i].key) return failf("duplicate field `{}`", members[i].key);
      if (auto r = no_duplicates(members[i].value); !r) return r;
    }
  } else if (v.kind() == json::Kind::array) {
    for (const auto& e : v.as_array())
      if (auto r = no_duplicates(e); !r) return r;
  }
  return {};
}

}  // namespace

std::size_t identify_linux_service_backup_field(std::string_view key) {
  // By length first: only the keys of that length are compared.
  switch (key.size()) {
    case 8:
      if (key == "fragment") return 1;
      if (key == "drop_ins") return 2;
      break;
    case 10:
      if (key == "was_active") return 4;
      break;
    case 11:
      if (key == "was_enabled") return 3;
      break;
    case 13:
      if (key == "fragment_path") return 0;
      break;
    default: break;
  }
  return kIgnoredBackupField;
}

Result<std::string> write_service_backup(const ServiceBackup& backup) {
  json::Writer w(true);
  w.begin_object();
  w.key("platform");
  if (std::holds_alternative<StandaloneService>(backup)) {
    w.string("standalone");
  } else {
    const auto& l = std::get<LinuxServiceBackup>(backup);
    auto utf8 = [](const fs::path& p) { return text::is_valid_utf8(p.native()); };
    if (!utf8(l.fragment_path)) return fail("serializing service backup: a path is not valid Unicode");
    w.string("linux");
    w.key("fragment_path");
    w.string(l.fragment_path.native());
    w.key("fragment");
    w.string(l.fragment);
    w.key("drop_ins");
    w.begin_array();
    for (const auto& d : l.drop_ins) {
      if (!utf8(d.path)) return fail("serializing service backup: a path is not valid Unicode");
      w.begin_object();
      w.key("path");
      w.string(d.path.native());
      w.key("contents");
      w.string(d.contents);
      w.end_object();
    }
    w.end_array();
    w.key("was_enabled");
    w.boolean(l.was_enabled);
    w.key("was_active");
    w.boolean(l.was_active);
  }
  w.end_object();
  return w.take();
}

Result<ServiceBackup> read_service_backup(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return failf("invalid JSON: {}", json::describe(text, doc.error()));
  if (doc->kind() != json::Kind::object) return fail("invalid type: expected a service backup object");
  if (auto once = no_duplicates(*doc); !once) return std::unexpected(std::move(once.error()));
  auto platform = string_field(*doc, "platform");
  if (!platform) return std::unexpected(std::move(platform.error()));
  if (*platform == "standalone") return ServiceBackup(StandaloneService{});
  if (*platform == "windows") return fail("a windows service backup cannot be restored on this system");
  if (*platform != "linux")
    return failf("unknown variant `{}`, expected one of `linux`, `windows`, `standalone`", *platform);
  LinuxServiceBackup l;
  std::array<const json::Value*, kIgnoredBackupField> slots{};
  for (const auto& m : doc->as_object())
    if (std::size_t at = identify_linux_service_backup_field(m.key); at != kIgnoredBackupField) slots[at] = &m.value;
  auto path = string_field(slots[0], "fragment_path");
  auto fragment = string_field(slots[1], "fragment");
  auto enabled = bool_field(slots[3], "was_enabled");
  auto active = bool_field(slots[4], "was_active");
  auto drop_ins = present(slots[2], "drop_ins");
  for (const Error* e : {path ? nullptr : &path.error(), fragment ? nullptr : &fragment.error(),
                         drop_ins ? nullptr : &drop_ins.error(), enabled ? nullptr : &enabled.error(),
                         active ? nullptr : &active.error()})
    if (e) return std::unexpected(*e);
  if ((*drop_ins)->kind() != json::Kind::array) return fail("invalid type for `drop_ins`: expected an array");
  for (const auto& d : (*drop_ins)->as_array()) {
    if (d.kind() != json::Kind::object) return fail("invalid type for a drop-in: expected an object");
    auto p = string_field(d, "path");
    if (!p) return std::unexpected(std::move(p.error()));
    auto c = string_field(d, "contents");
    if (!c) return std::unexpected(std::move(c.error()));
    l.drop_ins.push_back({*p, *c});
  }
  l.fragment_path = *path;
  l.fragment = *fragment;
  l.was_enabled = *enabled;
  l.was_active = *active;
  return ServiceBackup(std::move(l));
}

SystemdQueries real_systemd_queries() {
  SystemdQueries q;
  q.show_value = [](std::string_view unit, std::string_view property) { return systemctl_show_value(unit, property); };
  q.succeeds = [](std::string_view verb, std::string_view unit) {
    auto program = platform::find_on_path("systemctl");
    if (!program) return false;
    platform::ProcessOptions o;
    o.program = *program;
    o.args = {std::string(verb), std::string(unit)};
    auto ran = platform::run(std::move(o), "", std::chrono::seconds(30));
    return ran && ran->status.success();
  };
  q.available = [] { return systemd_available(); };
  return q;
}

Result<std::string> capture_former_service(LayoutPlatform platform, const SystemdQueries& systemd) {
  ServiceBackup backup = StandaloneService{};
  if (platform == LayoutPlatform::linux && systemd.available && systemd.available()) {
    std::optional<fs::path> fragment_path;
    if (auto shown = systemd.show_value(kFormerUnit, "FragmentPath"); shown && !text::trim_space(*shown).empty())
      fragment_path = std::string(text::trim_space(*shown));
    else if (std::error_code ec; fs::exists(systemd.system_unit_dir / kFormerUnit, ec))
      fragment_path = systemd.system_unit_dir / kFormerUnit;
    if (fragment_path) {
      LinuxServiceBackup l;
      l.fragment_path = *fragment_path;
      auto fragment = read_all(*fragment_path);
      if (!fragment)
        return std::unexpected(std::move(fragment.error()).context("reading systemd unit " + fragment_path->string()));
      l.fragment = std::move(*fragment);
      auto drop_ins = systemd.show_value(kFormerUnit, "DropInPaths");
      if (!drop_ins) return std::unexpected(std::move(drop_ins.error()));
      std::string_view rest = *drop_ins;
      while (!rest.empty()) {
        rest = text::trim_space(rest);
        if (rest.empty()) break;
        auto end = rest.find_first_of(" \t\n");
        const std::string piece(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        if (piece.find("\\x") != std::string::npos)
          return failf("\\x-escaped systemd drop-in path is unsupported: {}", piece);
        auto contents = read_all(piece);
        if (!contents) return std::unexpected(std::move(contents.error()).context("reading systemd drop-in " + piece));
        l.drop_ins.push_back({piece, std::move(*contents)});
      }
      l.was_enabled = systemd.succeeds("is-enabled", kFormerUnit);
      l.was_active = systemd.succeeds("is-active", kFormerUnit);
      backup = std::move(l);
    }
  }
  auto text = write_service_backup(backup);
  if (!text) return std::unexpected(std::move(text.error()).context("serializing service backup"));
  return text;
}

}  // namespace wendro::migration
