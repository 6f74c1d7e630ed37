#include "client/config/file.hpp"

#include "util/platform/files/private_files.hpp"

namespace wendro::client {
namespace fs = std::filesystem;

Result<std::optional<std::string>> read_config_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec) && !ec) return std::optional<std::string>{};
  auto text = platform::read_file(path);
  if (!text) return std::unexpected(std::move(text.error()).context("reading " + path.string()));
  return std::optional<std::string>(std::move(*text));
}

Result<void> write_config_file(const fs::path& path, Result<std::string> text, std::string_view what) {
  auto dir = path.parent_path();
  if (auto made = platform::ensure_private_dir(dir); !made)
    return std::unexpected(std::move(made.error()).context("creating " + dir.string()));
  if (!text) return std::unexpected(std::move(text.error()).context("serializing " + std::string(what)));
  if (auto written = platform::write_private_file(path, *text); !written)
    return std::unexpected(std::move(written.error()).context("writing " + path.string()));
  return {};
}

}  // namespace wendro::client
