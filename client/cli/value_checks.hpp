#pragma once
// The value checks of the command table: UUIDs in their four text forms, unsigned integers
// within their type's range and release versions. Each returns the form the command bodies read.

#include <cstdint>

#include "client/cli/table.hpp"

namespace wendro::client::cli {

// 32 hex digits, 8-4-4-4-12, that form in braces or behind "urn:uuid:"; gives the lower-case
// hyphenated form.
ValueCheck uuid_value();
// Decimal digits, optionally behind one "+", at most `max`; gives the digits without the "+".
ValueCheck unsigned_value(std::uint64_t max);

// X.Y.Z without leading zeros, after dropping one leading lower-case "v"; gives X.Y.Z.
ValueCheck release_version_value();

// An RFC 3339 date and time with its offset; gives the same instant in UTC ("...Z").
ValueCheck rfc3339_value();

// A pairing lifetime: "never" (any case), or a positive number with m, h or d; gives "never"
// or the seconds in decimal.
ValueCheck expiry_value();

inline ValueCheck u16_value() { return unsigned_value(UINT16_MAX); }
inline ValueCheck u32_value() { return unsigned_value(UINT32_MAX); }
inline ValueCheck u64_value() { return unsigned_value(UINT64_MAX); }

}  // namespace wendro::client::cli
