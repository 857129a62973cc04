// The built-in cryptographic signature that every specification is analysed
// over: asymmetric and symmetric encryption, signatures, private and public
// keys, pairs, the destructors that undo them, "pk" and the meta function.
#pragma once

#include "model/State.h"

namespace tarvik {

// One alternative: registers "gamma" (the `meta` function), "crypt",
// "dcrypt", "scrypt", "dscrypt", "sign", "open", "inv", "pubk", "pk", "pair",
// "proj1" and "proj2" with consecutive ids from the counter, in this order;
// then replaces `theory` with the six destructor rules and `destructors` with
// the five constructor entries, and puts the built-in public and transparent
// symbols in front of `public_` and `transparent`. A name that `idTab`
// already holds meets the already-defined failure of `registerName`.
MState<Unit> stdOps();

}  // namespace tarvik
