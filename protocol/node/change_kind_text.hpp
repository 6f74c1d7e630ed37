#pragma once
// A change kind read from the text a user or a tool typed.

#include <optional>
#include <string_view>

#include "protocol/node/change_history.hpp"

namespace wendro {

// The kind whose wire text this is exactly ("chat_workspace" for an agent workspace); none for
// any other text, a display name or a different letter case included.
std::optional<ChangeKind> parse_change_kind(std::string_view text);

}  // namespace wendro
