/*
 * Fills the sessions' slot for Bash task output with a function that makes one tap per call. A tap
 * hands the agent events it receives to its own set of live followers, and the lines they find go
 * out as chunks of the session's output. Ending the tap ends its followers.
 */
#include "daemon/startup/agents/bash_output.hpp"

#include "daemon/session/neighbours.hpp"
#include "daemon/shell_commands/bash_live_output.hpp"

namespace wendro::daemon {

namespace {

class BashTaskTap final : public session::AgentEventTap {
 public:
  BashTaskTap(const std::map<std::string, std::string>& env, const session::SessionOutput& output,
              shell_commands::BashLiveOutput::Starter start)
      : live_(shell_commands::agent_temp_folders(env),
              [output](std::string line) { session::publish_output_chunk(output, std::move(line)); }, std::move(start)) {}
  void on_event(const json::Node& event) override { shell_commands::update_bash_followers(live_, event); }
  void end() override { live_.end(); }

 private:
  shell_commands::BashLiveOutput live_;
};

}  // namespace

void plug_bash_task_output(SessionManager& sessions, const boost::asio::any_io_executor& loop,
                           boost::asio::thread_pool& blocking) {
  // The run-as account does not move the task files: its program gets the session's own
  // temporary folders, which the search already covers.
  sessions.neighbours().bash_task_output = [start = shell_commands::follow_on_loop(loop, blocking)](
                                              const std::map<std::string, std::string>& env,
                                              const std::optional<std::string>&, const session::SessionOutput& output) {
    // The starter was made once, when the slot was filled, and is copied into each tap: the
    // followers of different taps share the loop and the pool but no other state from here.
    return std::make_shared<BashTaskTap>(env, output, start);
  };
}

}  // namespace wendro::daemon
