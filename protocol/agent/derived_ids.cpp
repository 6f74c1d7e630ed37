/*
 * Derives identifiers and digests from content alone, so nodes reach equal results without talking
 * to each other. The two id functions join their inputs with newlines and hash the text under a
 * namespace of their own; the record digest swaps the transcript for its count and id sum before
 * hashing. Changing any constant, separator or field order here changes the results, and nodes
 * running different code would then disagree.
 */
#include "protocol/agent/derived_ids.hpp"

#include <array>
#include <limits>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/pfr/core.hpp>
#include <fmt/format.h>

#include "protocol/rec/enum_name.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro {

namespace {

__extension__ typedef unsigned __int128 u128;

constexpr u128 make_u128(std::uint64_t high, std::uint64_t low) { return (static_cast<u128>(high) << 64) | low; }

// 128-bit FNV-1a over the namespace bytes and then the name, shaped into a UUID of `version`.
Uuid derived_uuid(const std::array<std::uint8_t, 16>& space, std::string_view name, std::uint8_t version) {
  constexpr u128 kBasis = make_u128(0x6c62272e07bb0142, 0x62b821756295c58d);
  // 2^88 + 0x13B; products wrap modulo 2^128, as FNV needs.
  constexpr u128 kPrime = (static_cast<u128>(1) << 88) + 0x13B;
  u128 h = kBasis;
  auto feed = [&](std::uint8_t byte) {
    h ^= byte;
    h *= kPrime;
  };
  // The namespace goes in first, so equal texts under different namespaces give different ids.
  for (std::uint8_t b : space) feed(b);
  for (char c : name) feed(static_cast<std::uint8_t>(c));
  std::array<std::uint8_t, 16> bytes{};
  // Big-endian: the lowest byte of the hash lands in bytes[15], whatever the machine's byte order.
  for (int i = 15; i >= 0; --i, h >>= 8) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(h);
  // Version 8 turns a byte 0x3C into 0x8C; the next line sets the top two bits to the RFC variant
  // 10, leaving 122 bits of hash.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | (version << 4));
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return Uuid(bytes);
}

std::string scope_text(const AgentDocScope& scope) {
  if (const auto* p = std::get_if<AgentDocScope::Project>(&scope.v)) return "project:" + p->project_id.to_string();
  return "user";
}

// Every member of the record but the two lists the digest leaves out.
template <std::size_t... I>
void copy_digest_view(AgentRecord& to, const AgentRecord& from, std::index_sequence<I...>) {
  auto dst = boost::pfr::structure_tie(to);
  auto copy = [](auto& d, const auto& s) {
    using T = std::decay_t<decltype(s)>;
    // Lists are skipped by type, not by name, so they stay empty in the copy. A member of any
    // other type added to the record is copied and thus enters the digest.
    if constexpr (!std::is_same_v<T, std::vector<AgentTranscriptEntry>> &&
                  !std::is_same_v<T, std::vector<AgentWorkspaceEntry>>)
      d = s;
  };
  (copy(std::get<I>(dst), boost::pfr::get<I>(from)), ...);
}

}  // namespace

Uuid agent_asset_key(const AgentDocScope& scope, AgentAssetKind kind, std::string_view name) {
  static constexpr std::array<std::uint8_t, 16> kSpace{0xa5, 0x5e, 0x7d, 0x0c, 0x4a, 0x9e, 0x4d, 0x0c,
                                                       0xa9, 0xe4, 0xd0, 0xca, 0x9e, 0x4d, 0x0c, 0xa9};
  // For the user scope and an asset named "x" the text is "user", the kind's name and "x" on three
  // lines.
  std::string text = scope_text(scope);
  text += '\n';
  text += rec::enum_name(kind);
  text += '\n';
  text += name;
  return derived_uuid(kSpace, text, 8);
}

Uuid memory_entry_id(std::string_view first_key, std::string_view second_key) {
  static constexpr std::array<std::uint8_t, 16> kSpace{0x9b, 0x1f, 0x4c, 0x2e, 0x6a, 0x7d, 0x4e, 0x0b,
                                                       0x8c, 0x3a, 0x51, 0xd2, 0x7f, 0x60, 0xe9, 0x14};
  std::string text = "memory\n";
  text += first_key;
  text += '\n';
  text += second_key;
  return derived_uuid(kSpace, text, 4);
}

AgentContentDigest agent_content_digest(const std::vector<AgentTranscriptEntry>& transcript) {
  u128 sum = 0;
  for (const AgentTranscriptEntry& e : transcript) {
    u128 id = 0;
    for (std::uint8_t b : e.id.bytes()) id = (id << 8) | b;
    // Addition makes the sum independent of entry order: ids 1 and 2 give 3 either way. An empty
    // transcript gives 32 zeros.
    sum += id;  // wraps modulo 2^128
  }
  constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
  return AgentContentDigest{
      .entries = static_cast<std::uint32_t>(transcript.size() >= kMax ? kMax : transcript.size()),
      .id_sum = fmt::format("{:016x}{:016x}", static_cast<std::uint64_t>(sum >> 64), static_cast<std::uint64_t>(sum)),
  };
}

std::uint64_t agent_record_digest(const AgentRecord& record) {
  // The view holds no transcript or workspace list, so its text is small: it is written
  // whole and then hashed.
  AgentRecord view;
  copy_digest_view(view, record, std::make_index_sequence<boost::pfr::tuple_size_v<AgentRecord>>());
  // Must follow the copy, which would otherwise overwrite it with the record's own `elided`.
  view.elided = agent_content_digest(record.transcript);
  std::uint64_t h = 0xcbf29ce484222325;
  for (char c : rec::to_json(view)) {
    // The cast stops a signed char from spreading its sign into the upper bits for non-ASCII text.
    h ^= static_cast<std::uint8_t>(c);
    h *= 0x100000001b3;
  }
  return h;
}

}  // namespace wendro
