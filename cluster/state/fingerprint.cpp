/*
 * Turns record keys and versions into one number per class, so that two nodes can compare classes
 * without sending records. Each record is hashed by itself and the hashes are added with
 * wraparound. Equal numbers make equal contents very likely but do not prove them.
 */
#include "cluster/state/fingerprint.hpp"

namespace wendro::cluster {

namespace {

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

std::uint64_t fnv1a(std::uint64_t h, std::string_view bytes) {
  // Without the unsigned cast, a byte from 0x80 up could be sign-extended and change the upper
  // bits too.
  for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * kFnvPrime;
  return h;
}

}  // namespace

std::uint64_t record_fingerprint(std::string_view key, std::int64_t version) {
  char le[8];
  auto v = static_cast<std::uint64_t>(version);
  for (char& b : le) {
    // Written byte by byte so that nodes of either byte order agree: version 258 gives 2, 1, then
    // six zeros.
    b = static_cast<char>(v & 0xFF);
    v >>= 8;
  }
  return fnv1a(fnv1a(kFnvOffset, key), {le, sizeof le});
}

std::uint64_t class_fingerprint(const std::map<std::string, std::int64_t>& versions) {
  std::uint64_t sum = 0;
  for (const auto& [key, version] : versions) sum += record_fingerprint(key, version);
  return sum;
}

StateSummary summary_of(const StateDigest& versions) {
  StateSummary out;
  for (std::size_t c = 0; c < kRecordClassCount; ++c) {
    const auto cls = static_cast<RecordClass>(c);
    auto it = versions.classes.find(cls);
    out.classes.emplace_hint(out.classes.end(), cls, it == versions.classes.end() ? 0 : class_fingerprint(it->second));
  }
  return out;
}

}  // namespace wendro::cluster
