/*
 * Downloads and unpacks voice assets on a single background thread. queue_voice_install checks the
 * requested ids, adds them to the shared queue and starts the thread if none runs;
 * run_voice_installer takes them one by one through install_voice_asset, which fetches each file
 * with download_asset_file and then unpacks. The queue, progress, last error and running flag in
 * service.install are touched here only under install_mutex, which is not held during a download.
 * The first failure ends the run and empties the queue.
 */
#include "daemon/voice/installer.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>

#include <fmt/format.h>

#include "util/log/log.hpp"
#include "util/platform/files/private_files.hpp"
#include "voice/install/unpack.hpp"

namespace wendro::daemon::voice {
namespace fs = std::filesystem;
using wendro::voice::AssetFile;
using wendro::voice::VoiceAsset;
using wendro::voice::file_name_from_url;
using log::kv;
using log::Log;

namespace {

constexpr auto kProgressEvery = std::chrono::milliseconds(250);

// Replaces only the last extension: model.tar.gz gives model.tar.partial.
fs::path partial_path(const fs::path& target) {
  fs::path partial = target;
  return partial.replace_extension("partial");
}

// Streams the body to the partial file, refusing anything past the catalogue's size.
class DownloadSink final : public http::ResponseSink {
 public:
  DownloadSink(std::string name, std::uint64_t size, fs::path partial, const std::function<void(std::uint64_t)>& progress)
      : name_(std::move(name)), size_(size), partial_(std::move(partial)), progress_(progress) {}

  Result<void> on_response(int status, std::optional<std::uint64_t>) override {
    // A refused status fails before the file is opened, and opening truncates, so a leftover
    // partial file is started afresh, not resumed.
    if (status < 200 || status > 299) return failf("download of {} answered {}", name_, http::status_text(status));
    out_.open(partial_, std::ios::binary | std::ios::trunc);
    if (!out_) return failf("create {}", partial_.string());
    last_ = std::chrono::steady_clock::now();
    return {};
  }
  Result<void> on_body(std::string_view chunk) override {
    // Compared with the room left, which cannot wrap because received_ never exceeds size_: with
    // 900 of 1,000 bytes in, a chunk of 100 passes and one of 101 is refused before it is written.
    if (chunk.size() > size_ - received_) return failf("{} is larger than expected", name_);
    out_.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (!out_) return failf("write {}", partial_.string());
    received_ += chunk.size();
    if (auto now = std::chrono::steady_clock::now(); now - last_ >= kProgressEvery) {
      last_ = now;
      if (progress_) progress_(received_);
    }
    return {};
  }
  // To be called once the transfer has succeeded. Buffered bytes may leave the stream only at the
  // flush, so a write error can first show here. The progress call reports the final count, which
  // the 250 ms interval may have skipped.
  Result<void> finish() {
    out_.flush();
    const bool written = static_cast<bool>(out_);
    out_.close();
    if (progress_) progress_(received_);
    if (!written) return failf("write {}", partial_.string());
    if (received_ != size_) return failf("{} ended early ({} of {} bytes)", name_, received_, size_);
    return {};
  }

 private:
  std::string name_;
  std::uint64_t size_;
  fs::path partial_;
  // Held by reference: the function passed in must outlive the sink.
  const std::function<void(std::uint64_t)>& progress_;
  std::ofstream out_;
  std::uint64_t received_ = 0;
  std::chrono::steady_clock::time_point last_;
};

void set_progress(VoiceService& service, const std::function<void(VoiceInstallProgress&)>& change) {
  std::lock_guard lock(service.install_mutex);
  if (service.install.progress) change(*service.install.progress);
}

void run_voice_installer(VoiceService& service) {
  for (;;) {
    const VoiceAsset* asset = nullptr;
    {
      std::lock_guard lock(service.install_mutex);
      auto& st = service.install;
      // The queue test and the clearing of installer_running share one lock, so an id queued at
      // the same moment is either seen here or finds no installer running and starts a new one.
      // Otherwise it could sit in the queue with no thread to take it.
      if (st.queue.empty() || service.closing) {
        st.queue.clear();
        st.progress.reset();
        st.installer_running = false;
        return;
      }
      asset = wendro::voice::find_voice_asset(service.catalogue(), st.queue.front());
      st.queue.pop_front();
      st.progress = VoiceInstallProgress{.asset_id = asset->id, .done_bytes = 0,
                                         .total_bytes = wendro::voice::asset_download_bytes(*asset), .unpacking = false,
                                         .queued = {st.queue.begin(), st.queue.end()}};
    }
    auto installed = install_voice_asset(service, *asset);
    if (installed) {
      Log("wendro_daemon::voice").info("voice asset installed", {kv("asset", asset->id)});
      if (service.stop_worker) service.stop_worker();
      continue;
    }
    Log("wendro_daemon::voice").warn("voice asset install failed",
                                     {kv("asset", asset->id), kv("error", installed.error().to_string())});
    // With a, b and c queued, a failure of b leaves a installed and drops c. last_error stays
    // until queue_voice_install next accepts a request.
    std::lock_guard lock(service.install_mutex);
    service.install.last_error = asset->label + ": " + installed.error().to_string();
    service.install.queue.clear();
    service.install.progress.reset();
    service.install.installer_running = false;
    return;
  }
}

// Downloaded native code is pinned by digest, but it still only travels over https; at most
// four redirects in a row are followed.
Result<void> voice_download_redirect_policy(std::string_view target, std::size_t visited) {
  if (!target.starts_with("https://")) return failf("redirect to {} not followed: only https is", target);
  if (visited > 4) return fail("too many redirects");
  return {};
}

}  // namespace

http::HttpClientConfig installer_http_config() {
  auto config = http::build_http_client();
  config.connect_timeout = std::chrono::seconds(20);
  config.redirects = voice_download_redirect_policy;
  return config;
}

// The target name is given only by the rename after a full-length transfer; a failed transfer has
// its partial file removed. The check made here is the byte count, not the digest.
Result<fs::path> download_asset_file(const http::HttpClient& client, const AssetFile& file, const fs::path& downloads,
                                     const std::function<void(std::uint64_t)>& progress, std::function<bool()> cancelled) {
  const std::string name = file_name_from_url(file.url);
  const fs::path target = downloads / name;
  const fs::path partial = partial_path(target);
  DownloadSink sink(name, file.size, partial, progress);
  http::Request request{.url = file.url};
  request.cancelled = std::move(cancelled);
  auto sent = client.get(request, sink);
  Result<void> done = sent ? sink.finish() : Result<void>(std::unexpected(sent.error().error));
  std::error_code ec;
  if (!done) {
    fs::remove(partial, ec);
    return std::unexpected(std::move(done.error()));
  }
  fs::rename(partial, target, ec);
  if (ec) return std::unexpected(Error(ec.message()).context(fmt::format("rename {}", partial.string())));
  return target;
}

Result<void> install_voice_asset(VoiceService& service, const VoiceAsset& asset) {
  if (auto reason = wendro::voice::unpinned_reason(asset)) return fail(*reason);
  if (auto made = platform::ensure_private_dir(service.dir()); !made)
    return std::unexpected(std::move(made.error()).context(fmt::format("create {}", service.dir().string())));
  const fs::path downloads = wendro::voice::downloads_dir(service.dir());
  std::error_code ec;
  fs::create_directories(downloads, ec);
  if (ec) return std::unexpected(Error(ec.message()).context(fmt::format("create {}", downloads.string())));

  const http::HttpClient client(service.download_client);
  std::vector<fs::path> fetched;
  // Sum of the finished files, so that done_bytes runs across the whole asset: after a 300-byte
  // file, 350 bytes of the next one show as 650.
  std::uint64_t completed = 0;
  for (const auto& file : asset.files) {
    auto got = download_asset_file(
        client, file, downloads,
        [&](std::uint64_t received) {
          set_progress(service, [&](VoiceInstallProgress& p) { p.done_bytes = completed + received; });
        },
        [&service] { return service.closing.load(); });
    if (!got) return std::unexpected(std::move(got.error()));
    completed += file.size;
    fetched.push_back(std::move(*got));
  }
  set_progress(service, [](VoiceInstallProgress& p) { p.unpacking = true; });
  auto unpacked = wendro::voice::unpack_voice_asset(service.dir(), asset, fetched);
  // The downloaded files go whether or not unpacking worked; a failed removal is ignored and the
  // unpack result is what the caller gets.
  for (const auto& path : fetched) fs::remove(path, ec);
  return unpacked;
}

// Checks all ids before taking the lock, so one unknown or unpinned id rejects the request with
// nothing queued. Ids already installed, waiting or under way are skipped.
Result<void> queue_voice_install(VoiceService& service, const std::vector<std::string>& ids) {
  const auto catalogue = service.catalogue();
  std::vector<const VoiceAsset*> work;
  for (const auto& id : ids) {
    const auto* asset = wendro::voice::find_voice_asset(catalogue, id);
    if (!asset) return failf("unknown voice asset {}", id);
    // Nothing is fetched that cannot be checked against a pinned size and digest.
    if (auto reason = wendro::voice::unpinned_reason(*asset)) return fail(*reason);
    if (wendro::voice::voice_asset_installed(service.dir(), *asset)) continue;
    if (std::find(work.begin(), work.end(), asset) == work.end()) work.push_back(asset);
  }
  const auto* runtime = wendro::voice::find_voice_asset(catalogue, "runtime");
  // Anything to install brings the runtime along in front if it is missing: a request for x alone
  // becomes runtime, x. If the caller listed the runtime, it keeps its place in the list.
  if (!work.empty() && runtime && std::find(work.begin(), work.end(), runtime) == work.end() &&
      !wendro::voice::voice_asset_installed(service.dir(), *runtime)) {
    if (auto reason = wendro::voice::unpinned_reason(*runtime)) return fail(*reason);
    work.insert(work.begin(), runtime);
  }
  std::lock_guard lock(service.install_mutex);
  auto& st = service.install;
  st.last_error.reset();
  for (const auto* asset : work) {
    const bool waiting = std::find(st.queue.begin(), st.queue.end(), asset->id) != st.queue.end();
    const bool under_way = st.progress && st.progress->asset_id == asset->id;
    if (!waiting && !under_way) st.queue.push_back(asset->id);
  }
  if (st.installer_running) {
    // progress->queued is a copy of the queue, so it has to be refreshed for the ids just added.
    if (st.progress) st.progress->queued.assign(st.queue.begin(), st.queue.end());
    return {};
  }
  if (st.queue.empty()) return {};
  st.installer_running = true;
  // Assigning to a joinable std::thread ends the process, hence the join. It cannot deadlock on
  // the lock held here: the old thread cleared installer_running under this same lock just before
  // returning and does not take it again.
  if (service.installer.joinable()) service.installer.join();  // the last run has ended
  // The thread works on a reference, so the service must outlive it.
  service.installer = std::thread([&service] { run_voice_installer(service); });
  return {};
}

}  // namespace wendro::daemon::voice
