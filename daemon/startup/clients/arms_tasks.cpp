/*
 * Turns task changes, run changes and task removals into the messages a client connection is sent,
 * one message per event. The three channels have separate arms, so nothing here sets an order
 * between, say, a task's last update and its removal.
 */
#include "daemon/startup/clients/arm_kinds.hpp"

#include <utility>
#include <vector>

#include "protocol/server_message/tasks.hpp"

namespace wendro::daemon {

namespace {

std::vector<ServerMessage> one(ServerMessage m) {
  std::vector<ServerMessage> out;
  out.push_back(std::move(m));
  return out;
}

}  // namespace

server::BroadcastArm task_updated_arm(Broadcast<Task> channel, server::ArmRules rules) {
  return server::broadcast_arm<Task>(std::move(channel), std::move(rules),
                                     [](const Task& t) { return one(ServerMessage::make(server_message::TaskUpdated{t})); });
}

server::BroadcastArm task_run_updated_arm(Broadcast<TaskRun> channel, server::ArmRules rules) {
  return server::broadcast_arm<TaskRun>(std::move(channel), std::move(rules),
                                        [](const TaskRun& r) { return one(ServerMessage::make(server_message::TaskRunUpdated{r})); });
}

// Only the id travels, since the channel carries no task record for a removal.
server::BroadcastArm task_deleted_arm(Broadcast<Uuid> channel, server::ArmRules rules) {
  return server::broadcast_arm<Uuid>(std::move(channel), std::move(rules),
                                     [](const Uuid& id) { return one(ServerMessage::make(server_message::TaskDeleted{id})); });
}

}  // namespace wendro::daemon
