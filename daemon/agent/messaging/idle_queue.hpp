#pragma once
// The queue of agents that went idle: the agent-idle broadcast sends into it and the
// waiting-message loop receives from it. Apart from agent_messages.hpp, so that the files that
// only pass the message tables along do not each parse the channel.

#include <boost/asio/experimental/concurrent_channel.hpp>

#include "daemon/agent/messaging/messages.hpp"

namespace wendro::daemon::agent {

struct AgentMessageTables::IdleChannel
    : boost::asio::experimental::concurrent_channel<void(boost::system::error_code, Uuid)> {
  using basic_concurrent_channel::basic_concurrent_channel;
};

}  // namespace wendro::daemon::agent
