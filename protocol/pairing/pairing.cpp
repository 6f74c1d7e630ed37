/*
 * Declares how pairing values are written: enums as fixed words, status and rotation outcomes as
 * records, and the variants as objects whose tag key names the alternative. That key is "mode" for
 * a secret request and "kind" for a failure or a credential. An alternative with fields has its
 * own REC_VARIANT ahead of the REC_TAGGED that lists it; one without, such as Clear, appears in
 * the tag list alone.
 */
#include "protocol/pairing/pairing.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// The quoted words are what travels, so an enumerator can be renamed freely, but changing its word
// breaks exchange with nodes that use the old one.
REC_ENUM(PairingKind, V(Generated, "generated"), V(Custom, "custom"))
REC_ENUM(PairingState, V(None, "none"), V(Active, "active"), V(Weak, "weak"), V(Expired, "expired"),
         V(Locked, "locked"))

REC_RECORD(PairingStatus, F(state).req(), F(kind).opt_or_none(), F(single_use).def(), F(created_at).opt_or_none(),
           F(expires_at).opt_or_none(), F(locked_until).opt_or_none())
REC_RECORD(TokenRotationNode, F(node_id).req(), F(name).req(), F(reason).opt_or_none().omit_absent())

REC_VARIANT(PairFailure, Locked, F(until_ms).req())
REC_TAGGED(PairFailure, "kind", T(NotEnabled, "not_enabled"), T(Weak, "weak"), T(Expired, "expired"),
           T(Locked, "locked"), T(InvalidProof, "invalid_proof"), T(Malformed, "malformed"))

REC_VARIANT(PairingSecretRequest, Generate, F(expires_in_secs).opt_or_none(), F(single_use).req())
REC_VARIANT(PairingSecretRequest, Custom, F(secret).req().secret(), F(expires_in_secs).opt_or_none(),
            F(single_use).req())
REC_TAGGED(PairingSecretRequest, "mode", T(Generate, "generate"), T(Custom, "custom"), T(Clear, "clear"))

REC_VARIANT(AdoptCredential, PairingCode, F(code).req().secret())
REC_VARIANT(AdoptCredential, Token, F(token).req().secret())
REC_TAGGED(AdoptCredential, "kind", T(PairingCode, "pairing_code"), T(Token, "token"))

}  // namespace wendro
