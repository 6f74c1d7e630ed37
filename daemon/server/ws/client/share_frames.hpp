#pragma once
// What a factory share's guest may be sent: every JSON text frame bound for a share connection
// passes `filter_share_frame`. Answers the guest's requests may always carry (errors, the
// keepalive answer, the factory's inspection and action answers) pass; everything else is
// refused: a refused answer to a request becomes an error the guest can show, a refused event
// is dropped. This node keeps no factory boards, files or cards, so nothing scoped to a shared
// project or account is ever visible to a share here.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace wendro::daemon::server {

struct SharePass {};
struct ShareReplace {
  std::string text;
};
struct ShareDrop {};
using ShareFrameResult = std::variant<SharePass, ShareReplace, ShareDrop>;

inline constexpr std::string_view kShareRefusal = "the owner's node cannot send that answer to a share";

ShareFrameResult filter_share_frame(std::string_view text);

// The filter as an outbound text filter: the text to send, or none to drop it.
std::optional<std::string> share_frame_text(std::string text);

}  // namespace wendro::daemon::server
