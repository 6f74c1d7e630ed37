#include "client/install/pairing_summary.hpp"

#include <fmt/format.h>

#include "client/commands/access/pairing_commands.hpp"
#include "util/pairing/pairing_secret.hpp"
#include "util/text/unicode.hpp"

namespace wendro::client::install {

std::string pair_link_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string pairing_link(std::string_view identity, std::string_view name, std::string_view address,
                         const std::optional<std::string>& code) {
  std::string link = fmt::format("wendro://pair?v=1&id={}&name={}&addr={}", pair_link_encode(identity),
                                 pair_link_encode(name), pair_link_encode(address));
  if (code) link += "&code=" + pair_link_encode(*code);
  return link;
}

std::string pairing_address(std::string_view bind, std::uint16_t port, std::string_view host_name) {
  std::string_view host = text::trim_unicode_space(bind);
  std::string h;
  if (host.empty() || host == "::" || host == "[::]" || host == "0.0.0.0") h = host_name.empty() ? "my-node" : host_name;
  else if (host.find(':') != std::string_view::npos && !host.starts_with('[')) h = fmt::format("[{}]", host);
  else h = host;
  return fmt::format("{}:{}", h, port);
}

std::string local_connect_host(std::string_view bind) {
  std::string_view host = text::trim_unicode_space(bind);
  if (host.empty() || host == "0.0.0.0") return "127.0.0.1";
  if (host == "::" || host == "[::]") return "::1";
  while (host.starts_with('[') || host.starts_with(']')) host.remove_prefix(1);
  while (host.ends_with('[') || host.ends_with(']')) host.remove_suffix(1);
  return std::string(host);
}

void print_pairing_summary(const Console& console, const InstallPairing& p, const std::optional<std::string>& identity,
                           std::string_view name, std::string_view bind, std::uint16_t port, std::string_view host_name) {
  const std::string address = pairing_address(bind, port, host_name);
  std::string out;
  if (!p.code) {
    out += "Pairing: custom password set (reusable, no expiry).\n";
    if (identity) out += fmt::format("Pairing link: {}\n", pairing_link(*identity, name, address, std::nullopt));
    out += "Whoever knows the password gets full control of this node and the cluster.\n";
  } else {
    auto normal = pairing::normalize_pairing_code(*p.code);
    out += fmt::format("Pairing code: {}\n", *p.code);
    if (identity)
      out += fmt::format("Pairing link: {}\n",
                         pairing_link(*identity, name, address, normal ? std::optional<std::string>(*normal) : std::nullopt));
    if (p.expires_at) out += fmt::format("\tExpires: {} (single use)\n", format_local_time_ms(*p.expires_at));
    out += "Whoever uses this code gets full control of this node and the cluster.\n";
  }
  if (!identity)
    out += "No pairing link: the daemon did not report its identity yet. `wendro pairing generate` on this node "
           "prints a new code with a link.\n";
  console.print(out);
}

}  // namespace wendro::client::install
