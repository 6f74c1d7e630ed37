#pragma once
// Bytes from the operating system's random generator.

#include <array>
#include <cstdint>
#include <span>

#include "util/error.hpp"

namespace wendro::crypto {

inline constexpr std::string_view kRandomFailure = "system random number generator failed";

// Fills `out`; fails with "system random number generator failed".
Result<void> fill_random(std::span<std::uint8_t> out);

template <std::size_t N>
Result<std::array<std::uint8_t, N>> random_array() {
  std::array<std::uint8_t, N> a{};
  if (auto r = fill_random(a); !r) return std::unexpected(r.error());
  return a;
}

}  // namespace wendro::crypto
