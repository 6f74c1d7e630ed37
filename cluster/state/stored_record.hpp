#pragma once
// The record a stored upsert carries, copied out under the state's read lock: what the files of
// the state's single-record copies share. Each file specialises `stored_record` for the record
// types it reads.

#include <mutex>
#include <optional>
#include <string>

#include "cluster/state/cluster_state.hpp"

namespace wendro::cluster {

template <class T>
T stored_record(const StoredRecord& r);

template <class T>
std::optional<T> ClusterState::stored(RecordClass c, const std::string& key) const {
  std::shared_lock lock(mutex_);
  const auto& col = records_.of(c);
  const auto it = col.find(key);
  if (it == col.end() || is_removal_mark(it->second)) return std::nullopt;
  return stored_record<T>(it->second);
}

}  // namespace wendro::cluster
