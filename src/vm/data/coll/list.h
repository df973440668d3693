// List: the persistent singly linked list, with the shared empty list; and
// Cons: one value in front of any sequence.
#pragma once

#include <atomic>

#include "vm/data/value.h"

namespace qk::vm {

struct SourceInfo;

class List final : public Object {
 public:
  static constexpr Kind kKind = Kind::List;
  static constexpr uint32_t kCaps = CAP_SEQ | CAP_SEQUABLE | CAP_COLLECTION | CAP_COUNTED | CAP_LOOKUP |
                                    CAP_IMETA | CAP_HASHABLE;
  constexpr List() : Object(Kind::List, kCaps) {}
  List(Value first, List* next, int64_t count, Value meta)
      : Object(Kind::List, kCaps), first(first), next(next), count(count), meta(meta) {}

  // A one-element list ending in EmptyList.
  static List* Of(Value v);

  ValueType* Type() override;
  void Print(std::string& out) override;
  HostValue Unbox() override;
  uint32_t Hash() override;
  Object* Cons(Value v) override;
  Value First() override { return count > 0 ? first : NIL; }
  Object* More() override;
  Object* Next() override;
  // An empty cell that carries metadata gives EmptyList, so that code testing
  // emptiness by identity sees it as empty.
  Object* Seq() override;
  Value Conj(Value v) override { return Cons(v); }
  int64_t RawCount() override { return count; }
  Value Empty() override;
  Value ValueAt(Value k) override { return ValueAtOr(k, NIL); }
  Value ValueAtOr(Value k, Value dflt) override;
  Value Meta() override { return meta.isAbsent() ? NIL : meta; }
  Value WithMeta(Value m) override;

  Value first;
  List* next = nullptr;
  int64_t count = 0;
  Value meta;  // absent: none
  // Where the reader read this form (source_forms.h); null for none. It
  // takes the room the collector would leave unused at the end of the block.
  std::atomic<const SourceInfo*> sourcePos{nullptr};

 private:
  std::atomic<uint32_t> hash_{0};
  std::atomic<bool> hasHash_{false};
};

extern constinit List theEmptyList;
inline Object* const EmptyList = &theEmptyList;

// A list of the values in order; no values give EmptyList.
List* NewList(Args values);
Object* NewListObj(Args values);  // the same, as an Object*

// (A class cannot have a method named after itself, so the cell is ConsCell.)
class ConsCell final : public Object {
 public:
  static constexpr Kind kKind = Kind::Cons;
  static constexpr uint32_t kCaps = CAP_SEQ | CAP_SEQUABLE | CAP_COLLECTION | CAP_COUNTED | CAP_HASHABLE;
  ConsCell(Value first, Object* more) : Object(Kind::Cons, kCaps), first(first), more(more) {}

  ValueType* Type() override;
  void Print(std::string& out) override;
  HostValue Unbox() override;
  uint32_t Hash() override;
  Object* Cons(Value v) override;
  Value First() override { return first; }
  Object* More() override { return more ? more : EmptyList; }
  Object* Next() override;
  Object* Seq() override { return this; }
  Value Conj(Value v) override { return Cons(v); }
  int64_t RawCount() override;
  Value Empty() override { return EmptyList; }

  Value first;
  Object* more;  // a Seq, or nullptr
  // Where the reader read this form (source_forms.h); null for none.
  std::atomic<const SourceInfo*> sourcePos{nullptr};
};

// A new cons cell; more may be nullptr (no seq).
inline Object* NewCons(Value first, Object* more) { return new ConsCell(first, more); }

// Whether o is an empty list: EmptyList itself, or an empty cell carrying
// metadata (made by Empty or WithMeta), which is as empty as EmptyList.
inline bool IsEmptyList(const Object* o) {
  return o == EmptyList || (o && o->kind() == Kind::List && static_cast<const List*>(o)->count == 0);
}

// Whether s is no seq or an empty list; realises nothing.
inline bool SeqIsEmpty(const Object* s) { return s == nullptr || IsEmptyList(s); }

// Prints a sequence as "(a b c)" walking First/Next.
void printSeq(std::string& out, Object* s);

// Sets ListType's Box (start-up).
void installListType();

}  // namespace qk::vm
