// The bundle bytes, taken into the executable as they are. The build gives
// the file's path in QK_CORE_BUNDLE_PATH.
#include "boot/core_bundle.h"

#ifndef QK_CORE_BUNDLE_PATH
#error "QK_CORE_BUNDLE_PATH names the bundle file"
#endif

__asm__(".section .rodata\n"
        ".balign 16\n"
        "qk_core_bundle_start:\n"
        ".incbin \"" QK_CORE_BUNDLE_PATH "\"\n"
        "qk_core_bundle_end:\n"
        ".previous\n");

extern "C" const char qk_core_bundle_start[];
extern "C" const char qk_core_bundle_end[];

namespace qk::boot {

std::string_view CoreCompiledQKB() {
  return {qk_core_bundle_start, static_cast<size_t>(qk_core_bundle_end - qk_core_bundle_start)};
}

}  // namespace qk::boot
