/*
 * Converts bytes to Base64 text and back, in the standard padded form and the URL form without
 * padding. One encoder and one decoder serve both, driven by an Alphabet that holds the symbols,
 * the padding rule and a reverse table. Decoding is strict and returns an error instead of
 * skipping what it can't read.
 */
#include "util/base64.hpp"

#include <array>

namespace wendro::base64 {
namespace {

// Both markers are negative, so they can't be mistaken for a symbol value from 0 to 63.
constexpr std::int8_t kPad = -2;
constexpr std::int8_t kBad = -1;

struct Alphabet {
  const char* symbols;  // 64 characters
  bool padded;
  std::array<std::int8_t, 256> decode;
};

constexpr Alphabet make_alphabet(const char* symbols, bool padded) {
  Alphabet a{symbols, padded, {}};
  for (auto& v : a.decode) v = kBad;
  for (int i = 0; i < 64; ++i) a.decode[static_cast<unsigned char>(symbols[i])] = static_cast<std::int8_t>(i);
  // In an unpadded alphabet '=' stays a bad symbol, so decode_url refuses padded text.
  if (padded) a.decode['='] = kPad;
  return a;
}

constexpr Alphabet kStandard =
    make_alphabet("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
constexpr Alphabet kUrl = make_alphabet("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);

std::string encode_with(const Alphabet& a, const std::uint8_t* data, std::size_t size) {
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  const char* s = a.symbols;
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    // Three bytes make 24 bits, read as four 6-bit indexes: "Man" is 0x4D616E, giving 19, 22, 5,
    // 46, or "TWFu".
    const std::uint32_t n = std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8 | data[i + 2];
    out += s[n >> 18];
    out += s[(n >> 12) & 63];
    out += s[(n >> 6) & 63];
    out += s[n & 63];
  }
  // A single left-over byte needs two symbols, the second filled up with zero bits: "M" becomes
  // "TQ==".
  if (size - i == 1) {
    const std::uint32_t n = std::uint32_t{data[i]} << 16;
    out += s[n >> 18];
    out += s[(n >> 12) & 63];
    if (a.padded) out += "==";
  } else if (size - i == 2) {
    const std::uint32_t n = std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8;
    out += s[n >> 18];
    out += s[(n >> 12) & 63];
    out += s[(n >> 6) & 63];
    if (a.padded) out += '=';
  }
  return out;
}

Result<std::vector<std::uint8_t>> decode_with(const Alphabet& a, std::string_view text) {
  // Checks run in a fixed order so that a text with several faults always gets the same
  // message: foreign or misplaced characters, then the symbol count, then the padding,
  // then stray bits in the last symbol.
  std::size_t symbols = 0;
  std::size_t first_pad = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::int8_t v = a.decode[byte];
    if (v == kBad) return failf("Invalid symbol {}, offset {}.", byte, i);
    if (v == kPad) {
      // "=" may only fill the third or fourth place of the last group.
      if (i % 4 < 2) return failf("Invalid symbol {}, offset {}.", byte, i);
      if (first_pad == text.size()) first_pad = i;
    } else {
      // Nothing but '=' may follow the first '='. The symbols thus fill the front of the text
      // without gaps, and the loop below relies on that when it reads the first `symbols`
      // characters.
      if (first_pad != text.size()) return failf("Invalid symbol {}, offset {}.", '=' + 0, first_pad);
      ++symbols;
    }
  }
  // One left-over symbol carries six bits, too few for a byte.
  if (symbols % 4 == 1) return failf("Invalid input length: {}", symbols);
  if (a.padded && text.size() % 4 != 0) return fail("Invalid padding");

  std::vector<std::uint8_t> out;
  out.reserve(symbols / 4 * 3 + 2);
  std::uint32_t acc = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    acc = acc << 6 | static_cast<std::uint32_t>(a.decode[static_cast<unsigned char>(text[i])]);
    if (i % 4 == 3) {
      out.push_back(static_cast<std::uint8_t>(acc >> 16));
      out.push_back(static_cast<std::uint8_t>(acc >> 8));
      out.push_back(static_cast<std::uint8_t>(acc));
      // Cleared so that after the loop acc holds only the bits of an incomplete last group.
      acc = 0;
    }
  }
  const std::size_t tail = symbols % 4;
  if (tail != 0) {
    // Two symbols carry one byte and four spare bits; three carry two bytes and two.
    const std::uint32_t spare_mask = tail == 2 ? 0x0F : 0x03;
    const std::size_t last = symbols - 1;
    // Refusing set spare bits leaves just one accepted text for each byte sequence: "TQ=="
    // decodes, "TR==" does not.
    if (acc & spare_mask)
      return failf("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[last]), last);
    if (tail == 2) {
      // For "TQ" acc is 19 * 64 + 16 = 0x4D0, and dropping the four spare bits leaves 0x4D, "M".
      out.push_back(static_cast<std::uint8_t>(acc >> 4));
    } else {
      out.push_back(static_cast<std::uint8_t>(acc >> 10));
      out.push_back(static_cast<std::uint8_t>(acc >> 2));
    }
  }
  return out;
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) { return encode_with(kStandard, bytes.data(), bytes.size()); }

std::string encode(std::string_view bytes) {
  return encode_with(kStandard, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

Result<std::vector<std::uint8_t>> decode(std::string_view text) { return decode_with(kStandard, text); }

std::string encode_url(std::span<const std::uint8_t> bytes) { return encode_with(kUrl, bytes.data(), bytes.size()); }

Result<std::vector<std::uint8_t>> decode_url(std::string_view text) { return decode_with(kUrl, text); }

}  // namespace wendro::base64
