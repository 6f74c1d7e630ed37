#include "protocol/voice/voice_records.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_ENUM(VoiceProvider, V(Local, "local"), V(OpenaiCompatible, "openai_compatible"))
REC_ENUM(VoiceAssetKind, V(Runtime, "runtime"), V(Stt, "stt"), V(Tts, "tts"))

REC_RECORD(VoiceOption, F(id).req(), F(label).req(), F(language).req())
REC_RECORD(VoiceAssetStatus, F(id).req(), F(kind).req(), F(label).req(), F(languages).req(), F(download_bytes).req(),
           F(installed).req(), F(recommended).req(), F(note).req(), F(voices).req())
REC_RECORD(VoiceEndpointConfig, F(base_url).def(), F(stt_model).def(), F(tts_model).def(), F(tts_voice).def())
REC_RECORD(VoiceNodeConfig, F(stt_provider).def(), F(tts_provider).def(), F(endpoint).def(), F(threads).def(),
           F(has_api_key).def())
REC_RECORD(VoiceInstallProgress, F(asset_id).req(), F(done_bytes).req(), F(total_bytes).req(), F(unpacking).req(),
           F(queued).req())
REC_RECORD(VoiceNodeStatus, F(node_id).opt_or_none(), F(node_name).req(), F(supported).req(), F(assets).req(),
           F(config).req(), F(installing).opt_or_none(), F(error).opt_or_none(), F(engine_running).req())
REC_RECORD(VoiceHeard, F(speaking).req(), F(texts).req())

}  // namespace wendro
