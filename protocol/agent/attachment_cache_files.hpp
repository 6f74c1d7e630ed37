#pragma once
// The two files a node keeps per attachment of another node: the owning node's last listing of
// a folder (`tree.json`) and the outcome of the last attempt to reach the owning node
// (`state.json`). Keys are written in the order of the fields.

#include <optional>
#include <string>
#include <vector>

#include "protocol/fs/fs_entry.hpp"
#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"

namespace wendro {

struct AttachmentTreeCache {
  Timestamp cached_at;  // when this node received the listing
  bool truncated = false;
  std::vector<FsTreeFile> files;  // in the order the owning node sent them
};
REC_DECLARE(AttachmentTreeCache)

struct AttachmentStateCache {
  std::optional<Timestamp> last_ok_at;
  std::optional<std::string> last_error;  // none after a success
};
REC_DECLARE(AttachmentStateCache)

}  // namespace wendro
