#pragma once
// The session output history requests: `get_session_history` in its three forms (raw recorded
// lines when the request caps the lines, the last rows of the terminal snapshot with paging
// data when it names a row count, else the whole snapshot) and `get_session_history_page`
// (older rows of the snapshot a tail fetch built). Sessions this node does not have are served
// from the store; forwarding to a session's owner on another node is the caller's step.

#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/session_history/history_snapshot.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/server_message/node/inspection.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::session_history {

using server_message::SessionHistory;
using server_message::SessionHistoryPage;
using client_message::GetSessionHistory;
using client_message::GetSessionHistoryPage;

inline constexpr std::size_t kHistoryMessageLines = 1000;
inline constexpr std::size_t kHistoryMessageBytes = 65'536;
inline constexpr std::uint32_t kHistoryPageRows = 2000;

struct HistoryPaging {
  std::uint64_t total_rows = 0, start_row = 0, generation = 0;
};
struct SnapshotSize {
  std::uint16_t cols = 0, rows = 0;
};

// The answer cut into messages of at most 1000 lines and 64 KiB of line text (a longer line
// makes a message of its own); `more` on all but the last, the modes only on the last. No
// lines: one message.
std::vector<SessionHistory> session_history_replies(const Uuid& session_id, const Uuid& request_id,
                                                    std::uint64_t last_seq, const std::vector<std::string>& lines,
                                                    std::optional<HistoryPaging> paging,
                                                    std::optional<std::string> terminal_modes,
                                                    std::optional<SnapshotSize> size);

boost::asio::awaitable<std::vector<ServerMessage>> get_session_history(const HistoryContext& ctx,
                                                                       GetSessionHistory request);
boost::asio::awaitable<std::vector<ServerMessage>> get_session_history_page(const HistoryContext& ctx,
                                                                            GetSessionHistoryPage request);

}  // namespace wendro::daemon::session_history
