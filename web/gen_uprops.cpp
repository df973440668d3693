// Writes the web runtime's stand-in for the few character properties the
// runtime asks of ICU (general category, simple case mappings, white space):
// a header declaring them and a table of runs of code points that share all
// of them, made from the build machine's ICU so that both builds agree.
#include <unicode/uchar.h>

#include <cstdio>
#include <vector>

namespace {

// Walks the code points in ascending order, reduces each to one Props value and opens a new run
// wherever that value differs from the previous one. The runs are then printed as a sorted array,
// followed by lookup functions that binary search it. The header and the table must come from the
// same run of the program, because the category numbers in one are the enumerators of the other.
struct Props {
  int cat, flags, lower, upper;
  bool operator==(const Props& o) const {
    return cat == o.cat && flags == o.flags && lower == o.lower && upper == o.upper;
  }
};

// Case mappings are kept as distances from c, not as targets, so that neighbouring letters compare
// equal. 'A' to 'Z' all give lower 32 and upper 0 and form one run starting at 65.
Props propsOf(UChar32 c) {
  // The generated lookups test these same bits, 1 and 2, so both places must change together.
  int flags = (u_isUWhiteSpace(c) ? 1 : 0) | (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) ? 2 : 0);
  return {u_charType(c), flags, u_tolower(c) - c, u_toupper(c) - c};
}

}  // namespace

int main(int argc, char** argv) {
  // The first argument is the header's path, the second the table's. The table includes the header
  // as "unicode/uchar.h", so it must be reachable under that name.
  if (argc != 3) return 2;
  FILE* h = std::fopen(argv[1], "w");
  FILE* t = std::fopen(argv[2], "w");
  if (!h || !t) return 1;
  std::fprintf(h,
               "// Generated at build time: the character properties of the web runtime.\n"
               "#pragma once\n#include <cstddef>\n#include <cstdint>\n\ntypedef int32_t UChar32;\ntypedef bool UBool;\n\n"
               "enum UCharCategory {\n");
  // C pairs each enumerator's spelling with its value in the build's ICU.
  const struct {
    const char* name;
    int value;
  } cats[] = {
#define C(n) {#n, n}
      C(U_UNASSIGNED), C(U_UPPERCASE_LETTER), C(U_LOWERCASE_LETTER), C(U_TITLECASE_LETTER),
      C(U_MODIFIER_LETTER), C(U_OTHER_LETTER), C(U_NON_SPACING_MARK), C(U_ENCLOSING_MARK),
      C(U_COMBINING_SPACING_MARK), C(U_DECIMAL_DIGIT_NUMBER), C(U_LETTER_NUMBER), C(U_OTHER_NUMBER),
      C(U_SPACE_SEPARATOR), C(U_LINE_SEPARATOR), C(U_PARAGRAPH_SEPARATOR), C(U_CONTROL_CHAR),
      C(U_FORMAT_CHAR), C(U_PRIVATE_USE_CHAR), C(U_SURROGATE), C(U_DASH_PUNCTUATION),
      C(U_START_PUNCTUATION), C(U_END_PUNCTUATION), C(U_CONNECTOR_PUNCTUATION), C(U_OTHER_PUNCTUATION),
      C(U_MATH_SYMBOL), C(U_CURRENCY_SYMBOL), C(U_MODIFIER_SYMBOL), C(U_OTHER_SYMBOL),
      C(U_INITIAL_PUNCTUATION), C(U_FINAL_PUNCTUATION),
#undef C
  };
  for (const auto& c : cats) std::fprintf(h, "  %s = %d,\n", c.name, c.value);
  std::fprintf(h,
               "};\n\nenum UProperty { UCHAR_WHITE_SPACE = %d };\n\n"
               "int8_t u_charType(UChar32 c);\nUChar32 u_tolower(UChar32 c);\nUChar32 u_toupper(UChar32 c);\n"
               "UBool u_isUWhiteSpace(UChar32 c);\nUBool u_hasBinaryProperty(UChar32 c, UProperty which);\n",
               static_cast<int>(UCHAR_WHITE_SPACE));

  std::vector<UChar32> starts;
  std::vector<Props> props;
  for (UChar32 c = 0; c <= 0x10FFFF; c++) {
    Props p = propsOf(c);
    // The empty test makes code point 0 open the first run, which the generated search relies on:
    // run 0 always starts at or below c.
    if (props.empty() || !(props.back() == p)) {
      starts.push_back(c);
      props.push_back(p);
    }
  }
  std::fprintf(t,
               "// Generated at build time from ICU %s: runs of code points sharing their properties.\n"
               "#include \"unicode/uchar.h\"\n\nnamespace {\n\nstruct Run {\n  int32_t start;\n"
               "  int8_t cat;\n  int8_t flags;\n  int32_t lower, upper;\n};\n\nconst Run kRuns[] = {\n",
               U_ICU_VERSION);
  // Values are matched by position, so their order must follow the fields of the Run struct
  // printed above.
  for (size_t i = 0; i < starts.size(); i++)
    std::fprintf(t, "{%d,%d,%d,%d,%d},\n", starts[i], props[i].cat, props[i].flags, props[i].lower,
                 props[i].upper);
  // The search keeps the answer in [lo, hi). For 66 it ends on the run starting at 65, and
  // u_tolower returns 66 + 32 = 98.
  std::fprintf(t,
               "};\n\nconst Run& runOf(UChar32 c) {\n"
               "  if (c < 0 || c > 0x10FFFF) c = 0x10FFFF;\n"
               "  size_t lo = 0, hi = sizeof kRuns / sizeof kRuns[0];\n"
               "  while (hi - lo > 1) {\n    size_t mid = (lo + hi) / 2;\n"
               "    if (kRuns[mid].start <= c) lo = mid; else hi = mid;\n  }\n  return kRuns[lo];\n}\n\n"
               "}  // namespace\n\n"
               "int8_t u_charType(UChar32 c) { return c < 0 || c > 0x10FFFF ? 0 : runOf(c).cat; }\n"
               "UChar32 u_tolower(UChar32 c) { return c < 0 || c > 0x10FFFF ? c : c + runOf(c).lower; }\n"
               "UChar32 u_toupper(UChar32 c) { return c < 0 || c > 0x10FFFF ? c : c + runOf(c).upper; }\n"
               "UBool u_isUWhiteSpace(UChar32 c) { return c >= 0 && c <= 0x10FFFF && (runOf(c).flags & 1); }\n"
               "UBool u_hasBinaryProperty(UChar32 c, UProperty which) {\n"
               "  return which == UCHAR_WHITE_SPACE && c >= 0 && c <= 0x10FFFF && (runOf(c).flags & 2);\n}\n");
  // Closing flushes buffered text, so a write that fails this late still gives exit status 1.
  return std::fclose(h) == 0 && std::fclose(t) == 0 ? 0 : 1;
}
