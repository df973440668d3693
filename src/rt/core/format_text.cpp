// format: pairs the directives of the format text with the arguments by a
// scan of its own, converts each paired argument into one of the formatter's
// kinds (choosing integer or double for an Int by the directive's verb), and
// renders the whole text with the shared Go-verb formatter (vm/fmt.h).
#include <string_view>

#include "rt/builtin_util.h"
#include "rt/core/builtins.h"
#include "vm/data/num/bigdecimal.h"
#include "vm/data/num/bigint.h"
#include "vm/data/num/num_fmt.h"
#include "vm/data/coll/lazy_seq.h"
#include "vm/data/coll/list.h"
#include "vm/data/coll/map_entry.h"
#include "vm/data/num/ratio.h"
#include "vm/data/typed_array.h"
#include "vm/data/uuid.h"

namespace qk::rt {
namespace {

using vm::FmtArg;
using vm::Kind;
using vm::Object;

FmtArg convert(Value v, char verb);

bool isTextVerb(char verb) {
  return verb == 'v' || verb == 's' || verb == 'q' || verb == 'x' || verb == 'X';
}

// An element of a sequence argument: under the text verbs its printed form,
// otherwise converted like an argument.
FmtArg convertElement(Value v, char verb) {
  if (isTextVerb(verb)) return FmtArg(std::string_view(vm::gcStrdup(v.String())));
  return convert(v, verb);
}

// The elements of a sequential value, in its own order, in collector memory.
FmtArg sequenceOf(Object* s) {
  vm::GcVector<Value> elems;
  for (; !vm::SeqIsEmpty(s); s = s->Next()) elems.push_back(s->First());
  auto* copy = static_cast<Value*>(vm::gcAlloc(sizeof(Value) * (elems.empty() ? 1 : elems.size())));
  for (size_t i = 0; i < elems.size(); i++) copy[i] = elems[i];
  return vm::fmtSeq(copy, elems.size(), convertElement);
}

FmtArg convertArray(vm::TypedArray* a) {
  if (a->arrayKind() == vm::ArrayByte)
    return FmtArg::bytes(std::string_view(reinterpret_cast<const char*>(a->bytes()), static_cast<size_t>(a->Len())));
  auto* copy = static_cast<Value*>(vm::gcAlloc(sizeof(Value) * static_cast<size_t>(a->Len() ? a->Len() : 1)));
  for (int64_t i = 0; i < a->Len(); i++) copy[i] = a->Get(i);
  return vm::fmtSeq(copy, static_cast<size_t>(a->Len()), convertElement);
}

FmtArg convert(Value v, char verb) {
  if (v.isAbsent()) return FmtArg::nil();
  switch (v.kind()) {
    case Kind::Int:
      if (verb == 'f' || verb == 'e' || verb == 'E' || verb == 'g' || verb == 'G')
        return FmtArg(static_cast<double>(v.asInt()));
      return FmtArg(static_cast<long long>(v.asInt()));
    case Kind::Float:
    case Kind::Float32: return FmtArg(v.asFloat());
    case Kind::String: return FmtArg(stringView(v));
    case Kind::Boolean: return FmtArg(v.isTrue());
    case Kind::Char: return FmtArg::rune(v.asChar());
    case Kind::Keyword: return FmtArg(v.as<vm::Keyword>()->view());
    case Kind::Symbol: return FmtArg(v.as<vm::Symbol>()->view());
    case Kind::UUID: return FmtArg(v.as<vm::UUID>()->Val());
    case Kind::Nil: return FmtArg::nil();
    case Kind::BigInt: return vm::fmtBigInt(v.as<vm::BigInt>()->Val());
    case Kind::Ratio: return vm::fmtRat(vm::gcStrdup(v.String()));
    case Kind::BigDecimal: return vm::fmtBigFloat(v.as<vm::BigDecimal>()->Val());
    case Kind::ArrayVector:
    case Kind::PersistentVector:
    case Kind::List:
    case Kind::PersistentSet:
    case Kind::SortedSet:
    case Kind::HostSet:
    case Kind::SetWithMeta:
    case Kind::MapEntry:
    case Kind::SortedMap: return sequenceOf(v->Seq());
    case Kind::TypedArray: return convertArray(v.as<vm::TypedArray>());
    case Kind::LazySeq: {
      Object* s = v.as<vm::LazySeq>()->Resolve();
      if (!s) return FmtArg::nil();
      return FmtArg(Value(s));
    }
    case Kind::Range:
    case Kind::InfiniteRange:
    case Kind::Repeat:
    case Kind::Iterate: return FmtArg::nil();
    case Kind::Var: return convert(v->Deref(), verb);
    default: return FmtArg(v);
  }
}

bool isFlagByte(char c) { return c == ' ' || c == '#' || c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9'); }

}  // namespace

Result formatf(Args args) {
  if (args.empty()) return arityError(0);
  if (!isString(args[0])) return vm::Errorf("format expected String");
  std::string_view text = stringView(args[0]);
  Args rest = args.subspan(1);
  vm::GcVector<FmtArg> slots(rest.size(), FmtArg::nil());
  // Pair directives with arguments strictly in order; "*" and "[" are taken
  // for verbs here, as are a "%" after flags or a width.
  size_t i = 0, k = 0;
  while (i < text.size() && k < rest.size()) {
    if (text[i] != '%') {
      i++;
      continue;
    }
    if (i + 1 == text.size()) break;
    if (text[i + 1] == '%') {
      i += 2;
      continue;
    }
    size_t j = i + 1;
    while (j < text.size() && isFlagByte(text[j])) j++;
    if (j >= text.size()) break;
    slots[k] = convert(rest[k], text[j]);
    k++;
    i = j + 1;
  }
  return vm::NewString(vm::SprintfArgs(text, std::span<const FmtArg>(slots.data(), slots.size())));
}

}  // namespace qk::rt
