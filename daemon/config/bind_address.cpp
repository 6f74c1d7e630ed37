#include "daemon/config/bind_address.hpp"

#include <string>

#include <fmt/format.h>

#include "util/text/ascii.hpp"

namespace wendro::config {

Result<boost::asio::ip::address> parse_bind_address(std::string_view text) {
  std::string_view t = text::trim_space(text);
  if (text::ascii_lower(t) == "localhost") return boost::asio::ip::make_address_v4("127.0.0.1");
  if (t.size() > 1 && t.front() == '[' && t.back() == ']') t = t.substr(1, t.size() - 2);
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(std::string(t), ec);
  if (ec)
    return std::unexpected(Error("invalid IP address syntax")
                               .context(fmt::format("invalid bind {:?}: use an IP address or localhost", text)));
  return a;
}

}  // namespace wendro::config
