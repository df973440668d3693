// The three text forms of a value the printing builtins choose between: the
// printed (readable) form is the value's own String; the display form and
// the str form are made here.
#pragma once

#include <string>

#include "vm/data/value.h"

namespace qk::rt {

// The str form: nil gives nothing, a String its text, a Char the character,
// a BigInt its digits without N, a BigDecimal its printed form without M, a
// double infinity "Infinity" or "-Infinity"; anything else its printed form.
void appendStrValue(std::string& out, vm::Value v);
std::string strValue(vm::Value v);

// (apply str s) for a sequence s (nullptr: none): the str form of each
// element in turn, built without an argument array. An element whose text
// may take more than a look at it (a collection, a lazy sequence, a record)
// has the rest of the sequence realised before its text is made, as when
// the arguments are gathered first.
vm::Result strOfSeq(vm::Object* s);

// The display form: a String's text, a Char itself, else the printed form.
void appendDisplay(std::string& out, vm::Value v);

}  // namespace qk::rt
