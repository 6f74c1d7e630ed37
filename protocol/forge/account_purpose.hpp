#pragma once
// What a forge account serves: browsing by users, the factory, or both.

#include <cstdint>

#include "protocol/rec/declared.hpp"

namespace wendro {

enum class ForgeAccountPurpose : std::uint8_t { Browse, Factory, Both };
REC_DECLARE(ForgeAccountPurpose)

}  // namespace wendro
