#pragma once
// What a factory share's guest may be sent: every JSON text frame bound for a share connection
// passes `filter_share_frame`, which cuts it to the share's scope. Answers the guest's requests
// may always carry (errors, the keepalive answer, the factory's inspection and action answers)
// pass; a board is cut to the shared projects, and the answers scoped to a project, a card, an
// account or a file pass only inside what the last board sent on the connection kept. Whatever
// else is refused: a refused answer to a request becomes an error the guest can show, a refused
// event is dropped.

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/factory/board.hpp"
#include "protocol/factory/files.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::server {

struct SharePass {};
struct ShareReplace {
  std::string text;
};
struct ShareDrop {};
using ShareFrameResult = std::variant<SharePass, ShareReplace, ShareDrop>;

inline constexpr std::string_view kShareRefusal = "the owner's node cannot send that answer to a share";

// What one share connection may see, for its whole life; the visible sets follow the boards
// sent on it.
class ShareScope {
 public:
  ShareScope(std::vector<Uuid> account_ids, std::vector<Uuid> project_ids, std::vector<std::string> partner_users)
      : account_ids_(std::move(account_ids)), project_ids_(std::move(project_ids)), partner_users_(std::move(partner_users)) {}

  bool covers_account(const Uuid& id) const;
  bool names_project(const Uuid& id) const;
  const std::vector<std::string>& partner_users() const { return partner_users_; }

  bool project_visible(const Uuid& id) const;
  bool card_visible(const Uuid& id) const;
  void set_visible(std::set<Uuid> projects, std::set<Uuid> cards);

 private:
  std::vector<Uuid> account_ids_;
  std::vector<Uuid> project_ids_;
  std::vector<std::string> partner_users_;
  mutable std::mutex visible_mutex_;
  std::set<Uuid> visible_projects_;
  std::set<Uuid> visible_cards_;
};

// The board as the share may see it: its own projects named by the share or of a shared
// account (never one shared in from elsewhere), their boards, cards and node parts, the
// partner users as the accounts to run as, and no factory settings. Records what it kept.
FactoryBoard restrict_board_for_share(FactoryBoard board, ShareScope& scope);
bool share_scope_allows_file(const FactoryFileRef& file, const ShareScope& scope);

ShareFrameResult filter_share_frame(std::string_view text, ShareScope& scope);

// The filter as an outbound text filter: the text to send, or none to drop it.
std::optional<std::string> share_frame_text(std::string text, ShareScope& scope);

}  // namespace wendro::daemon::server
