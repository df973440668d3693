# Writes the C++ file that carries the precompiled core bundle in the web
# runtime (the native build takes the bytes in with the assembler, which the
# WebAssembly target cannot).
file(READ ${BUNDLE} content HEX)
string(LENGTH "${content}" hexlen)
math(EXPR len "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
file(WRITE ${OUT}.tmp "// Generated at build time: the precompiled core bundle.
#include \"boot/core_bundle.h\"
namespace qk::boot {
namespace {
alignas(16) const char kBundle[] = {${bytes} 0};
}  // namespace
std::string_view CoreCompiledQKB() { return {kBundle, ${len}}; }
}  // namespace qk::boot
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
