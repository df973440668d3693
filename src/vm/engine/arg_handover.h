// Arguments handed over to the native function a call instruction calls.
//
// The window of the caller's stack that holds a call's arguments is dead
// once the call is made: nothing reads it afterwards. The loop tells the
// native function it calls so (handOverArgs), and a builtin that walks a
// sequence argument takes it out of the window (takeArg), so that the slot
// does not keep the sequence's head, and everything realised after it,
// alive while the walk runs. Any other caller of a native function (host
// code, a multimethod calling its dispatch function and then a method with
// the same arguments) lends its array as before: Invoke forgets a handover
// not meant for the arguments it is given, and takeArg then copies.
#pragma once

#include "vm/data/value.h"

namespace qk::vm {

// The array the loop hands to the native function it is about to invoke,
// and the one the builtin now running may take arguments out of.
extern constinit thread_local const Value* handedArgs;
extern constinit thread_local const Value* takableArgs;

inline void handOverArgs(const Value* args) { handedArgs = args; }

// At the entry of a native function: the handover, if it is meant for these
// arguments, passes to the builtin; any other is forgotten.
inline void acceptHandover(Args args) {
  const Value* h = handedArgs;
  handedArgs = nullptr;
  takableArgs = h && h == args.data() ? h : nullptr;
}

// Argument i; when the arguments were handed over, its slot is cleared.
// A builtin takes its arguments first, before it calls anything.
inline Value takeArg(Args args, size_t i) {
  Value v = args[i];
  if (takableArgs == args.data()) const_cast<Value&>(args[i]) = Value();
  return v;
}

}  // namespace qk::vm
