/*
 * Builds one shared symbol per Sym enumerator on first request and hands it out by index, while
 * the two name tests compare text alone and never touch that table.
 */
#include "compiler/special_names.h"

#include "vm/data/string.h"

namespace qk::compiler {

namespace {
// Expanded from the same list as Sym, so position matches enumerator: Sym::Deref is 1 and entry 1
// is "deref".
constexpr std::string_view kSymbolTexts[] = {
#define QK_SYM_TEXT(E, T) T,
    QK_COMPILER_SYMBOLS(QK_SYM_TEXT)
#undef QK_SYM_TEXT
};

struct SymbolTable {
  vm::Symbol* syms[static_cast<int>(Sym::Count_)];
  SymbolTable() {
    for (int i = 0; i < static_cast<int>(Sym::Count_); i++) syms[i] = vm::NewSymbol(kSymbolTexts[i]);
  }
};
// Collector roots: the table lives in uncollectable memory.
SymbolTable& symbols() {
  // Initialised by the first caller, once even if threads race.
  static SymbolTable* t = new (vm::gcAllocRoot(sizeof(SymbolTable))) SymbolTable();
  return *t;
}
}  // namespace

vm::Value specialSymbol(Sym s) { return symbols().syms[static_cast<int>(s)]; }

bool isSpecialFormName(std::string_view t) {
  // Length picks the few candidates: "recur" has 5 characters, so only that row is compared.
  switch (t.size()) {
    case 2: return t == "if" || t == "do";
    case 3: return t == "def" || t == "fn*" || t == "var" || t == "try";
    case 4: return t == "set!" || t == "let*";
    case 5: return t == "quote" || t == "loop*" || t == "recur" || t == "trace";
    default: return false;
  }
}

bool isSymbolNamed(vm::Value v, std::string_view text) {
  // The type test must come first: it keeps the cast from reaching a value that is no symbol.
  return v.is<vm::Symbol>() && v.as<vm::Symbol>()->view() == text;
}

}  // namespace qk::compiler
