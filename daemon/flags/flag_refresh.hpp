#pragma once
// The periodic fetch of the signed flags document from the release service: ETag-aware, a
// 20-second time-out, refusals and failures keep the last good set.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "daemon/flags/features.hpp"
#include "daemon/config/fwd.hpp"
#include "daemon/flags/signed_flags.hpp"

namespace wendro::config {

inline constexpr std::chrono::seconds kFlagRefreshFirstDelay{10};
inline constexpr std::chrono::seconds kFlagFetchTimeout{20};
inline constexpr std::uint64_t kMinFlagIntervalSecs = 60;

struct FlagResponse {
  int status = 0;
  std::optional<std::string> etag;
  std::string body;
};

// One GET of the flags address with an optional If-None-Match; the bearer token goes only to
// the manifest's origin.
using FlagFetcher = std::function<Result<FlagResponse>(const std::string& url, const std::optional<std::string>& etag,
                                                       const UpdateSection& settings)>;
FlagFetcher release_service_fetcher();

struct FlagRefreshState {
  std::filesystem::path cache_path;
  std::optional<std::string> url;
  std::optional<std::string> etag;
  bool remote_held = false;
};

// One pass; returns how long to sleep before the next.
std::chrono::seconds flag_refresh_pass(FlagRefreshState& state, FeatureService& service, const SharedConfig& config,
                                       const FlagFetcher& fetch, const FlagsVerifier& verify);

// Starts the refresh task on `ex`; passes run on `blocking`.
void start_flag_refresh(const boost::asio::any_io_executor& ex, const boost::asio::any_io_executor& blocking,
                        std::shared_ptr<FeatureService> service, std::shared_ptr<SharedConfig> config,
                        const std::filesystem::path& data_dir);

}  // namespace wendro::config
