/*
 * Answers a request for one change with its masked before and after states. The id is looked up
 * among the configuration file's versions first and then in the database, so configuration changes
 * can be shown on a node without a store. A version holds the text that its change replaced, so
 * the state after it comes from the next newer version or from the live file. Failures become
 * error replies.
 */
#include "daemon/change_history/change_detail.hpp"

#include <fstream>
#include <iterator>

#include "daemon/change_history/change_entries.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "util/history/sealed_secrets.hpp"

namespace wendro::daemon::change_history {

namespace fs = std::filesystem;

Result<std::string> read_current_config_text(const ChangeHistoryServices& services) {
  if (services.config_path.empty()) return fail("the daemon has no configuration file");
  std::error_code ec;
  // Resolves symbolic links; when that fails, the configured path is tried as it stands, and the
  // open below reports the error.
  fs::path path = fs::canonical(services.config_path, ec);
  if (ec) path = services.config_path;
  std::ifstream in(path, std::ios::binary);
  if (!in) return failf("failed to read {}", path.string());
  std::string text(std::istreambuf_iterator<char>(in), {});
  // Reaching the end of the file does not set bad(), so this catches real read errors and an empty
  // file is still a valid text.
  if (in.bad()) return failf("failed to read {}", path.string());
  return text;
}

namespace {

ServerMessage detail_message(ChangeEntryDetail detail) {
  return ServerMessage::make(server_message::ChangeEntryDetail{std::move(detail)});
}

Result<std::string> masked_version(const history::HistoryVersion& version) {
  auto text = history::read_config_version(version);
  if (!text) return std::unexpected(std::move(text.error()));
  return history::mask_config_version(*text);
}

// The version's entry with the configuration it replaced, and what followed: the next newer
// version, or the file as it is now for the newest.
ServerMessage config_version_detail(const ChangeHistoryServices& services,
                                    const std::vector<history::HistoryVersion>& versions, std::size_t i) {
  auto failed = [](const Error& e) { return server::error_reply("failed to read config version: " + e.to_string()); };
  ChangeEntryDetail detail;
  // Dereferenced unchecked: the caller passes only an index whose version converts to an entry.
  detail.entry = *config_version_entry(versions[i]);
  detail.entry.node_id = services.cluster_node_id;
  auto before = masked_version(versions[i]);
  if (!before) return failed(before.error());
  detail.before = std::move(*before);
  // Versions are listed newest first. With three of them, the change at index 2 ends in the text
  // kept at index 1, and the one at index 0 ends in the file as it is now.
  if (i > 0) {
    auto after = masked_version(versions[i - 1]);
    if (!after) return failed(after.error());
    detail.after = std::move(*after);
  } else {
    auto current = read_current_config_text(services);
    if (!current) return failed(current.error());
    // The live file is masked with the history key if there is one, and a missing key is passed on
    // as null rather than failing the request.
    auto key = load_history_key(services);
    auto after = history::mask_current_config(*current, key ? &*key : nullptr);
    if (!after) return failed(after.error());
    detail.after = std::move(*after);
  }
  return detail_message(std::move(detail));
}

}  // namespace

ServerMessage get_change_entry_detail(const ChangeHistoryServices& services, const Uuid& id) {
  const std::string id_text = id.to_string();
  const auto versions = list_config_versions_for_history(services);
  // A version whose id is not a UUID gives no entry and is passed over. The comparison is by text,
  // so it relies on the stored id being spelled as to_string() spells it.
  for (std::size_t i = 0; i < versions.size(); ++i)
    if (versions[i].meta.id == id_text && config_version_entry(versions[i]))
      return config_version_detail(services, versions, i);

  if (!services.db) return server::error_reply("change history storage is unavailable");
  auto key = load_history_key(services);
  auto row = db::get_change(*services.db, id_text);
  // Two layers: the outer result is a failed read, the inner optional a row that does not exist.
  if (!row) return server::error_reply("failed to read change " + id_text + ": " + row.error().to_string());
  if (!*row) return server::error_reply("change " + id_text + " not found on this node");
  ChangeEntryDetail detail;
  detail.entry = entry_from_row(**row);
  detail.entry.node_id = services.cluster_node_id;
  // Either record may be absent, and then stays absent in the reply.
  detail.before = render_masked_record((*row)->before, key ? &*key : nullptr);
  detail.after = render_masked_record((*row)->after, key ? &*key : nullptr);
  return detail_message(std::move(detail));
}

}  // namespace wendro::daemon::change_history
