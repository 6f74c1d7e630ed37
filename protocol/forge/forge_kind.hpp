#pragma once
// The forge an account belongs to.

#include <cstdint>

#include "protocol/rec/declared.hpp"

namespace wendro {

enum class ForgeKind : std::uint8_t { Github, AzureDevops, Gitlab };
REC_DECLARE(ForgeKind)

}  // namespace wendro
