#pragma once
// Starting the holder's child and the tasks on the holder's loop that serve it (the input
// writer joins queued chunks into writes of up to 64 KiB, the output reader fills the ring, the
// containment passes), and the exit watch, which records the exit and, a second later, releases
// the child's terminal.

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "daemon/pty_holder/holder/state.hpp"
#include "protocol/holder/holder_frame.hpp"

namespace wendro::daemon::pty_holder {

// Starts the requested program in a new terminal and installs it in the state under the current
// spawn generation. The answer is `spawned` with the child's pid, or `error` with the failure's
// text (the state is then left as it was). Runs on the loop: the start holds it only until the
// child has run execve. The child's input, output, exit and workload tasks run on `loop`.
holder::Frame spawn_held_child(const std::shared_ptr<HolderState>& state, const holder::SpawnSpec& spec,
                               const boost::asio::any_io_executor& loop);

struct PtyChildSpec;
// What a spawn frame asks of the terminal child: `env` pairs become the session's variables
// (a later pair wins), `base_env` the environment the child starts from.
PtyChildSpec pty_child_spec(const holder::SpawnSpec& spec);

}  // namespace wendro::daemon::pty_holder
