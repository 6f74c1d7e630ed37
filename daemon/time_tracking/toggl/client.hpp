#pragma once
// The Toggl Track exchange of an import: the two addresses, the Basic authorization made of
// the user's API token, and one GET whose failures name what the user can do about them. The
// token travels only in the header; no text made here holds it.

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "util/error.hpp"
#include "util/http/async_http_client.hpp"
#include "util/timestamp.hpp"

namespace wendro::daemon::time_tracking::toggl {

inline constexpr std::chrono::seconds kTogglTimeout{30};

// The token travels in clear over plain HTTP: only an https address, or http to this machine
// (a stand-in), is used. "the Toggl address must use https: {}".
Result<void> check_api_base(std::string_view base);
// "Basic " and the Base64 of "<token>:api_token".
std::string authorization(std::string_view api_token);
// RFC 3339 with the "+00:00" offset, percent-encoded (unreserved bytes stay).
std::string query_time(Timestamp t);
// `base` + "/me/time_entries?start_date=...&end_date=...", and `base` + "/me/projects".
std::string entries_url(std::string_view base, Timestamp from, Timestamp to);
std::string projects_url(std::string_view base);

// The body of a 2xx answer; "Toggl did not answer: {}", "Toggl refused the API token (Profile >
// API token in Toggl)", "Toggl's request quota is used up; try again in {} s" (or "in a few
// minutes"), "Toggl answered HTTP {}", "failed to read Toggl's answer: {}".
boost::asio::awaitable<Result<std::string>> toggl_get(http::AsyncHttpClient& client, std::string url,
                                                      std::string authorization);

}  // namespace wendro::daemon::time_tracking::toggl
