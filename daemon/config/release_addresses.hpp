#pragma once
// Release addresses: the retired ones a configuration may still name, and the rollout bucket a
// node falls in.

#include <cstdint>
#include <string_view>

namespace wendro::config {

// True for the addresses of the retired unstable release channel and of the former hosts.
bool is_retired_manifest_url(std::string_view url);

// SHA-256 over `first` then `second`; the first 8 bytes big-endian, modulo 100.
std::uint32_t rollout_bucket(std::string_view first, std::string_view second);

}  // namespace wendro::config
