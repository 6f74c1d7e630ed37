#include "protocol/watch/watch_reply.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_ENUM(WatchSessionKind, V(Agent, "agent"), V(Pty, "pty"))

REC_ENUM(WatchSessionState, V(Waiting, "waiting"), V(Working, "working"), V(Limit, "limit"), V(Done, "done"),
         V(Idle, "idle"))

REC_ENUM(WatchAttentionReason, V(Permission, "permission"), V(Question, "question"), V(Other, "other"))

REC_RECORD(WatchAttention, F(reason).req(), F(prompt).req())

REC_RECORD(WatchSession, F(id).req(), F(kind).req(), F(title).req(), F(project).opt(), F(node).opt(), F(state).req(),
           F(attention).opt(), F(updated_ms).opt())

REC_RECORD(WatchUsageLimit, F(provider).req(), F(account).opt(), F(window).req(), F(used_percent).req(),
           F(resets_at).opt())

REC_RECORD(WatchUsage, F(limits).req())

REC_RECORD(WatchOverview, F(now_ms).req(), F(sessions).req(), F(usage).req(), F(caps).req())

REC_RECORD(WatchScreen, F(lines).req(), F(cols).req(), F(rows).req(), F(truncated).req())

REC_RECORD(WatchQuestionOption, F(label).req(), F(description).opt())

REC_RECORD(WatchQuestion, F(question).req(), F(header).opt(), F(multi_select).req(), F(options).req())

REC_RECORD(WatchPendingRequest, F(request_id).req(), F(tool_name).req(), F(summary).req(), F(questions).req(),
           F(truncated).req(), F(complete).req(), F(digest).req())

REC_RECORD(WatchPendingList, F(requests).req())

REC_ENUM(WatchMessageRole, V(User, "user"), V(Assistant, "assistant"), V(Tool, "tool"), V(Thinking, "thinking"))

REC_RECORD(WatchMessageEntry, F(role).req(), F(text).req(), F(at_ms).opt())

REC_RECORD(WatchMessageList, F(messages).req(), F(truncated).req())

REC_RECORD(WatchOk, F(ok).req())

REC_RECORD(WatchHealth, F(ok).req(), F(version).req())

REC_RECORD(WatchTranscript, F(text).req())

REC_RECORD(WatchErrorBody, F(error).req(), F(message).req())

}  // namespace wendro
