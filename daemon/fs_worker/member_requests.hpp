#pragma once
// A team member's file requests: checked to concern this node, given the OS user the member
// works as, and served by that user's file worker. Every refusal or failure is one error reply
// of the kind the client expects for its request.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/server/identity.hpp"
#include "daemon/fs_worker/member_worker.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/project/project.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::fs_worker {

inline constexpr std::chrono::seconds kMemberRequestLimit{900};

// The error reply of the request's kind, with the fields it copies from the request; `error`
// for a kind that is no member file request.
ServerMessage file_request_error_reply(const ClientMessage& request, const std::string& node_key, std::string message);

// The OS user a member works as for this request: the project's entry for this node (else "*")
// when the member may use it (ASCII case ignored), else the member's default, else their
// first; none when they have none.
std::optional<std::string> choose_member_os_user(const MemberIdentity& member, const std::optional<Project>& project,
                                                 const std::string& node_key);

// Linux nodes serve member files: the request goes on (none) with any chosen user.
std::optional<std::string> check_member_file_platform(const std::string& os_user);

// Where a member's file requests are served; one per daemon.
struct MemberFileServices {
  // "standalone", or the node's id when it runs in a cluster.
  std::function<std::string()> node_key = [] { return std::string("standalone"); };
  // The project of that id when this node holds it; none: not on this node.
  std::function<std::optional<Project>(const Uuid&)> find_project;
  // Starts a worker for the OS user; empty: `start_member_file_worker_handle`.
  std::function<Result<std::shared_ptr<MemberFileWorker>>(const std::string&, Clock::SteadyTime)> start_worker;
  Clock* clock = &Clock::real();
  boost::asio::thread_pool* blocking = nullptr;  // the writes of request lines; none: inline
  // The loop the workers' readers run on, which must outlive them (the daemon's own, not a
  // connection's); none: a loop of one thread the workers keep, started with the first worker.
  boost::asio::any_io_executor loop;
  std::chrono::seconds answer_limit = kMemberRequestLimit;
};

// One worker per lower-cased OS user name, reused while usable. Request ids count from 1.
class MemberFileWorkers {
 public:
  explicit MemberFileWorkers(MemberFileServices services);
  ~MemberFileWorkers();
  MemberFileWorkers(const MemberFileWorkers&) = delete;
  MemberFileWorkers& operator=(const MemberFileWorkers&) = delete;

  boost::asio::awaitable<std::vector<ServerMessage>> run_member_file_request(const MemberIdentity& member,
                                                                              ClientMessage request);

  // The worker now registered for the user (tests look at reuse and replacement).
  std::shared_ptr<MemberFileWorker> registered(const std::string& os_user) const;

 private:
  struct OwnLoop;
  // The worker for the user; a new one's readers start on the readers' loop.
  Result<std::shared_ptr<MemberFileWorker>> worker_for(const std::string& os_user);
  // Under the registry mutex: the loop named in the services, else the workers' own.
  boost::asio::any_io_executor readers_loop_locked();

  const MemberFileServices services_;
  mutable std::mutex registry_mutex_;
  std::unique_ptr<OwnLoop> own_loop_;  // before the registry: the workers die before their readers' loop
  std::map<std::string, std::shared_ptr<MemberFileWorker>> registry_;
  std::atomic<std::uint64_t> next_id_ = 1;
};

}  // namespace wendro::daemon::fs_worker
