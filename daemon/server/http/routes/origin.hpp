#pragma once
// Browser origins the client port accepts: the guard on sensitive routes and the origin test of
// the CORS layer. Origins are compared byte for byte as the browser sent them.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "daemon/server/http/message.hpp"
#include "util/error.hpp"

namespace wendro::daemon::server {

class AllowedOrigins {
 public:
  AllowedOrigins() = default;
  explicit AllowedOrigins(std::unordered_set<std::string> set) : set_(std::move(set)) {}
  bool contains(std::string_view origin) const { return set_.contains(std::string(origin)); }
  bool empty() const { return set_.empty(); }
  std::size_t size() const { return set_.size(); }

 private:
  std::unordered_set<std::string> set_;
};

// Normalises one configured entry to the form browsers send ("scheme://host[:port]", lower
// case, no trailing slash, no default port), or gives the reason it is no browser origin.
Result<std::string> normalize_origin(std::string_view entry);

// The built-in origins of the product's own front ends plus each usable configured entry;
// refused entries are skipped with a WARN.
std::shared_ptr<const AllowedOrigins> allowed_origins(std::span<const std::string> entries,
                                                      bool development = false);

// Visible ASCII or horizontal tab only.
bool usable_origin_value(std::string_view value);
bool is_allowed_origin(const AllowedOrigins& origins, std::string_view value);

// No Origin header passes; otherwise exactly one usable value that is in the set passes.
// Anything else is refused with 403.
std::optional<unsigned> check_request_origin(const AllowedOrigins& origins, const Fields& headers);

}  // namespace wendro::daemon::server
