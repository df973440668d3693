// The native builtins of core written by this library, by topic. Each takes
// the call's arguments (borrowed, never written) and returns a value or an
// error; each checks its own argument count. installLangNS (lang.cpp) puts
// them into core under their language names.
#pragma once

#include "vm/data/value.h"

namespace qk::rt {

using vm::Args;
using vm::Result;

// ---- arithmetic: + * - / +' *' -' and the unchecked family ----
Result add(Args args);
Result multiply(Args args);
Result subtract(Args args);
Result divide(Args args);
Result addP(Args args);
Result multiplyP(Args args);
Result subtractP(Args args);
Result uncheckedAdd(Args args);
Result uncheckedSubtract(Args args);
Result uncheckedMultiply(Args args);
Result uncheckedNegate(Args args);
Result uncheckedDivideInt(Args args);
Result uncheckedLong(Args args);
Result uncheckedInt(Args args);
Result uncheckedShort(Args args);
Result uncheckedByte(Args args);
Result uncheckedChar(Args args);
Result uncheckedDouble(Args args);
Result uncheckedFloat(Args args);

// ---- equality: = (not= is made by makeNotEquals over the = function) ----
Result equals(Args args);

// ---- ordering and logic ----
Result gt(Args args);
Result lt(Args args);
Result ge(Args args);
Result le(Args args);
Result mod(Args args);
Result absolute(Args args);
Result notf(Args args);
Result complement(Args args);
Result compare(Args args);

// ---- numeric coercion, parsing and predicates ----
Result toInt(Args args);
Result toLong(Args args);
Result toFloat(Args args);
Result toDouble(Args args);
Result isNumberP(Args args);
Result isFloatP(Args args);
Result isIntP(Args args);
Result toChar(Args args);
Result bigint(Args args);
Result isBigIntP(Args args);
Result isRatioP(Args args);
Result isDecimalP(Args args);
Result numerator(Args args);
Result denominator(Args args);
Result rationalize(Args args);
Result quot(Args args);
Result rem(Args args);
Result hashOf(Args args);
Result parseInt(Args args);
Result parseDouble(Args args);
Result parseBoolean(Args args);
Result parseUuid(Args args);
Result isNaNP(Args args);
Result isInfiniteP(Args args);
Result isBooleanP(Args args);
Result isCharP(Args args);
Result isVarP(Args args);
Result isUuidP(Args args);
Result isInstP(Args args);
Result numEquiv(Args args);
Result maximum(Args args);
Result minimum(Args args);

// ---- decimal rounding ----
Result bigdec(Args args);
Result roundBigdec(Args args);

// ---- bit operations ----
Result bitAnd(Args args);
Result bitOr(Args args);
Result bitXor(Args args);
Result bitNot(Args args);
Result bitShiftLeft(Args args);
Result bitShiftRight(Args args);
Result unsignedBitShiftRight(Args args);
Result bitTest(Args args);
Result bitSet(Args args);
Result bitClear(Args args);
Result bitAndNot(Args args);
Result bitFlip(Args args);

// ---- random numbers ----
Result randomFloat(Args args);
Result randomUuid(Args args);
Result randInt(Args args);
Result randNth(Args args);
Result shuffle(Args args);

// ---- strings ----
Result lines(Args args);
Result split(Args args);
Result strReplace(Args args);
Result trim(Args args);
Result triml(Args args);
Result trimr(Args args);
Result upperCase(Args args);
Result lowerCase(Args args);
Result startsWith(Args args);
Result endsWith(Args args);
Result includes(Args args);
Result subs(Args args);
Result indexOf(Args args);
Result lastIndexOf(Args args);

// ---- format ----
Result formatf(Args args);

// ---- regular expressions ----
Result rePattern(Args args);
Result reFind(Args args);
Result reMatches(Args args);
Result reSeq(Args args);
Result reGroups(Args args);

// ---- printing ----
Result str(Args args);
Result prStr(Args args);
Result prnStr(Args args);
Result printStr(Args args);
Result printlnStr(Args args);
Result pr(Args args);
Result prn(Args args);
Result print(Args args);
Result println(Args args);
Result type(Args args);
Result withOutStr(Args args);

// ---- namespace forms ----
Result setMacro(Args args);
Result gensym(Args args);
Result inNs(Args args);
Result excludeInCurrentNs(Args args);
Result use(Args args);
Result aliasf(Args args);
Result referList(Args args);
Result refer(Args args);

}  // namespace qk::rt
