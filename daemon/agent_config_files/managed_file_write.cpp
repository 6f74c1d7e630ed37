#include "daemon/agent_config_files/managed_file_write.hpp"

#include <fmt/format.h>

#include "daemon/db/agents/config_tables.hpp"
#include "protocol/agent_config/coding_tools.hpp"
#include "util/crypto/hash.hpp"

namespace wendro::daemon::agent_config_files {

namespace {

std::string sha256_of(std::string_view text) { return crypto::sha256_hex(crypto::as_bytes(text)); }

}  // namespace

ManagedFileState classify_managed_file(std::string_view new_content, const std::optional<std::string>& existing,
                                       bool identical_needs_no_write, const std::optional<std::string>& recorded_hash) {
  if (!existing) return ManagedFileState::Absent;
  if (*existing == new_content) return identical_needs_no_write ? ManagedFileState::Identical : ManagedFileState::Unchanged;
  if (!recorded_hash) return ManagedFileState::Foreign;
  return sha256_of(*existing) == *recorded_hash ? ManagedFileState::Unchanged : ManagedFileState::Edited;
}

std::expected<ManagedWrite, std::string> managed_write_decision(ManagedFileState state, bool overwrite) {
  switch (state) {
    case ManagedFileState::Absent:
    case ManagedFileState::Unchanged: return ManagedWrite::Write;
    case ManagedFileState::Identical: return ManagedWrite::Skip;
    case ManagedFileState::Edited:
      if (overwrite) return ManagedWrite::Write;
      return std::unexpected(std::string("edited on the node since Wendro wrote it; overwrite to replace"));
    case ManagedFileState::Foreign:
      if (overwrite) return ManagedWrite::Write;
      return std::unexpected(std::string("differs and was not written by Wendro; overwrite to replace"));
  }
  return ManagedWrite::Skip;
}

std::expected<void, std::string> write_recorded_file(db::Database& db, const ManagedWriter& writer, std::string_view scope,
                                                     const ManagedTarget& target, std::string_view content, bool executable,
                                                     bool binary) {
  auto options = writer.options;
  if (executable) options.mode = 0755;
  if (binary) {
    auto bytes = decode_asset_file(target.path.string(), content);
    if (!bytes) return std::unexpected("invalid binary content: " + bytes.error().to_string());
    const std::string_view raw(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (auto written = scope::write_in_managed_scope(target.root, target.path, raw, options); !written)
      return std::unexpected(written.error());
  } else if (auto written = scope::write_in_managed_scope(target.root, target.path, content, options); !written) {
    return std::unexpected(written.error());
  }
  // The hash is of the content as handed in: a binary file's is of its base64 text.
  if (auto recorded = db::record_applied_agent_file(db, scope, writer.user, target.path.string(), sha256_of(content)); !recorded)
    return std::unexpected(fmt::format("written, but failed to record the write: {}", recorded.error().to_string()));
  return {};
}

}  // namespace wendro::daemon::agent_config_files
