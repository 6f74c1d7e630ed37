#include "tests/daemon/startup/daemon_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace wendro::daemon::process_test {

namespace asio = boost::asio;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

unsigned short free_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

std::optional<Reply> request(unsigned short port, http::verb method, const std::string& target,
                             std::optional<std::string> origin) {
  try {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    http::request<http::string_body> req{method, target, 11};
    req.set(http::field::host, "127.0.0.1");
    if (origin) req.set(http::field::origin, *origin);
    req.prepare_payload();
    http::write(s, req);
    boost::beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(s, buf, res);
    return Reply{res.result_int(), res.body(), std::string(res[http::field::allow])};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void DaemonProcess::SetUp() {
  ASSERT_TRUE(fs::exists(kDaemon)) << kDaemon;
  fs::create_directories(root_ / "config");
  port_ = free_port();
  config_ = root_ / "config" / "config.toml";
  std::ofstream(config_) << "bind = \"127.0.0.1\"\nport = " << port_ << "\ntoken = \"" << kToken << "\"\n";
}

void DaemonProcess::TearDown() {
  for (pid_t pid : children_) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

pid_t DaemonProcess::start(int n, std::optional<fs::path> config) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int err = ::open(stderr_of(n).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "xdg-data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "xdg-config").c_str(), 1);
    ::setenv("NO_COLOR", "1", 1);
    ::setenv("WENDRO_LOG", "info", 1);
    ::execl(kDaemon.c_str(), "wendrod", "--config", config.value_or(config_).c_str(), nullptr);
    ::_exit(127);
  }
  children_.push_back(pid);
  return pid;
}

bool DaemonProcess::wait_for_text(const fs::path& file, std::string_view text, std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (slurp(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

bool DaemonProcess::wait_for_log(int n, std::string_view text, std::chrono::milliseconds limit) {
  return wait_for_text(stderr_of(n), text, limit);
}

int DaemonProcess::wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      std::erase(children_, pid);
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(20ms);
  }
  return -1;
}

void DaemonProcess::expect_in_order(int n, std::initializer_list<std::string_view> texts) {
  auto log = slurp(stderr_of(n));
  std::size_t at = 0;
  for (auto t : texts) {
    auto found = log.find(t, at);
    ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << t << "\n" << log;
    at = found + t.size();
  }
}

}  // namespace wendro::daemon::process_test
