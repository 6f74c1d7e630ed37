/*
 * Classifies release addresses by host and path, and maps a pair of strings to a stable rollout
 * bucket.
 */
#include "daemon/config/release_addresses.hpp"

#include <string>

#include "util/crypto/hash.hpp"
#include "util/text/ascii.hpp"

namespace wendro::config {

namespace {

// Release addresses of the product, and the two download hosts of the former product whose
// unstable channel is gone.
constexpr std::string_view kProductDomain = "wendro.dev";
constexpr std::string_view kRetiredHosts[] = {"dl.zaph.dev", "releases.zaph.dev"};

}  // namespace

bool is_retired_manifest_url(std::string_view url) {
  std::string text = text::ascii_lower(text::trim_space(url));
  // `rest` and `host` are views into `text`, which must stay alive and unchanged while they are
  // used.
  std::string_view rest = text;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  host = host.substr(0, host.find(':'));
  for (auto retired : kRetiredHosts)
    if (host == retired) return true;
  // Accepts the domain itself or a subdomain of it. The dot check rejects a longer name that
  // merely ends in the same letters.
  bool product_host = host == kProductDomain ||
                      (host.size() > kProductDomain.size() && host.ends_with(kProductDomain) &&
                       host[host.size() - kProductDomain.size() - 1] == '.');
  if (!product_host) return false;
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  return rest.ends_with("/manifest-unstable.json");
}

std::uint32_t rollout_bucket(std::string_view first, std::string_view second) {
  crypto::Sha256 h;
  h.update(crypto::as_bytes(first));
  h.update(crypto::as_bytes(second));
  auto digest = h.finish();
  std::uint64_t n = 0;
  // Puts the first digest byte highest: bytes 0 0 0 0 0 0 1 45 give 256 + 45 = 301, which falls in
  // bucket 1. Changing the byte order or the modulus would move nodes to other buckets.
  for (int i = 0; i < 8; ++i) n = (n << 8) | digest[static_cast<std::size_t>(i)];
  return static_cast<std::uint32_t>(n % 100);
}

}  // namespace wendro::config
