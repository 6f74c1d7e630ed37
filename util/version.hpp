#pragma once
// The version every program of this build reports.
#include <string_view>

namespace wendro {
inline constexpr std::string_view kVersion = WENDRO_VERSION;
}
