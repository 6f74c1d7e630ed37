#pragma once
// What a forge poller already told the user about, per forge account, kept across restarts so
// that a restart does not announce the same pull requests, builds and work items again. One
// compact JSON file per account, replaced through a rename so a reader never sees half of one.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/rec/rec.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::forge {

class NotificationCursorStore {
 public:
  // `forge` names the forge in the log ("GitHub", "Azure DevOps").
  NotificationCursorStore(std::filesystem::path dir, std::string forge) : dir_(std::move(dir)), forge_(std::move(forge)) {}

  const std::filesystem::path& dir() const { return dir_; }
  // <dir>/<account id>.json
  std::filesystem::path cursor_path(const Uuid& account_id) const;

  // Writes the cursor's JSON text; a failure (also of making `json`) is logged as a WARN and
  // swallowed, and the file saved before stays as it was.
  void save_text(const Uuid& account_id, const Result<std::string>& json) const;
  // The file's text; none when it cannot be read (a missing file included).
  std::optional<std::string> load_text(const Uuid& account_id) const;

 private:
  std::filesystem::path dir_;
  std::string forge_;
};

template <class Cursor>
void save_notification_cursor(const NotificationCursorStore& store, const Uuid& account_id, const Cursor& cursor) {
  store.save_text(account_id, rec::try_to_json(cursor));
}

// None when there is no file or it does not read as a `Cursor`: the poller then starts afresh.
template <class Cursor>
std::optional<Cursor> load_notification_cursor(const NotificationCursorStore& store, const Uuid& account_id) {
  auto text = store.load_text(account_id);
  if (!text) return std::nullopt;
  auto cursor = rec::read_text<Cursor>(*text);
  if (!cursor) return std::nullopt;
  return std::move(*cursor);
}

}  // namespace wendro::forge
