/*
 * Looks header fields up by a linear scan that ignores ASCII case, and builds responses that carry
 * over the request's keep-alive choice.
 */
#include "daemon/server/http/message.hpp"

#include <algorithm>

#include "util/text/ascii.hpp"

namespace wendro::daemon::server {

void Fields::set(std::string name, std::string value) {
  // All duplicates go before the new field is appended, so a replaced field moves to the end of
  // the list. The name is moved from only after this comparison.
  std::erase_if(fields_, [&](const Field& f) { return text::iequals_ascii(f.name, name); });
  add(std::move(name), std::move(value));
}

std::optional<std::string_view> Fields::get(std::string_view name) const {
  // The view returned points into the stored field, so it must not be used after the list changes.
  for (const auto& f : fields_)
    if (text::iequals_ascii(f.name, name)) return f.value;
  return std::nullopt;
}

std::vector<std::string_view> Fields::all(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& f : fields_)
    if (text::iequals_ascii(f.name, name)) out.push_back(f.value);
  return out;
}

Response Response::empty(const Request& request, unsigned status) {
  Response r;
  r.status = status;
  r.keep_alive = request.keep_alive;
  return r;
}

Response Response::text(const Request& request, unsigned status, std::string_view type, std::string body) {
  Response r = empty(request, status);
  r.fields.set("Content-Type", std::string(type));
  r.body = std::move(body);
  return r;
}

}  // namespace wendro::daemon::server
