#include "protocol/voice/worker_lines.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro::voice {

REC_VARIANT(WorkerOp, Listen, F(listen_id).req(), F(model).opt_or_none(), F(language).opt_or_none(), F(vad).req(),
            F(min_silence_ms).req(), F(min_phrase_ms).def(), F(pcm).req(), F(end).req())
REC_VARIANT(WorkerOp, Speak, F(voice).req(), F(text).req(), F(speed).req())
REC_TAGGED(WorkerOp, "op", T(Listen, "listen"), T(Speak, "speak"))
REC_RECORD(WorkerRequest, F(id).req(), F(op).req().flatten())

REC_VARIANT(WorkerResult, Heard, F(speaking).req(), F(texts).req(), F(segments).def())
REC_VARIANT(WorkerResult, Spoken, F(sample_rate).req(), F(pcm).req())
REC_VARIANT(WorkerResult, Error, F(message).req())
REC_TAGGED(WorkerResult, "result", T(Heard, "heard"), T(Spoken, "spoken"), T(Error, "error"))
REC_RECORD(WorkerReply, F(id).req(), F(result).req().flatten())

}  // namespace wendro::voice
