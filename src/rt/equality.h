// Structural equality: the language's =, and the engine's ValueEquals hook
// (the EQ opcode after its Int and Keyword fast paths, vector elements,
// sequence keys of hashed collections, the hierarchy builtins).
#pragma once

#include "vm/data/value.h"

namespace qk::rt {

// Total: every pair of values gets an answer and nothing fails, except that
// realising a lazy sequence may raise its error as a host fault.
//
// nil equals only nil; numbers compare within their category (1 = 1N, but
// 1 != 1.0); sequential values (lists, seqs, vectors, ranges ...) compare
// element by element across kinds; maps and sets compare by entries and
// members across the hash, sorted and host-table kinds; values with an
// Equals of their own are asked; texts, characters and booleans compare by
// content and everything else by identity.
bool valueEquals(vm::Value a, vm::Value b);

}  // namespace qk::rt
