/*
 * Finds a change kind by the wire names that change_history.cpp declares.
 */
#include "protocol/node/change_kind_text.hpp"

#include "protocol/rec/enum_name.hpp"

namespace wendro {

std::optional<ChangeKind> parse_change_kind(std::string_view text) { return rec::enum_from_name<ChangeKind>(text); }

}  // namespace wendro
