#pragma once
// One session description as the daemon sends it, shared by the record benchmarks.

namespace wendro::bench {

inline constexpr const char* kSessionText =
    R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"build","mode":"pty","working_dir":"/home/u/src/app",)"
    R"("model":"large","created_at":"2024-01-02T03:04:05.123Z","last_active":"2024-01-02T04:05:06Z",)"
    R"("attached_clients":2,"project_id":"0f8fad5b-d9cb-469f-a165-70867728950e","kind":{"type":"shell",)"
    R"("command":"bash","args":["-l"]},"provider":"codex","hidden":false,"is_team_leader":false,)"
    R"("tags":["ci","nightly"],"owner":{"device":"laptop","user":"u","team_shared":false},"pty_cols":120,)"
    R"("pty_rows":40,"terminal_title":"make test","agent_working":true,"agent_done":false,"agent_running":true,)"
    R"("awaiting_input":false,"subagents":[{"tool_use_id":"t1","name":"helper","background":true,"status":"running"}],)"
    R"("progress":{"state":"normal","percent":40}})";

}  // namespace wendro::bench
