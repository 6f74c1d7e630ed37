#include "daemon/config/cluster/preferences.hpp"

#include <system_error>

#include "daemon/config/former_names.hpp"
#include "daemon/core/logging.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/platform/files/private_files.hpp"
#include "util/text/unicode.hpp"

namespace wendro::config {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileName = "cluster_preferences.json";

const daemon::Log& log() {
  static const daemon::Log l("wendro_daemon::config");
  return l;
}

}  // namespace

Result<ClusterPreferences> load_cluster_preferences(const fs::path& config_dir) {
  fs::path path = config_dir / kFileName;
  std::error_code ec;
  if (fs::status(path, ec).type() == fs::file_type::not_found) return ClusterPreferences{};
  auto text = platform::read_file(path);
  if (!text) return std::unexpected(std::move(text.error()).context(fmt::format("reading {}", path.string())));
  if (text::trim_unicode_space(*text).empty()) return ClusterPreferences{};
  auto parsed = json::parse(*text);
  auto bad = [&] { return failf("parsing {}", path.string()); };
  if (!parsed || !parsed->is_object()) return bad();
  ClusterPreferences prefs;
  if (const json::Value* v = parsed->find("values")) {
    if (!v->is_object()) return bad();
    prefs.values = *v;
  }
  if (const json::Value* at = parsed->find("updated_at")) {
    if (at->is_unsigned()) prefs.updated_at = static_cast<std::int64_t>(at->as_unsigned());
    else if (at->is_signed()) prefs.updated_at = at->as_signed();
    else return bad();
  }
  rename_former_keys(prefs.values);
  return prefs;
}

Result<void> save_cluster_preferences(const fs::path& config_dir, const ClusterPreferences& prefs) {
  fs::path path = config_dir / kFileName;
  std::error_code ec;
  fs::create_directories(config_dir, ec);
  if (ec) return failf("creating config dir {}: {}", config_dir.string(), ec.message());
  json::Object doc;
  doc.push_back(json::Member{"values", prefs.values});
  doc.push_back(json::Member{"updated_at", json::Value(prefs.updated_at)});
  std::string text = json::to_compact(json::Value(std::move(doc)));
  fs::path tmp = path;
  tmp.replace_extension("json.tmp");
  if (auto w = platform::write_private_file(tmp, text); !w)
    return std::unexpected(std::move(w.error()).context(fmt::format("writing temp preferences {}", tmp.string())));
  fs::rename(tmp, path, ec);
  if (ec) return failf("renaming temp preferences to {}: {}", path.string(), ec.message());
  log().debug("cluster preferences saved", {daemon::kv("path", path)});
  return {};
}

}  // namespace wendro::config
