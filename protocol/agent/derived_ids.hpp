#pragma once
// Identifiers every node derives alike from a text naming the thing (an asset taken in from a
// tool's folder, a mirrored memory file), and the digest anti-entropy compares per agent.

#include <cstdint>
#include <string_view>

#include "protocol/agent/record.hpp"
#include "protocol/agent_config/agent_assets.hpp"
#include "util/uuid.hpp"

namespace wendro {

// Version 8: the scope ("user" or "project:" and the project id), the kind and the name.
Uuid agent_asset_key(const AgentDocScope& scope, AgentAssetKind kind, std::string_view name);
// Version 4: "memory" and the two key texts the memory mirror gives.
Uuid memory_entry_id(std::string_view first_key, std::string_view second_key);

// The transcript's count and id sum, which stand for it in the digest.
AgentContentDigest agent_content_digest(const std::vector<AgentTranscriptEntry>& transcript);
// A 64-bit hash of the record's compact JSON with the transcript and the workspace entries
// left out and the content digest in their place, so that records differing only in those
// bulky, node-local parts agree.
std::uint64_t agent_record_digest(const AgentRecord& record);

}  // namespace wendro
