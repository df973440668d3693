// The symbols the reader and the compiler build into forms or recognise by
// name, made once, and the names of the special forms.
#pragma once

#include <string_view>

#include "vm/data/value.h"

namespace qk::compiler {

// X(Enumerator, text)
#define QK_COMPILER_SYMBOLS(X)             \
  X(Quote, "quote")                        \
  X(Deref, "deref")                        \
  X(Var, "var")                            \
  X(WithMeta, "with-meta")                 \
  X(FnStar, "fn*")                         \
  X(HashSet, "hash-set")                   \
  X(RePattern, "re-pattern")               \
  X(Unquote, "unquote")                    \
  X(UnquoteSplicing, "unquote-splicing")   \
  X(Apply, "apply")                        \
  X(ConcatStar, "concat*")                 \
  X(Vector, "vector")                      \
  X(HashMap, "hash-map")                   \
  X(Dot, ".")

enum class Sym {
#define QK_SYM_ENUM(E, T) E,
  QK_COMPILER_SYMBOLS(QK_SYM_ENUM)
#undef QK_SYM_ENUM
      Count_
};

// A shared symbol value (symbols compare by text, so sharing is invisible).
vm::Value specialSymbol(Sym s);

// Whether the text names one of the twelve special forms: if, do, def, set!,
// fn*, quote, var, let*, loop*, recur, trace, try.
bool isSpecialFormName(std::string_view text);

// Whether v is a symbol with exactly this text.
bool isSymbolNamed(vm::Value v, std::string_view text);

}  // namespace qk::compiler
