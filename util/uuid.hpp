#pragma once
// 128-bit identifiers: random (v4) generation from the OS random source, the accepted text
// forms, and the lower-case hyphenated writing form.

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace wendro {

class Uuid {
 public:
  constexpr Uuid() = default;  // nil
  constexpr explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  // A random version-4 identifier.
  static Uuid v4();
  // Reads 32 hex digits, the hyphenated 8-4-4-4-12 form, that form in braces, or
  // "urn:uuid:" + that form (hex digits of either case). The error text is the reason alone
  // ("invalid group count: expected 5, found 3"); readers prefix "UUID parsing failed: ".
  static Result<Uuid> parse(std::string_view text);
  // From exactly 16 bytes ("invalid length: expected 16 bytes, found N").
  static Result<Uuid> from_bytes(std::string_view bytes);

  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  bool is_nil() const;
  std::string to_string() const;  // lower case, hyphenated
  void append_to(std::string& out) const;
  // The same text written at `out`, which has room for kTextSize bytes; returns its end.
  static constexpr std::size_t kTextSize = 36;
  char* format(char* out) const;

  auto operator<=>(const Uuid&) const = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace wendro

template <>
struct std::hash<wendro::Uuid> {
  std::size_t operator()(const wendro::Uuid& u) const noexcept;
};
